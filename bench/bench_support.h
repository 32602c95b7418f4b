// What the benchmark programs share: temporary folders and a process's memory figures.
#pragma once

#include <string>

// A new, empty folder under /tmp; "" when none can be made.
std::string MakeTempFolder();

// A field of /proc/<process>/status in KiB ("VmRSS:", "VmHWM:"); process is "self" or a pid.
// -1 when the process or the field is not there.
long StatusKiB(const std::string &process, const std::string &field);
