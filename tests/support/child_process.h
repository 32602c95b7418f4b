// Programs the tests start: the simulator, the loggers, a broker, a port holder. One way to start
// them, so that each child begins alike: the ending signals at their defaults and none blocked,
// only the descriptors it is given, its own working folder and environment.
//
// Between fork and exec the child makes only async-signal-safe calls: the test program runs Qt and
// other threads, which a forked copy must not touch.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChildSetup {
    std::vector<std::string> command; // the program's path (or a name looked up in PATH) and its arguments
    std::vector<std::string>
        environment; // NAME=VALUE, added to the test's own (in place of its own of a name) when inheritEnvironment
    bool inheritEnvironment = true;
    std::string folder; // its working folder; "" for the test's
    // What its standard streams are: a descriptor of the test's (duplicated into place), or -1 for
    // /dev/null.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // Further descriptors it gets, as (its number, the test's descriptor); all others are closed.
    std::vector<std::pair<int, int>> passedFds;
    // Run as this user and group (with no supplementary groups) when not -1: the test runs as root.
    int uid = -1;
    int gid = -1;
};

// The environment of the test program, as NAME=VALUE texts.
std::vector<std::string> InheritedEnvironment();

// Starts the child; its pid, or -1 when it could not be forked (a program that cannot be run ends
// with exit code 127, one whose folder or streams cannot be set with 126).
pid_t StartChild(const ChildSetup &setup);
// As above, and tells why the program could not be run: the exec's errno in *execError, 0 once it
// runs.
pid_t StartChild(const ChildSetup &setup, int *execError);

// Runs body in a forked copy of the test program, without exec, for a child that only holds something
// (a lock, a device) until it is ended: body makes async-signal-safe calls alone, keeps the test's
// descriptors (those it was handed among them) and its return value is the child's exit code. The
// ending signals are at their defaults and none blocked, as in every child. Its pid, or -1.
pid_t StartChildRunning(const std::function<int()> &body);

// A program's end as a shell gives it: its exit code, or 128 + the signal that ended it.
int ExitCodeOf(int waitStatus);

// A started program, ended (SIGKILL) and reaped when it goes out of scope if it still runs.
class ChildProcess {
  public:
    static constexpr int kStillRunning = -1;

    ChildProcess() = default;
    explicit ChildProcess(const ChildSetup &setup);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;

    bool Start(const ChildSetup &setup); // false when it could not be forked
    // As Start, and why the program could not be run (the exec's errno; 0 once it runs).
    bool Start(const ChildSetup &setup, int *execError);
    bool StartRunning(const std::function<int()> &body); // StartChildRunning's child; false when not forked
    pid_t pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    bool Signal(int number) const; // false when it has ended (and been reaped) already
    // Its exit code once it has ended, waiting up to timeoutMs (-1: as long as it takes); kStillRunning
    // when it still runs.
    int Wait(int timeoutMs = -1);
    bool Running() { return Wait(0) == kStillRunning; }
    // SIGTERM, then SIGKILL after graceMs; its exit code.
    int Stop(int graceMs = 5000);

  private:
    pid_t pid_ = -1;
    int exitCode_ = kStillRunning;
};

// A pipe for what a child writes: give writeEnd() to the child as a stream, then CloseWriteEnd(), so
// that the child's copy alone holds the pipe open and reading ends when the child closes it.
class ChildOutput {
  public:
    ChildOutput();
    ~ChildOutput();
    ChildOutput(const ChildOutput &) = delete;
    ChildOutput &operator=(const ChildOutput &) = delete;

    int writeEnd() const { return writeEnd_; }
    void CloseWriteEnd();
    // A line without its newline: what has come when the child closes its end or when no byte has
    // come for timeoutMs.
    std::string ReadLine(int timeoutMs = 10000);
    // Everything until the child closes its end, or what has come when no byte has for timeoutMs.
    std::string ReadAll(int timeoutMs = 10000);

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};
