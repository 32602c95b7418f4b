// Engine start-up, the event loop and the one-at-a-time delivery of callbacks.
#include "platform/engine_internal.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

constexpr int kHighestComPort = 1024; // the highest port number the serial ports take

struct ComOption {
    int port = 0;
    std::string device;
};

// What is wrong with an argument that begins with "--com"; empty when it is --comN=DEVICE.
std::string ComOptionProblem(const char *argument, ComOption *option) {
    const char *at = argument + std::strlen("--com");
    long port = 0;
    const char *digits = at;
    for (; *at >= '0' && *at <= '9'; ++at)
        if (port <= kHighestComPort)
            port = port * 10 + (*at - '0');
    if (at == digits || (*at != '=' && *at != '\0') || port < 1 || port > kHighestComPort)
        return "the port number must be 1 to " + std::to_string(kHighestComPort);
    if (*at != '=')
        return "the device must follow an '='";
    if (at[1] == '\0')
        return "the device is missing";
    option->port = static_cast<int>(port);
    option->device = at + 1;
    return std::string();
}

const char *ProgramName(const char *argv0) {
    if (!argv0 || !*argv0)
        return "zek640_logger";
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// --comN=DEVICE maps serial port N to DEVICE. A mistyped one would quietly leave the port on its
// default device, so the program stops before any window opens; 2 is the usual code of a usage error.
std::vector<ComOption> ReadComOptions(char *argv[]) {
    std::vector<ComOption> options;
    for (int i = 1; argv[i]; ++i) {
        if (std::strncmp(argv[i], "--com", 5) != 0)
            continue;
        ComOption option;
        const std::string problem = ComOptionProblem(argv[i], &option);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s: %s; write --comN=DEVICE, for example --com1=/dev/ttyUSB0\n",
                         ProgramName(argv[0]), argv[i], problem.c_str());
            std::exit(2);
        }
        options.push_back(option);
    }
    return options;
}

// A callback counts as running until it returns or throws: a throw must not leave every later
// tick dropped.
class RunningCallback {
  public:
    RunningCallback() { ++g_callbackDepth; }
    ~RunningCallback() { --g_callbackDepth; }
    RunningCallback(const RunningCallback &) = delete;
    RunningCallback &operator=(const RunningCallback &) = delete;
};

void RunCallback(const std::function<void()> &callback) {
    const RunningCallback running;
    callback();
}

void RunWaitingEvents() {
    while (!engine::IsBusy() && !g_waitingEvents.empty()) {
        std::function<void()> next = std::move(g_waitingEvents.front());
        g_waitingEvents.pop_front();
        RunCallback(next);
    }
}

void CloseAtExit() { engine::CloseAllComPorts(); }

// Ending by a signal (SIGTERM, SIGINT, SIGHUP) goes through the program's own stop sequence, as
// the Exit button does. The handler only writes the signal's number into a pipe; the event loop
// reads it and delivers the end like any other event.
void (*g_terminationCallback)(void) = nullptr;
bool g_ending = false;

// Modal popups wait for somebody at the screen, who may not be there; the end cannot wait.
void CloseOpenPopups() {
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (auto *popup = qobject_cast<QDialog *>(window); popup && popup->isVisible())
            popup->reject();
}

void EndTheProgram() {
    if (g_terminationCallback)
        g_terminationCallback();
    else
        QuitUserInterface(0);
}

void BeginTheEnd() {
    if (g_ending)
        return; // a second signal while ending does nothing more
    g_ending = true;
    CloseOpenPopups();
    engine::DeliverEvent(EndTheProgram);
}

#ifndef _WIN32

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_signalPipe[2] = {-1, -1};
pid_t g_signalOwner = 0;

void OnEndingSignal(int signalNumber) {
    const int savedErrno = errno;
    if (getpid() == g_signalOwner) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        (void)!write(g_signalPipe[1], &number, 1);
    } else {
        // A child forked without exec shares the pipe with us; it ends as it would have.
        struct sigaction fallBack {};
        fallBack.sa_handler = SIG_DFL;
        sigaction(signalNumber, &fallBack, nullptr);
        raise(signalNumber);
    }
    errno = savedErrno;
}

void TakeEndingSignals() {
    unsigned char numbers[64];
    while (read(g_signalPipe[0], numbers, sizeof numbers) > 0) {
    }
    BeginTheEnd();
}

void CatchEndingSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("Cannot watch for the signals that end the program");
        return;
    }
    g_signalOwner = getpid();
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, g_app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { TakeEndingSignals(); });
    for (int signalNumber : kEndingSignals) {
        struct sigaction previous {};
        // A signal ignored from the start (nohup, the background of a script) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

#else

void CatchEndingSignals() {}

#endif

} // namespace

int InitRTE(int, char *argv[], int) {
    if (g_app)
        return 1;
    if (!argv)
        return 0;
    const std::vector<ComOption> comOptions = ReadComOptions(argv);
    if (!DisplayReachable(argv)) {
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
    for (const ComOption &option : comOptions)
        engine::SetComDevice(option.port, option.device);
    std::atexit(CloseAtExit);
    CatchEndingSignals();
    return 1;
}

void SetTerminationCallback(void (*callback)(void)) { g_terminationCallback = callback; }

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

bool IsEnding() { return g_ending; }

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
