// What the benchmark programs share: temporary folders and a process's memory figures.
#pragma once

#include <string>

// A new, empty folder under /tmp; "" when none can be made.
std::string MakeTempFolder();

// A number of /proc/<process>/status ("VmHWM:", "voluntary_ctxt_switches:"); process is "self", a pid or
// "<pid>/task/<thread>". -1 when the process or the field is not there.
long StatusField(const std::string &process, const std::string &field);

// A field of /proc/<process>/status in KiB ("VmRSS:", "VmHWM:"), as StatusField reads it.
long StatusKiB(const std::string &process, const std::string &field);
