// Engine start-up, the event loop with its timers and signals, and the one-at-a-time delivery
// of callbacks: the core that every front end runs on, with a window or without.
#include "platform/core/core_internal.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

int g_argc = 0;
std::vector<char *> g_argv;
bool g_started = false;
engine::EventLoop g_loop = engine::OwnEventLoop();

int g_callbackDepth = 0;
int g_popupDepth = 0;
std::deque<std::function<void()>> g_waitingEvents;

bool g_quitRequested = false;
int g_quitCode = 0;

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
        if (port <= HIGHEST_COM_PORT)
            port = port * 10 + (*at - '0');
    if (at == digits || (*at != '=' && *at != '\0') || port < 1 || port > HIGHEST_COM_PORT)
        return "the port number must be 1 to " + std::to_string(HIGHEST_COM_PORT);
    if (*at != '=')
        return "the device must follow an '='";
    if (at[1] == '\0')
        return "the device is missing";
    option->port = static_cast<int>(port);
    option->device = at + 1;
    return std::string();
}

// The name a message begins with: the program's file without its folder, and on Windows without
// the ".exe" that argv[0] may carry ("C:\Program Files\ZEK640 Logger\zek640-log.exe").
std::string ProgramName(const char *argv0) {
    if (!argv0 || !*argv0)
        return "zek640_logger";
    std::string name = argv0;
    name.erase(0, name.find_last_of("/\\") + 1);
    const std::size_t stem = name.size() > 4 ? name.size() - 4 : 0;
    if (stem > 0 && (name.compare(stem, 4, ".exe") == 0 || name.compare(stem, 4, ".EXE") == 0))
        name.erase(stem);
    return name;
}

bool PortMapped(const std::vector<ComOption> &options, int port) {
    for (const ComOption &option : options)
        if (option.port == port)
            return true;
    return false;
}

std::string ComOptionUsageError(char *argv[], int i, const std::string &problem, const char *advice) {
    return ProgramName(argv[0]) + ": " + PathForMessage(argv[i]) + ": " + problem + "; " + advice;
}

// --comN=DEVICE maps serial port N to DEVICE. A mistyped one would quietly leave the port on its
// default device, and of two for one port either could be meant, so the program stops before any
// window opens. The options, or in *problem the line that says what is wrong with them.
std::vector<ComOption> ReadComOptions(char *argv[], std::string *problem) {
    std::vector<ComOption> options;
    for (int i = 1; argv[i] && std::strcmp(argv[i], "--") != 0; ++i) { // after a bare --, a saved log's name
        if (std::strncmp(argv[i], "--com", 5) != 0)
            continue;
        ComOption option;
        if (const std::string wrong = ComOptionProblem(argv[i], &option); !wrong.empty()) {
            *problem = ComOptionUsageError(argv, i, wrong, "write --comN=DEVICE, for example --com1=/dev/ttyUSB0");
            return {};
        }
        if (PortMapped(options, option.port)) {
            *problem = ComOptionUsageError(argv, i, "COM" + std::to_string(option.port) + " is mapped twice",
                                           "give --comN=DEVICE once for each port");
            return {};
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
// the Exit button does: the system's part of the engine catches it, and the event loop delivers
// the end like any other event.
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

} // namespace

namespace engine {

bool StartEngine(char *argv[], void (*makeApplication)(int &argc, char **argv)) {
    std::string problem;
    const std::vector<ComOption> comOptions = ReadComOptions(argv, &problem);
    if (!problem.empty())
        return false;
    for (int i = 0; argv[i]; ++i)
        g_argv.push_back(argv[i]);
    g_argc = static_cast<int>(g_argv.size());
    g_argv.push_back(nullptr);
    if (makeApplication)
        makeApplication(g_argc, g_argv.data());
    g_started = true;
    // Dates and times follow the user's locale; numbers must keep their decimal point.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    for (const ComOption &option : comOptions)
        engine::SetComDevice(option.port, option.device);
    std::atexit(CloseAtExit);
    return CatchEndingSignals();
}

void SetEndingHook(void (*hook)(void)) { g_endingHook = hook; }

void SetEventLoop(const EventLoop &loop) { g_loop = loop; }

void WatchReadable(int fd, void (*onReadable)(void)) { g_loop.watchReadable(fd, onReadable); }

void ServeWhileWaiting() {
    if (g_loop.serveWhileWaiting)
        g_loop.serveWhileWaiting();
}

void EndBySignal() { BeginTheEnd(); }

bool ReopensOnHangUp() { return g_reopenCallback != nullptr; }

void ReopenBySignal() {
    if (g_reopenCallback && !g_ending)
        engine::DeliverEvent(g_reopenCallback);
}

bool ComOptionsWrong(char *argv[]) {
    std::string problem;
    ReadComOptions(argv, &problem);
    if (problem.empty())
        return false;
    std::fprintf(stderr, "%s\n", LineForTerminal(problem).c_str());
    return true;
}

} // namespace engine

int InitCoreRTE(int, char *argv[], int) {
    if (!argv)
        return 0;
    if (engine::ComOptionsWrong(argv))
        return INIT_USAGE_ERROR;
    if (g_started)
        return 1;
    return engine::StartEngine(argv, nullptr) ? 1 : 0;
}

void SetTerminationCallback(void (*callback)(void)) { g_terminationCallback = callback; }

void SetReopenCallback(void (*callback)(void)) { g_reopenCallback = callback; }

int StartTimerCallback(double intervalSeconds, void (*callback)(void)) {
    if (!g_started)
        return UI_ERR_NOT_INITIALISED;
    if (!callback || !(intervalSeconds > 0) || intervalSeconds > LONGEST_TIMER_SECONDS)
        return UI_ERR_BAD_ARGUMENT;
    static int lastId = 0;
    g_loop.startTimer(static_cast<int>(intervalSeconds * 1000.0), [callback] { engine::DeliverTick(callback); });
    return ++lastId;
}

int RunUserInterface(void) {
    if (!g_started)
        return UI_ERR_NOT_INITIALISED;
    if (!g_quitRequested)
        g_loop.run();
    g_quitRequested = false;
    return g_quitCode;
}

int QuitUserInterface(int code) {
    if (!g_started)
        return UI_ERR_NOT_INITIALISED;
    g_quitRequested = true;
    g_quitCode = code;
    g_loop.stop();
    return 0;
}

int PostDeferredCall(void (*callback)(void *data), void *data) {
    if (!g_started)
        return UI_ERR_NOT_INITIALISED;
    if (!callback)
        return UI_ERR_BAD_ARGUMENT;
    g_loop.post([callback, data] { engine::DeliverEvent([=] { callback(data); }); });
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
        g_loop.post(RunWaitingEvents);
}

} // namespace engine
