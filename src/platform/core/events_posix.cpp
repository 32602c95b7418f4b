// The core's own event loop on POSIX systems, for a program without windows: one poll() over the
// descriptors the engine watches (the signal pipe), woken in time for the next timer. And the
// signals that end the program, caught into a pipe that the event loop reads.
#include "platform/core/core_internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    Clock::duration interval;
    Clock::time_point next;
    std::function<void()> onTimeout;
};

struct Watch {
    int fd;
    void (*onReadable)(void);
};

std::vector<Timer> g_timers;
std::vector<Watch> g_watches;
std::deque<std::function<void()>> g_posted;
bool g_stopped = false;

void StartTimer(int milliseconds, std::function<void()> onTimeout) {
    const Clock::duration interval = std::chrono::milliseconds(std::max(1, milliseconds));
    g_timers.push_back({interval, Clock::now() + interval, std::move(onTimeout)});
}

void WatchFd(int fd, void (*onReadable)(void)) { g_watches.push_back({fd, onReadable}); }

void Post(std::function<void()> call) { g_posted.push_back(std::move(call)); }

void Stop() { g_stopped = true; }

// What was posted before this turn; calls posted meanwhile wait for the next one.
void RunPosted() {
    std::deque<std::function<void()>> now;
    now.swap(g_posted);
    for (const std::function<void()> &call : now)
        call();
}

// Milliseconds until the next timer is due, rounded up so that the loop wakes only once it is;
// -1 when there is no timer.
int MillisecondsToNextTimer() {
    if (g_timers.empty())
        return -1;
    Clock::time_point first = g_timers.front().next;
    for (const Timer &timer : g_timers)
        first = std::min(first, timer.next);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, std::llround(LONGEST_TIMER_SECONDS * 1000)));
}

// A timer that fell behind (the system slept, a callback ran long) fires once and keeps its beat,
// without catching up on the ticks it missed.
void RunDueTimers() {
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < g_timers.size(); ++i) {
        if (g_timers[i].next > now)
            continue;
        while (g_timers[i].next <= now)
            g_timers[i].next += g_timers[i].interval;
        const std::function<void()> onTimeout = g_timers[i].onTimeout; // a callback may start timers
        onTimeout();
    }
}

void ServeReadable(std::vector<pollfd> &fds) {
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            g_watches[i].onReadable();
}

void Run() {
    g_stopped = false;
    while (!g_stopped) {
        RunPosted();
        if (g_stopped)
            break;
        std::vector<pollfd> fds;
        for (const Watch &watch : g_watches)
            fds.push_back({watch.fd, POLLIN, 0});
        const int timeout = g_posted.empty() ? MillisecondsToNextTimer() : 0;
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            std::perror("The event loop cannot wait");
            return;
        }
        if (ready > 0)
            ServeReadable(fds);
        RunDueTimers();
    }
}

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
            (numbers[i] == SIGHUP && engine::ReopensOnHangUp() ? reopening : ending) = true;
    if (reopening)
        engine::ReopenBySignal();
    if (ending)
        engine::EndBySignal();
}

} // namespace

namespace engine {

const EventLoop &OwnEventLoop() {
    static const EventLoop loop{Run, Stop, WatchFd, StartTimer, Post, nullptr};
    return loop;
}

bool CatchEndingSignals() {
    // Without the pipe a signal would end the program in the middle of a record, with no stop row.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("Cannot watch for the signals that end the program");
        return false;
    }
    g_signalOwner = getpid();
    WatchReadable(g_signalPipe[0], TakeEndingSignals);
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
    return true;
}

} // namespace engine
