// Saved logs in windows of their own, and drawn or exported without a display for --plot.
#include "platform/ui/chart_export.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/log_window.h"
#include "platform/ui/run_chart.h"
#include "platform/ui/run_view.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

std::vector<QPointer<LogWindow>> g_logWindows;
constexpr double kLastInSecond = 0.999; // the last millisecond of a second

std::string SkippedText(const LogPlot &plot, const LogReadReport &report) {
    if (report.skipped == 0)
        return "";
    return plot.log + ": " + std::to_string(report.skipped) + (report.skipped == 1 ? " line is" : " lines are") +
           " no record and skipped, the first is line " + std::to_string(report.firstSkippedLine) + ".";
}

// How the dates were read, where they fit two locales, then what was skipped: a note, no error.
std::string ReadNotes(const LogPlot &plot, const LogReadReport &report) {
    const std::string skipped = SkippedText(plot, report);
    if (report.dateNote.empty())
        return skipped;
    return plot.log + ": " + report.dateNote + "." + (skipped.empty() ? "" : " " + skipped);
}

std::string Unreadable(const LogPlot &plot, const LogReadReport &report) {
    return report.message.empty() ? plot.log + " cannot be read." : report.message;
}

double From(const LogPlot &plot) {
    return std::isnan(plot.from) ? -std::numeric_limits<double>::infinity() : plot.from;
}
double To(const LogPlot &plot) { return std::isnan(plot.to) ? std::numeric_limits<double>::infinity() : plot.to; }

// The raw records of the range, read from the file from the range's start on: no History.
int PlotCsv(const LogPlot &plot, LogReader *reader, std::string *problem) {
    long long rows = 0;
    std::string unwritten;
    const LogReadReport report = reader->exportRange(From(plot), To(plot), plot.output, &rows, &unwritten);
    if (report.result < 0) {
        *problem = Unreadable(plot, report);
        return PLOT_LOG_UNREADABLE;
    }
    if (rows < 0) {
        *problem = unwritten;
        return PLOT_OUTPUT_UNWRITABLE;
    }
    *problem = ReadNotes(plot, report);
    return PLOT_DONE;
}

// A picture needs a QApplication; with no display, the offscreen platform draws it all the same.
int PlotPicture(const LogPlot &plot, LogReader *reader, std::string *problem) {
    History history(History::KEEP_ALL);
    const LogReadReport report = reader->readInto(&history);
    if (report.result < 0) {
        *problem = Unreadable(plot, report);
        return PLOT_LOG_UNREADABLE;
    }
    // What Qt says on the way (no XDG_RUNTIME_DIR under cron) is no news for the report's reader.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", LineForTerminal(message.toStdString()).c_str());
    });
    static int argc = 3;
    static char name[] = "zek640_logger", platformOption[] = "-platform", offscreen[] = "offscreen";
    static char *argv[] = {name, platformOption, offscreen, nullptr};
    if (!qApp)
        new QApplication(argc, argv); // lives to the end of the process, as the window's does
    RunChart chart;
    chart.setAttribute(Qt::WA_DontShowOnScreen); // shown, so that it draws, but on no screen
    chart.show();
    chart.setXAxisTitle(QStringLiteral("time"));
    chart.setYAxisTitle(QStringLiteral("Temperature, \u00b0C"));
    chart.resize(plot.width, plot.height);
    chart.setHistory(&history);
    const double from = std::isnan(plot.from) ? history.firstTime() : plot.from;
    const double to = std::isnan(plot.to) ? history.lastTime() : plot.to;
    if (!std::isnan(from) && !std::isnan(to))
        chart.setView(from, to);
    const QString written = SaveChartPicture(&chart, QString::fromStdString(plot.output),
                                             plot.format == PLOT_SVG ? PICTURE_SVG : PICTURE_PNG, plot.width,
                                             plot.height, QString::fromStdString(plot.log));
    if (!written.isEmpty()) {
        *problem = written.toStdString();
        return PLOT_OUTPUT_UNWRITABLE;
    }
    *problem = ReadNotes(plot, report);
    return PLOT_DONE;
}

