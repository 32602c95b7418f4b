// The timers and posted calls of the core's own event loop, on every system.
#include "platform/core/own_event_loop.h"

#include "platform/core/engine_limits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    Clock::duration interval;
    Clock::time_point next;
    std::function<void()> onTimeout;
};

std::vector<Timer> g_timers;
std::deque<std::function<void()>> g_posted;
bool g_stopped = false;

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

} // namespace

namespace engine {

void OwnLoopStartTimer(int milliseconds, std::function<void()> onTimeout) {
    const Clock::duration interval = std::chrono::milliseconds(std::max(1, milliseconds));
    g_timers.push_back({interval, Clock::now() + interval, std::move(onTimeout)});
}

void OwnLoopPost(std::function<void()> call) { g_posted.push_back(std::move(call)); }

void OwnLoopStop() { g_stopped = true; }

void RunOwnLoop(bool (*waitAndServe)(int timeoutMilliseconds)) {
    g_stopped = false;
    while (!g_stopped) {
        RunPosted();
        if (g_stopped)
            break;
        if (!waitAndServe(g_posted.empty() ? MillisecondsToNextTimer() : 0))
            return;
        RunDueTimers();
    }
}

} // namespace engine
