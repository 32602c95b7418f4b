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

// The generated log of the history benches: from 2026-10-31T00:00:00Z, two records a second, the readings
// stepping through 10.0 .. 29.9.
constexpr long long kGeneratedLogStart = 1793491200;
constexpr int kGeneratedPerSecond = 2;
float GeneratedReading(long long sample);
// The log as the logger writes it: its header, then "%20s; %19d; %7.1f;" CR LF with the C locale's %c. With
// isoDates, the same records with "2026-10-31T01:00:00" local dates, for a plain reading to compare with.
bool WriteGeneratedLog(const std::string &path, int days, bool isoDates = false);
