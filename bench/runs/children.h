// The bench's children: the programs it measures and the servers it stands up, started with their messages
// kept in one file and ended with the bench, whether it finishes, fails or is interrupted.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A child process; what it writes on `reportFd` comes back through `reports`.
struct Child {
    pid_t pid = -1;
    int reports = -1;
};

// Ends every live child when the bench is interrupted, terminated, hung up or its stdout closed.
void EndChildrenOnSignals();

// What the programs under measurement say on stderr goes to this file, kept apart from the table.
void KeepMessagesIn(const std::string &path);

// Ends every child, says why and where the programs' messages are, and exits with status 1.
[[noreturn]] void Fail(const std::string &why);

Child Spawn(const std::vector<std::string> &args, const std::vector<std::string> &environment,
            const std::string &folder = "", int reportFd = -1);

// The next line the child reports, or "" when it ends or stays silent for the time given.
std::string ReadLine(int fd, int timeoutMs = 30'000);

// All the child reports until it ends.
std::string ReadAll(int fd);

// Sends `signal` (none when 0) and waits for the child; its exit status, or 128 + the signal that ended it.
int Finish(Child &child, int signal = 0);

// The nanoseconds in the line "<what> <nanoseconds>" a probe reports; fails on any other line.
long long ReportedTime(const std::string &line, const char *what);
// The moment of the probe's next report of `what` ("exposed", "pressed"): the windows it names as they
// are shown ("window <title>") are passed over. Ends the bench when none comes.
long long NextReportedTime(int reports, const char *what);

long long MonotonicNanoseconds();

// A new, empty temporary folder; fails when none can be made.
std::string TempFolder();

void RemoveTree(const std::string &path);
