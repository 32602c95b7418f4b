// Running the window program with its probe as a process of its own, for the tests that drive
// the real program from outside.
#pragma once

#include "support/child_process.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

constexpr int kReportFd = 3; // where the probe in the program under test writes
constexpr int kStillRunning = -1;

inline int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// A program under test with the window probe linked in, started as a process of its own on the
// offscreen platform in a folder of its own: its stdout and stderr go to folder/stderr.txt, the
// probe's reports come back through a pipe. Killed at the end if the test has not ended it.
class ProbedProgram {
  public:
    // `settings` (NAME=VALUE) take the place of the test's own variables of those names.
    ProbedProgram(const std::string &program, const std::vector<std::string> &arguments, const std::string &folder,
                  const std::string &pressButton = "", const std::vector<std::string> &settings = {})
        : stderrPath_(folder + "/stderr.txt") {
        std::vector<std::string> texts{program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "ZEK_PROBE_FD=" + std::to_string(kReportFd)};
        if (!pressButton.empty())
            environment.push_back("ZEK_PROBE_PRESS=" + pressButton);
        environment.insert(environment.end(), settings.begin(), settings.end());
        for (const std::string &variable : InheritedEnvironment())
            if (variable.rfind("ZEK_PROBE_", 0) != 0 && !Named(environment, variable.c_str()))
                environment.push_back(variable);
        Start(texts, environment, folder);
    }

    ~ProbedProgram() {
        if (reports_ >= 0)
            ::close(reports_);
    }

    ProbedProgram(const ProbedProgram &) = delete;
    ProbedProgram &operator=(const ProbedProgram &) = delete;

    pid_t pid() const { return program_.pid(); }

    // Waits for the probe's report that begins with `prefix`; `meanwhile` runs every few
    // milliseconds (to play the sensor). False when the time runs out or the program ends first.
    bool WaitForReport(const std::string &prefix, int timeoutMs, const std::function<void()> &meanwhile = {}) {
        const auto start = std::chrono::steady_clock::now();
        while (ElapsedMs(start) < timeoutMs) {
            if (TakeReportLine(prefix))
                return true;
            if (meanwhile)
                meanwhile();
            if (!ReadReports(50))
                return TakeReportLine(prefix);
        }
        return false;
    }

    // The exit code (128 + N after signal N), or kStillRunning when the program has not ended
    // in time; it is then killed.
    int WaitForExit(int timeoutMs) {
        if (!program_.Started())
            return kStillRunning;
        const int exitCode = program_.Wait(timeoutMs);
        if (exitCode == kStillRunning)
            return kStillRunning;
        while (ReadReports(0)) {
        }
        return exitCode;
    }

    // SIGTERM, and then as WaitForExit.
    int Terminate(int timeoutMs) {
        program_.Signal(SIGTERM);
        return WaitForExit(timeoutMs);
    }

    // Every report the program has made, once it has ended.
    const std::vector<std::string> &reports() const { return lines_; }
    std::vector<std::string> StderrLines() const {
        std::vector<std::string> lines;
        const std::string text = ReadFileBytes(stderrPath_);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

  private:
    static bool Named(const std::vector<std::string> &environment, const char *variable) {
        const char *equals = std::strchr(variable, '=');
        const size_t length = equals ? static_cast<size_t>(equals - variable) + 1 : std::strlen(variable);
        for (const std::string &given : environment)
            if (given.compare(0, length, variable, length) == 0)
                return true;
        return false;
    }

    void Start(const std::vector<std::string> &texts, const std::vector<std::string> &environment,
               const std::string &folder) {
        int channel[2];
        ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
        const int errorFile = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(errorFile, 0);
        ChildSetup setup;
        setup.command = texts;
        setup.environment = environment;
        setup.inheritEnvironment = false;
        setup.folder = folder;
        setup.stdoutFd = setup.stderrFd = errorFile;
        setup.passedFds = {{kReportFd, channel[1]}};
        program_.Start(setup);
        ::close(errorFile);
        ::close(channel[1]);
        reports_ = channel[0];
        ASSERT_TRUE(program_.Started());
    }

    // Reads what has arrived within the time; false once the program has closed its end.
    bool ReadReports(int timeoutMs) {
        pollfd ready{reports_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0)
            return true;
        char bytes[512];
        const ssize_t got = read(reports_, bytes, sizeof bytes);
        if (got <= 0)
            return false;
        pending_.append(bytes, static_cast<size_t>(got));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return true;
    }

    bool TakeReportLine(const std::string &prefix) {
        for (; seen_ < lines_.size(); ++seen_)
            if (lines_[seen_].rfind(prefix, 0) == 0) {
                ++seen_;
                return true;
            }
        return false;
    }

    ChildProcess program_;
    int reports_ = -1;
    std::string stderrPath_;
    std::string pending_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};
