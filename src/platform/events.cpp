// Engine start-up, the event loop and the one-at-a-time delivery of callbacks.
#include "platform/engine_internal.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

int g_argc = 0;
std::vector<char *> g_argv;
QApplication *g_app = nullptr;

std::vector<CallbackBinding> g_callbacks;

int g_callbackDepth = 0;
int g_popupDepth = 0;
std::deque<std::function<void()>> g_waitingEvents;

bool g_quitRequested = false;
int g_quitCode = 0;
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

// --comN=DEVICE maps serial port N to DEVICE.
void ReadComOptions() {
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("--com")))
            continue;
        const int equals = argument.indexOf(QLatin1Char('='));
        bool numberOk = false;
        const int port = equals > 5 ? argument.mid(5, equals - 5).toInt(&numberOk) : 0;
        const QString device = equals > 0 ? argument.mid(equals + 1) : QString();
        if (!numberOk || port < 1 || device.isEmpty()) {
            std::fprintf(stderr, "Ignoring %s: write --comN=DEVICE, for example --com1=/dev/ttyUSB0\n",
                         qPrintable(argument));
            continue;
        }
        engine::SetComDevice(port, device.toStdString());
    }
}

void RunCallback(const std::function<void()> &callback) {
    ++g_callbackDepth;
    callback();
    --g_callbackDepth;
}

void RunWaitingEvents() {
    while (!engine::IsBusy() && !g_waitingEvents.empty()) {
        std::function<void()> next = std::move(g_waitingEvents.front());
        g_waitingEvents.pop_front();
        RunCallback(next);
    }
}

void CloseAtExit() { engine::CloseAllComPorts(); }

} // namespace

int InitRTE(int, char *argv[], int) {
    if (g_app)
        return 1;
    if (!argv || !DisplayReachable(argv)) {
        std::fprintf(stderr, "No display to show the program's windows on (DISPLAY is not set).\n");
        return 0;
    }
    for (int i = 0; argv[i]; ++i)
        g_argv.push_back(argv[i]);
    g_argc = static_cast<int>(g_argv.size());
    g_argv.push_back(nullptr);

    g_app = new QApplication(g_argc, g_argv.data());
    // Qt takes the whole C locale from the environment; numbers must keep their decimal point,
    // only dates and times follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    ReadComOptions();
    std::atexit(CloseAtExit);
    return 1;
}

void RegisterCallbacks(const CallbackBinding *table, int count) {
    for (int i = 0; i < count; ++i)
        g_callbacks.push_back(table[i]);
}

int RunUserInterface(void) {
    if (!g_app)
        return UI_ERR_NOT_INITIALISED;
    if (!g_quitRequested)
        QApplication::exec();
    g_quitRequested = false;
    return g_quitCode;
}

int QuitUserInterface(int code) {
    if (!g_app)
        return UI_ERR_NOT_INITIALISED;
    g_quitRequested = true;
    g_quitCode = code;
    QCoreApplication::exit(code);
    return 0;
}

void SetWaitCursor(int on) {
    if (!g_app || (on != 0) == g_waitCursorOn)
        return;
    g_waitCursorOn = on != 0;
    if (g_waitCursorOn)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

namespace engine {

bool IsBusy() { return g_callbackDepth > 0 || g_popupDepth > 0; }

void DeliverEvent(std::function<void()> callback) {
    if (IsBusy()) {
        g_waitingEvents.push_back(std::move(callback));
        return;
    }
    RunCallback(callback);
    RunWaitingEvents();
}

void DeliverTick(std::function<void()> callback) {
    if (IsBusy())
        return;
    RunCallback(callback);
    RunWaitingEvents();
}

PopupScope::PopupScope() { ++g_popupDepth; }

PopupScope::~PopupScope() {
    --g_popupDepth;
    if (!IsBusy() && !g_waitingEvents.empty())
        QTimer::singleShot(0, [] { RunWaitingEvents(); });
}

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
