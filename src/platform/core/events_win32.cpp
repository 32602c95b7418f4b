// The core's own event loop on Windows, for a program without windows: it sleeps on one event
// object until the next timer is due or the console asks the program to end. Ctrl+C, Ctrl+Break,
// closing the console window and shutting the system down end the program as SIGTERM does on
// Linux: the console's handler runs on a thread of the system's, so it only sets the event, and the
// loop's own thread runs the stop sequence. Windows has no counterpart of SIGHUP: nothing reopens
// the log file there, and a file in use cannot be moved away under its writer anyway.
#include "platform/core/core_internal.h"
#include "platform/core/own_event_loop.h"

#include <atomic>
#include <cstdio>

#include <windows.h>

namespace {

HANDLE g_wake = nullptr; // set by the console's handler
std::atomic<bool> g_endRequested{false};

// Only the ending signal is watched on Windows, and it is no descriptor: nothing else asks.
void WatchFd(int, void (*)(void)) {}

bool WaitForWake(int timeoutMilliseconds) {
    if (!g_wake) {
        Sleep(timeoutMilliseconds < 0 ? INFINITE : static_cast<DWORD>(timeoutMilliseconds));
        return true;
    }
    const DWORD waited =
        WaitForSingleObject(g_wake, timeoutMilliseconds < 0 ? INFINITE : static_cast<DWORD>(timeoutMilliseconds));
    if (waited == WAIT_FAILED) {
        std::fprintf(stderr, "The event loop cannot wait (Windows error %lu)\n", GetLastError());
        return false;
    }
    if (g_endRequested.exchange(false))
        engine::EndBySignal();
    return true;
}

void Run() { engine::RunOwnLoop(WaitForWake); }

// On a thread of the system's. Ctrl+C and Ctrl+Break are answered at once; for a console that
// closes or a system that shuts down, Windows ends the process as soon as this returns, so the
// handler stays until the stop sequence has ended the process (Windows waits a few seconds).
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_endRequested = true;
        SetEvent(g_wake);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_endRequested = true;
        SetEvent(g_wake);
        Sleep(INFINITE);
        return TRUE;
    default: // a user logging off: a service in another session would be told too
        return FALSE;
    }
}

} // namespace

namespace engine {

const EventLoop &OwnEventLoop() {
    static const EventLoop loop{Run, OwnLoopStop, WatchFd, OwnLoopStartTimer, OwnLoopPost, nullptr};
    return loop;
}

bool CatchEndingSignals() {
    // Without them Ctrl+C would end the program in the middle of a record, with no stop row.
    g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_wake || !SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        std::fprintf(stderr, "Cannot watch for Ctrl+C and the console closing (Windows error %lu)\n", GetLastError());
        return false;
    }
    return true;
}

} // namespace engine
