#include "platform/ui/chart_export.h"

#include "platform/core/engine_core.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QSvgGenerator>

namespace {

QString CannotWrite(const QString &path, const QString &why) {
    return QStringLiteral("%1 cannot be written: %2.").arg(path, why);
}

bool SaveSvg(QCustomPlot *chart, QIODevice *file, int width, int height) {
    QSvgGenerator generator;
    generator.setOutputDevice(file);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle(chart->accessibleName());
    QCPPainter painter;
    if (!painter.begin(&generator))
        return false;
    // As QCustomPlot draws for its own vector formats: lines as they are, no pixel caches.
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    painter.setMode(QCPPainter::pmNonCosmetic);
    chart->toPainter(&painter, width, height);
    painter.end();
    return true;
}

// Drawn as the window draws it, from its own replot: QCustomPlot's savePng strokes a line of many
// points as one polyline, which takes half a minute for a month's zigzag of minima and maxima.
// Encoded in memory, then written: a write that fails inside libpng (a full disk) ends in its own
// error path, which leaves the image's memory behind.
bool SavePng(QCustomPlot *chart, QIODevice *file, int width, int height) {
    if (chart->size() != QSize(width, height))
        chart->resize(width, height);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    chart->render(&image);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    return buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") && file->write(encoded) == encoded.size();
}

} // namespace

QString SaveChartPicture(QCustomPlot *chart, const QString &path, PictureFormat format, int width, int height,
                         const QString &source) {
    std::string problem;
    ExportFile *output = OpenExportFile(path.toUtf8().constData(), source.toUtf8().constData(), &problem);
    if (!output)
        return QString::fromStdString(problem);
    QFile file;
    bool drawn = file.open(ExportFileStream(output), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    if (drawn)
        drawn = format == PICTURE_SVG ? SaveSvg(chart, &file, width, height) : SavePng(chart, &file, width, height);
    drawn = drawn && file.flush() && file.error() == QFileDevice::NoError;
    const QString why =
        file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("no picture could be made in it");
    file.close();
    if (!drawn) {
        DiscardExportFile(output);
        return CannotWrite(path, why);
    }
    if (!FinishExportFile(output, &problem))
        return QString::fromStdString(problem);
    return QString();
}

QFileDialog *ExportDialog(QWidget *parent, const QString &folder) {
    auto *dialog = new QFileDialog(parent, QStringLiteral("Export the View"), folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("PNG picture (*.png)"), QStringLiteral("SVG picture (*.svg)"),
                            QStringLiteral("CSV records of the view (*.csv)")});
    dialog->setDefaultSuffix(QStringLiteral("png"));
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString &filter) {
        dialog->setDefaultSuffix(filter.section(QLatin1String("*."), 1).chopped(1));
    });
    dialog->setWindowModality(Qt::NonModal); // the acquisition goes on while the name is chosen
    return dialog;
}

char ExportKind(const QString &path) {
    const QString ending = QFileInfo(path).suffix().toLower();
    if (ending == QLatin1String("png"))
        return 'p';
    if (ending == QLatin1String("svg"))
        return 's';
    return ending == QLatin1String("csv") ? 'c' : 0;
}

QString Grouped_Count(unsigned long long count) {
    QString digits = QString::number(count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}
