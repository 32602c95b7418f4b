// zek640-log, the logger without a window, end to end: the real program as a process of its own
// in a temporary folder, the sensor on a pseudo-terminal (or the simulator). What its tests share:
// starting it and its peers, feeding the sensor, and reading back what it wrote.
#pragma once

#include "support/files.h"
#include "frames.h"
#include "sensor_pty.h"
#include "support/child_process.h"
#include "support/log_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

constexpr int kStillRunning = -1;

constexpr int kStartMs = 20000; // a process start, generous for a machine that runs many tests at once

// The log file's header, as the window has always written it.
constexpr const char *kLogHeader = kClassicLogHeader;

int ElapsedMs(std::chrono::steady_clock::time_point since);

// Polls done() until it holds or the time runs out; meanwhile() runs between polls (to play the sensor).
bool WaitFor(const std::function<bool()> &done, int timeoutMs, const std::function<void()> &meanwhile = {});

std::vector<std::string> SplitLines(const std::string &text);

bool Contains(const std::string &text, const std::string &part);

bool AnyLineHas(const std::vector<std::string> &lines, const std::string &part);

std::vector<std::string> With(std::vector<std::string> environment, const std::vector<std::string> &more);

// A program under test, started in a folder with its standard output and error going to files there.
class Program {
  public:
    // Standard output goes to a file of its own, or to stdoutFd (a pipe the test holds) when given.
    Program(const std::vector<std::string> &command, const std::string &folder,
            const std::vector<std::string> &environment = InheritedEnvironment(), int stdoutFd = -1) {
        static std::atomic<int> started{0};
        const std::string name = folder + "/run" + std::to_string(++started);
        stdoutPath_ = name + ".stdout";
        stderrPath_ = name + ".stderr";
        Start(command, folder, environment, stdoutFd);
    }

    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    void Signal(int number) const { process_.Signal(number); }

    bool Ended() { return process_.Started() && !process_.Running(); }

    // The exit code (128 + N after signal N), or kStillRunning when the program has not ended in
    // time; it is then killed.
    int WaitForExit(int timeoutMs) {
        if (!process_.Started())
            return kStillRunning;
        const int exitCode = process_.Wait(timeoutMs);
        if (exitCode == ChildProcess::kStillRunning) {
            process_.Signal(SIGKILL);
            process_.Wait();
        }
        return exitCode;
    }

    std::string Stdout() const { return ReadFileBytes(stdoutPath_); }
    std::vector<std::string> StdoutLines() const { return SplitLines(Stdout()); }
    std::vector<std::string> StderrLines() const { return SplitLines(ReadFileBytes(stderrPath_)); }
    std::string StderrText() const { return ReadFileBytes(stderrPath_); }

  private:
    void Start(const std::vector<std::string> &command, const std::string &folder,
               const std::vector<std::string> &environment, int stdoutFd) {
        const int out =
            stdoutFd >= 0 ? stdoutFd : ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ChildSetup setup;
        setup.command = command;
        setup.environment = environment;
        setup.inheritEnvironment = false;
        setup.folder = folder;
        setup.stdoutFd = out;
        setup.stderrFd = err;
        if (out >= 0 && err >= 0)
            process_.Start(setup);
        if (out >= 0 && out != stdoutFd)
            ::close(out);
        if (err >= 0)
            ::close(err);
        EXPECT_TRUE(process_.Started()) << "cannot start " << command[0];
    }

    ChildProcess process_;
    std::string stdoutPath_, stderrPath_;
};

std::unique_ptr<Program> StartLogger(const std::vector<std::string> &arguments, const std::string &folder,
                                     const std::vector<std::string> &environment = InheritedEnvironment(),
                                     int stdoutFd = -1);

// A pipe for the logger's standard output, whose reading end the test holds.
class OutputPipe {
  public:
    explicit OutputPipe(int bytes = 0) {
        EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        if (bytes > 0) {
            EXPECT_GE(fcntl(fds_[1], F_SETPIPE_SZ, bytes), bytes);
        }
    }
    ~OutputPipe() {
        CloseReader();
        CloseWriter();
    }
    OutputPipe(const OutputPipe &) = delete;
    OutputPipe &operator=(const OutputPipe &) = delete;
    int writer() const { return fds_[1]; }
    void CloseWriter() { Close(&fds_[1]); } // once the logger has its own copy
    void CloseReader() { Close(&fds_[0]); }
    // Reads up to the first line end, however long that takes.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (read(fds_[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

  private:
    static void Close(int *fd) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    int fds_[2] = {-1, -1};
};

// Plays frames on the sensor's line, one every 150 ms while a test waits.
class FrameFeed {
  public:
    FrameFeed(SensorPty &line, std::vector<std::string> frames) : line_(line), frames_(std::move(frames)) {}
    void operator()() {
        if (next_ >= frames_.size() || ElapsedMs(last_) < 150)
            return;
        line_.send(frames_[next_++]);
        last_ = std::chrono::steady_clock::now();
    }

  private:
    SensorPty &line_;
    std::vector<std::string> frames_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

std::vector<std::string> ValueFrames(const std::vector<double> &celsius);

// --- Reading what the logger wrote -------------------------------------------------------------

bool HasHeader(const std::string &path);

struct Record {
    long sample;
    double celsius;
    bool operator==(const Record &other) const {
        return sample == other.sample && std::fabs(celsius - other.celsius) < 0.01;
    }
};

std::ostream &operator<<(std::ostream &out, const Record &record);

// The records of a log file in the window's format; a header that is not the window's, a record
// whose columns are not the window's, or a file that ends in half a line fails the test.
std::vector<Record> LogRecords(const std::string &path);

std::vector<Record> Numbered(long first, const std::vector<double> &celsius);

// The readings on standard output in --format csv: sample number and value.
std::vector<Record> CsvReadings(const std::vector<std::string> &lines);

bool CsvHeaderShown(const Program &program);

std::vector<std::string> FilesIn(const std::string &folder, const std::string &suffix);

// Runs a shell command; its exit status, with standard output and error in *output.
int RunShell(const std::string &command, std::string *output);

bool ToolExists(const std::string &tool);

// A simulated sensor at a link, sending a frame every 0.3 s (after the script, when one is given).
std::unique_ptr<Program> StartSensorAt(const std::string &link, const std::string &folder,
                                       const std::string &script = "");
