// Engine start-up, the event loop with its timers and signals, and the one-at-a-time delivery
// of callbacks: the core that every front end runs on, with a window or without.
#include "platform/core/core_internal.h"

#include <QCoreApplication>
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
QCoreApplication *g_app = nullptr;

int g_callbackDepth = 0;
int g_popupDepth = 0;
std::deque<std::function<void()>> g_waitingEvents;

bool g_quitRequested = false;
int g_quitCode = 0;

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

bool PortMapped(const std::vector<ComOption> &options, int port) {
    for (const ComOption &option : options)
        if (option.port == port)
            return true;
    return false;
}

[[noreturn]] void ComOptionUsageError(char *argv[], int i, const std::string &problem, const char *advice) {
    std::fprintf(stderr, "%s: %s: %s; %s\n", ProgramName(argv[0]), PathForMessage(argv[i]).c_str(), problem.c_str(),
                 advice);
    std::exit(2);
}

// --comN=DEVICE maps serial port N to DEVICE. A mistyped one would quietly leave the port on its
// default device, and of two for one port either could be meant, so the program stops before any
// window opens; 2 is the usual code of a usage error.
std::vector<ComOption> ReadComOptions(char *argv[]) {
    std::vector<ComOption> options;
    for (int i = 1; argv[i]; ++i) {
        if (std::strncmp(argv[i], "--com", 5) != 0)
            continue;
        ComOption option;
        const std::string problem = ComOptionProblem(argv[i], &option);
        if (!problem.empty())
            ComOptionUsageError(argv, i, problem, "write --comN=DEVICE, for example --com1=/dev/ttyUSB0");
        if (PortMapped(options, option.port))
            ComOptionUsageError(argv, i, "COM" + std::to_string(option.port) + " is mapped twice",
                                "give --comN=DEVICE once for each port");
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
void (*g_reopenCallback)(void) = nullptr;
void (*g_endingHook)(void) = nullptr;
bool g_ending = false;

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
    if (g_endingHook)
        g_endingHook();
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

// SIGHUP reopens the files of a program that asks for it; any other signal here ends the program.
void TakeEndingSignals() {
    unsigned char numbers[64];
    bool ending = false, reopening = false;
    for (ssize_t n; (n = read(g_signalPipe[0], numbers, sizeof numbers)) > 0;)
        for (ssize_t i = 0; i < n; ++i)
            (numbers[i] == SIGHUP && g_reopenCallback ? reopening : ending) = true;
    if (reopening && !g_ending)
        engine::DeliverEvent(g_reopenCallback);
    if (ending)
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

namespace engine {

bool StartEngine(char *argv[], QCoreApplication *(*make)(int &argc, char **argv)) {
    const std::vector<ComOption> comOptions = ReadComOptions(argv);
    for (int i = 0; argv[i]; ++i)
        g_argv.push_back(argv[i]);
    g_argc = static_cast<int>(g_argv.size());
    g_argv.push_back(nullptr);
    g_app = make(g_argc, g_argv.data());
    // Qt takes the whole C locale from the environment; numbers must keep their decimal point,
    // only dates and times follow the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    for (const ComOption &option : comOptions)
        engine::SetComDevice(option.port, option.device);
    std::atexit(CloseAtExit);
    CatchEndingSignals();
    return true;
}

void SetEndingHook(void (*hook)(void)) { g_endingHook = hook; }

void CheckComOptions(char *argv[]) { ReadComOptions(argv); }

} // namespace engine

int InitCoreRTE(int, char *argv[], int) {
    if (g_app)
        return 1;
    if (!argv)
        return 0;
    return engine::StartEngine(argv, [](int &argc, char **args) { return new QCoreApplication(argc, args); }) ? 1 : 0;
}

void SetTerminationCallback(void (*callback)(void)) { g_terminationCallback = callback; }

void SetReopenCallback(void (*callback)(void)) { g_reopenCallback = callback; }

int StartTimerCallback(double intervalSeconds, void (*callback)(void)) {
    if (!g_app)
        return UI_ERR_NOT_INITIALISED;
    if (!callback || !(intervalSeconds > 0) || intervalSeconds > 86400.0 * 24)
        return UI_ERR_BAD_ARGUMENT;
    static int lastId = 0;
    auto *timer = new QTimer(g_app);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [callback] { engine::DeliverTick(callback); });
    timer->start(static_cast<int>(intervalSeconds * 1000.0));
    return ++lastId;
}

int RunUserInterface(void) {
    if (!g_app)
        return UI_ERR_NOT_INITIALISED;
    if (!g_quitRequested)
        QCoreApplication::exec();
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

int PostDeferredCall(void (*callback)(void *data), void *data) {
    if (!g_app)
        return UI_ERR_NOT_INITIALISED;
    if (!callback)
        return UI_ERR_BAD_ARGUMENT;
    QTimer::singleShot(0, g_app, [callback, data] { engine::DeliverEvent([=] { callback(data); }); });
    return 0;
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

} // namespace engine