// What an export of the live view came to, in a box that is not modal: ticks, and the acquisition, go on.
void TellExport(QWidget *parent, const QString &text, bool failed) {
    auto *box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Export"),
                                text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText); // it names files, whose names may look like markup
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// The raw records of a live view, read again from the run's own log on a worker thread: the row
// index first, then the range. Ends itself once told.
class LiveCsvExport : public QObject {
  public:
    LiveCsvExport(const std::string &log, double from, double to, const QString &output, QWidget *parent)
        : QObject(parent), reader_(log), job_([this, from, to, output = output.toStdString()](const LogReadProgress &) {
              LogReadReport report = reader_.readInto(nullptr);
              if (report.result < 0)
                  return report;
              // The view's times are the log's own; a text log holds whole seconds of them, so
              // there each edge takes in its whole second.
              const bool wholeSeconds = reader_.format() == LOG_FORMAT_CLASSIC;
              const double first = wholeSeconds ? std::floor(from) : from;
              const double last = wholeSeconds ? std::floor(to) + kLastInSecond : to;
              const long long rows = reader_.exportCsv(first, last, output, &report.message);
              if (rows < 0)
                  report.result = LOG_READ_OPEN_FAILED;
              report.records = rows < 0 ? 0 : static_cast<std::uint64_t>(rows);
              return report;
          }),
          output_(output) {
        connect(&timer_, &QTimer::timeout, this, &LiveCsvExport::lookAtJob);
        timer_.start(50);
    }

  private:
    void lookAtJob() {
        if (!job_.finished())
            return;
        timer_.stop();
        const LogReadReport &report = job_.report();
        if (report.result < 0)
            TellExport(static_cast<QWidget *>(parent()), QString::fromStdString(report.message), true);
        else
            TellExport(
                static_cast<QWidget *>(parent()),
                QStringLiteral("%1 records of the view are saved in %2.").arg(Grouped_Count(report.records), output_),
                false);
        deleteLater();
    }

    LogReader reader_;
    LogJob job_;
    QString output_;
    QTimer timer_;
};

void ExportLiveView(RunView *view, const std::string &log, const QString &path) {
    QWidget *window = view->window();
    const char kind = ExportKind(path);
    if (kind == 0) {
        TellExport(window, QStringLiteral("%1 is not exported: the name must end in .png, .svg or .csv.").arg(path),
                   true);
    } else if (kind != 'c') {
        RunChart *chart = view->chart();
        const QString problem = SaveChartPicture(chart, path, kind == 's' ? PICTURE_SVG : PICTURE_PNG, chart->width(),
                                                 chart->height(), QString::fromStdString(log));
        TellExport(window, problem.isEmpty() ? QStringLiteral("The view is saved as %1.").arg(path) : problem,
                   !problem.isEmpty());
    } else if (log.empty()) {
        TellExport(window, QStringLiteral("No run has written a log yet: there are no records to export."), true);
    } else if (const std::string refused = ExportFileProblem(path.toUtf8().constData(), log.c_str());
               !refused.empty()) {
        TellExport(window, QString::fromStdString(refused), true); // at once, before the log is read again
    } else {
        new LiveCsvExport(log, view->chart()->viewFrom(), view->chart()->viewTo(), path, window);
    }
}

} // namespace

int ExportViewPopup(int panel, int control, const char *logPath) {
    int error = 0;
    auto *view = qobject_cast<RunView *>(engine::FindControl(panel, control, &error));
    if (!view)
        return error < 0 ? error : UI_ERR_WRONG_TYPE;
    const std::string log = logPath ? logPath : "";
    QFileDialog *dialog =
        ExportDialog(view->window(), log.empty() ? QString() : QFileInfo(QString::fromStdString(log)).absolutePath());
    QPointer<RunView> shown(view);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [shown, log](const QString &path) {
        if (shown)
            ExportLiveView(shown, log, path);
    });
    dialog->show();
    return 0;
}

int OpenLogWindow(const char *path) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    if (!path || !*path)
        return UI_ERR_BAD_ARGUMENT;
    auto *window = new LogWindow(QString::fromUtf8(path));
    g_logWindows.emplace_back(window);
    window->show();
    window->raise();
    window->activateWindow();
    return 0;
}

int OpenLogPopup(const char *defaultDirectory) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    // Not modal: ticks go on while the user looks for the file, so an acquisition is not held up.
    auto *dialog = new QFileDialog(nullptr, QStringLiteral("Open Log"),
                                   QString::fromUtf8(defaultDirectory ? defaultDirectory : ""));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Logs (*.txt *.csv *.jsonl *.json)"), QStringLiteral("All files (*)")});
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [](const QString &path) { OpenLogWindow(path.toUtf8().constData()); });
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    return 0;
}

void CloseLogWindows(void) {
    for (const QPointer<LogWindow> &window : g_logWindows)
        delete window.data();
    g_logWindows.clear();
}

int PlotLog(const LogPlot *plot, std::string *problem) {
    if (!plot || !problem)
        return UI_ERR_BAD_ARGUMENT;
    // Said before the log is read, which may take a while: a month's picture reads all of it.
    *problem = ExportFileProblem(plot->output.c_str(), plot->log.c_str());
    if (!problem->empty())
        return PLOT_OUTPUT_UNWRITABLE;
    LogReader reader(plot->log);
    return plot->format == PLOT_CSV ? PlotCsv(*plot, &reader, problem) : PlotPicture(*plot, &reader, problem);
}
