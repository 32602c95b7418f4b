// Engine start-up for a program with windows, and what its windows share: the program's
// callbacks by name, the wait cursor, and the popups that must close when the program ends.
#include "platform/ui/engine_internal.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDirIterator>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<CallbackBinding> g_callbacks;
bool g_waitCursorOn = false;

bool WantsPlatformOption(char *argv[]) {
    for (int i = 0; argv[i]; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    return false;
}

// Qt aborts the process when it cannot reach a display; we would rather fail politely.
bool DisplayReachable(char *argv[]) {
#if defined(__linux__)
    if (std::getenv("QT_QPA_PLATFORM") || WantsPlatformOption(argv))
        return true;
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
#else
    (void)argv;
    return true;
#endif
}

// Modal popups wait for somebody at the screen, who may not be there; the end cannot wait.
void CloseOpenPopups() {
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (auto *popup = qobject_cast<QDialog *>(window); popup && popup->isVisible())
            popup->reject();
}

// The program's icon, in each size it carries under :/icons; the desktop entry's name lets a
// Wayland desktop find the same icon and name for the windows.
// They are read as the PNGs they are: guessing each file's format would load every image plugin.
void SetProgramIcon() {
    QIcon icon;
    for (QDirIterator images(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                             QDirIterator::Subdirectories);
         images.hasNext();) {
        QImageReader reader(images.next(), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEK640_DESKTOP_ID));
}

void MakeApplication(int &argc, char **argv) {
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetProgramIcon();
    engine::InstallAccessibility();
    engine::UseQtEventLoop();
}

} // namespace

int InitRTE(int, char *argv[], int) {
    if (!argv)
        return 0;
    if (engine::ComOptionsWrong(argv)) // before any window
        return INIT_USAGE_ERROR;
    if (qApp)
        return 1;
    if (!DisplayReachable(argv)) {
        std::fprintf(stderr, "No display to show the program's windows on (DISPLAY is not set).\n");
        return 0;
    }
    if (!engine::StartEngine(argv, MakeApplication))
        return 0;
    engine::SetEndingHook(CloseOpenPopups);
    return 1;
}

void RegisterCallbacks(const CallbackBinding *table, int count) {
    for (int i = 0; i < count; ++i)
        g_callbacks.push_back(table[i]);
}

void SetWaitCursor(int on) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || (on != 0) == g_waitCursorOn)
        return;
    g_waitCursorOn = on != 0;
    if (g_waitCursorOn)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

std::vector<std::string> ProgramArguments(void) {
    std::vector<std::string> arguments;
    if (!qApp)
        return arguments;
    const QStringList given = QCoreApplication::arguments();
    for (qsizetype i = 1; i < given.size(); ++i)
        arguments.push_back(given[i].toStdString());
    return arguments;
}

namespace engine {

ControlCallback FindControlCallback(const std::string &name) {
    for (const CallbackBinding &binding : g_callbacks)
        if (binding.control && name == binding.name)
            return binding.control;
    return nullptr;
}

PanelCallback FindPanelCallback(const std::string &name) {
    for (const CallbackBinding &binding : g_callbacks)
        if (binding.panel && name == binding.name)
            return binding.panel;
    return nullptr;
}

} // namespace engine
