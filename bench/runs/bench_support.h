// What the benchmark programs share: temporary folders and what a process uses (memory, CPU time, libraries).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

// A new, empty folder under /tmp; "" when none can be made.
std::string MakeTempFolder();

// A number of /proc/<process>/status ("VmHWM:", "voluntary_ctxt_switches:"); process is "self", a pid or
// "<pid>/task/<thread>". -1 when the process or the field is not there.
long StatusField(const std::string &process, const std::string &field);

// A field of /proc/<process>/status in KiB ("VmRSS:", "VmHWM:"), as StatusField reads it.
long StatusKiB(const std::string &process, const std::string &field);

// CPU time of the whole process, every thread counted, in seconds.
double CpuSeconds(pid_t pid);

// The shared objects a process has mapped, by file name.
std::set<std::string> SharedObjects(pid_t pid);

// Lines in a file: the records of a log.
long CountLines(const std::string &path);
