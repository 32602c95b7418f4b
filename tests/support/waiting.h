// Waiting for what a test checks, with no event loop: for what the core asks the system itself (a
// port's queue asks the driver), as zek640-log's core does.
#pragma once

#include <functional>

// Whether done() came to hold within the time, asked every few milliseconds.
bool WaitUntil(const std::function<bool()> &done, int timeoutMilliseconds);
