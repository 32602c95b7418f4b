// The engine's limits, in one place: the port numbers the serial ports take and the longest waits
// its timers and reads accept.
#pragma once

// Serial ports are numbered 1 to this.
enum { HIGHEST_COM_PORT = 1024 };

// The longest interval of a timer (24 days): past it, a count of milliseconds overflows.
constexpr double LONGEST_TIMER_SECONDS = 86400.0 * 24;

// The longest time a read waits for its bytes (SetComTime); longer waits are no use to anybody.
constexpr double LONGEST_COM_TIMEOUT_SECONDS = 3600;
