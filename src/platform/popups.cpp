// Modal popups: message boxes and the file dialog. While one is open no tick is delivered.
#include "platform/engine_internal.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

namespace {

QWidget *PopupParent() {
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (window->isVisible() && window->property("panel").isValid())
            return window;
    return nullptr;
}

} // namespace

int MessagePopup(const char *title, const char *message) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    if (engine::IsEnding())
        return 0;
    QMessageBox box(PopupParent());
    box.setWindowTitle(QString::fromUtf8(title ? title : ""));
    box.setText(QString::fromUtf8(message ? message : ""));
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    engine::PopupScope popup;
    box.exec();
    return 0;
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int /*buttonLabel: the button always says Select*/, int restrictDirectory,
                    int restrictExtension, int /*allowCancel: the dialog can always be cancelled*/,
                    int allowMakeDirectory, std::string *path) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    if (!path)
        return UI_ERR_BAD_ARGUMENT;
    if (engine::IsEnding())
        return FILE_SELECT_CANCEL;
    const QString directory = QString::fromUtf8(defaultDirectory ? defaultDirectory : "");
    const QString types = QString::fromUtf8(fileTypeList ? fileTypeList : "*");

    QFileDialog dialog(PopupParent(), QString::fromUtf8(title ? title : ""), directory);
    // Qt's own dialog behaves the same on every desktop and can be driven by the tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave); // select an existing file or name a new one
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    QStringList filters{QStringLiteral("%1 (%1)").arg(types)};
    if (!restrictExtension)
        filters << QStringLiteral("All files (*)");
    dialog.setNameFilters(filters);
    const QString defaultName = QString::fromUtf8(defaultFileSpec ? defaultFileSpec : "");
    if (!defaultName.isEmpty() && !defaultName.contains(QLatin1Char('*')))
        dialog.selectFile(defaultName);
    if (!allowMakeDirectory)
        dialog.setOption(QFileDialog::ReadOnly);
    if (restrictDirectory)
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                         [&dialog, directory](const QString &) { dialog.setDirectory(directory); });
    dialog.setWindowModality(Qt::ApplicationModal);

    engine::PopupScope popup;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return FILE_SELECT_CANCEL;
    const QString chosen = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    *path = chosen.toStdString();
    return QFileInfo::exists(chosen) ? FILE_SELECT_EXISTING : FILE_SELECT_NEW;
}

std::string UserDesktopDirectory(void) {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return QDir::toNativeSeparators(desktop).toStdString();
    return QDir::toNativeSeparators(QDir::homePath()).toStdString();
}

