// Modal popups: message boxes and the file dialog. While one is open no tick is delivered.
#include "platform/ui/engine_internal.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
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

QMessageBox::Icon BoxIcon(int icon) {
    switch (icon) {
    case POPUP_ICON_ERROR:
        return QMessageBox::Critical;
    case POPUP_ICON_INFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::Warning;
    }
}

// A window manager cuts a title that is wider than its box ("Co... or"); the box is made wide
// enough for its title, with room for the title bar's own buttons.
void MakeRoomForTitle(QMessageBox *box) {
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int titleBarButtons = 4 * box->fontMetrics().height() + 48;
    const int width = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + titleBarButtons;
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// The first paragraph is the message; the rest, after a blank line, explains it in smaller print.
void SetMessage(QMessageBox *box, const char *message) {
    const QString text = QString::fromUtf8(message ? message : "");
    const qsizetype split = text.indexOf(QLatin1String("\n\n"));
    box->setText(split < 0 ? text : text.left(split));
    if (split >= 0)
        box->setInformativeText(text.mid(split + 2));
}

void PrepareBox(QMessageBox *box, const char *title, const char *message, QMessageBox::Icon icon) {
    box->setWindowTitle(QString::fromUtf8(title ? title : ""));
    box->setIcon(icon);
    SetMessage(box, message);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
}

} // namespace

int MessagePopup(const char *title, const char *message, int icon) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    if (engine::IsEnding())
        return 0;
    QMessageBox box(PopupParent());
    PrepareBox(&box, title, message, BoxIcon(icon));
    box.setStandardButtons(QMessageBox::Ok);
    MakeRoomForTitle(&box);
    engine::PopupScope popup;
    box.exec();
    return 0;
}

int GenericMessagePopup(const char *title, const char *message, const char *button1, const char *button2,
                        const char *button3, int defaultButton) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    const int last = button3 ? 3 : 2;
    if (!button1 || !button2 || defaultButton < 1 || defaultButton > last)
        return UI_ERR_BAD_ARGUMENT;
    if (engine::IsEnding())
        return last;
    QMessageBox box(PopupParent());
    PrepareBox(&box, title, message, QMessageBox::Question);
    QList<QPushButton *> buttons;
    for (const char *caption : {button1, button2, button3})
        if (caption)
            buttons << box.addButton(QString::fromUtf8(caption),
                                     buttons.size() + 1 == last ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    box.setDefaultButton(buttons.at(defaultButton - 1));
    box.setEscapeButton(buttons.constLast());
    MakeRoomForTitle(&box);
    engine::PopupScope popup;
    box.exec();
    const qsizetype pressed = buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
    return pressed < 0 ? last : static_cast<int>(pressed) + 1;
}

int ListSelectPopup(const char *title, const char *prompt, const std::vector<std::string> &items, int current,
                    std::string *chosen) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    if (!chosen)
        return UI_ERR_BAD_ARGUMENT;
    if (engine::IsEnding())
        return 0;
    QStringList entries;
    for (const std::string &item : items)
        entries << QString::fromStdString(item);
    QInputDialog dialog(PopupParent());
    dialog.setWindowTitle(QString::fromUtf8(title ? title : ""));
    dialog.setLabelText(QString::fromUtf8(prompt ? prompt : ""));
    dialog.setComboBoxItems(entries);
    dialog.setComboBoxEditable(true); // a device that is not listed can be typed
    if (current >= 0 && current < entries.size())
        dialog.setTextValue(entries.at(current));
    dialog.setWindowModality(Qt::ApplicationModal);
    engine::PopupScope popup;
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    *chosen = dialog.textValue().trimmed().toStdString();
    return 1;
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
    // A name typed without an extension gets the one the dialog offers ("*.txt": "run" is run.txt).
    if (types.startsWith(QLatin1String("*.")) && !types.contains(QLatin1Char(' ')) && types.indexOf('*', 1) < 0)
        dialog.setDefaultSuffix(types.mid(2));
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
