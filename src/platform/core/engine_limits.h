// The engine's limits, in one place: the port numbers the serial ports take and the longest waits
// its timers and reads accept.
#pragma once

// Serial ports are numbered 1 to this.
enum { HIGHEST_COM_PORT = 1024 };

// The longest interval of a timer (24 days): past it, a count of milliseconds overflows.
constexpr double LONGEST_TIMER_SECONDS = 86400.0 * 24;

// The longest time a read waits for its bytes (SetComTime); longer waits are no use to anybody.
constexpr double LONGEST_COM_TIMEOUT_SECONDS = 3600;

// The longest path of a file, in bytes: Linux's PATH_MAX without its terminating zero. A longer name
// is refused, never cut to fit: what a cut leaves is the name of another file.
enum { LONGEST_PATH_BYTES = 4095 };
