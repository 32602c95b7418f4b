// The core's own event loop, the part that every system shares: its timers and the calls posted
// to it. Each system's file (events_posix.cpp, events_win32.cpp) waits for its own events between
// them in its own way.
#pragma once

#include <functional>

namespace engine {

void OwnLoopStartTimer(int milliseconds, std::function<void()> onTimeout);
void OwnLoopPost(std::function<void()> call);
void OwnLoopStop();
// Serves the timers and the posted calls until OwnLoopStop. Between them, waitAndServe waits at most
// timeoutMilliseconds (-1: with no end) for the system's events and serves those that came; when it
// returns false the loop cannot wait, and ends.
void RunOwnLoop(bool (*waitAndServe)(int timeoutMilliseconds));

} // namespace engine
