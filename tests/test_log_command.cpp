// zek640-log, the logger without a window, end to end: the real program as a process of its own
// in a temporary folder, the sensor on a pseudo-terminal (or the simulator), its exit codes, its
// standard output and standard error, its log file, the signals it takes and its service unit.
#include "frames.h"
#include "support/mqtt_broker.h"
#include "platform/core/engine_core.h"
#include "sensor_pty.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <locale.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace {

constexpr int kStillRunning = -1;
constexpr int kStartMs = 20000; // a process start, generous for a machine that runs many tests at once

// The log file's header, as the window has always written it: CR LF line ends, 0xB0 for the degree.
const char kLogHeader[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                          "C;\r\n\r\n";

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Polls done() until it holds or the time runs out; meanwhile() runs between polls (to play the sensor).
bool WaitFor(const std::function<bool()> &done, int timeoutMs, const std::function<void()> &meanwhile = {}) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (ElapsedMs(start) > timeoutMs)
            return false;
        if (meanwhile)
            meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool AnyLineHas(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) { return Contains(line, part); });
}

std::vector<std::string> InheritedEnvironment() {
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    return environment;
}

std::vector<std::string> With(std::vector<std::string> environment, const std::vector<std::string> &more) {
    for (const std::string &variable : more) {
        const std::string name = variable.substr(0, variable.find('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string &old) { return old.rfind(name, 0) == 0; }),
                          environment.end());
        environment.push_back(variable);
    }
    return environment;
}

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

    ~Program() {
        if (pid_ > 0 && exitCode_ == kStillRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    void Signal(int number) const {
        if (pid_ > 0)
            kill(pid_, number);
    }

    bool Ended() {
        Reap(false);
        return exitCode_ != kStillRunning;
    }

    // The exit code (128 + N after signal N), or kStillRunning when the program has not ended in
    // time; it is then killed.
    int WaitForExit(int timeoutMs) {
        if (pid_ <= 0)
            return kStillRunning;
        if (!WaitFor([this] { return Ended(); }, timeoutMs)) {
            kill(pid_, SIGKILL);
            Reap(true);
            return kStillRunning;
        }
        return exitCode_;
    }

    std::string Stdout() const { return ReadFileBytes(stdoutPath_); }
    std::vector<std::string> StdoutLines() const { return SplitLines(Stdout()); }
    std::vector<std::string> StderrLines() const { return SplitLines(ReadFileBytes(stderrPath_)); }
    std::string StderrText() const { return ReadFileBytes(stderrPath_); }

  private:
    void Start(const std::vector<std::string> &command, const std::string &folder,
               const std::vector<std::string> &environment, int stdoutFd) {
        std::vector<char *> argv, envp;
        for (const std::string &text : command)
            argv.push_back(const_cast<char *>(text.c_str()));
        argv.push_back(nullptr);
        for (const std::string &variable : environment)
            envp.push_back(const_cast<char *>(variable.c_str()));
        envp.push_back(nullptr);
        // Above the three standard descriptors: a test run with stdin closed must not get its 0.
        const int out = stdoutFd >= 0 ? ::fcntl(stdoutFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)
                                      : ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = out >= 0 && err >= 0 && in >= 0 ? fork() : -1;
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec. The signals start from their
            // defaults, whatever this test program set; no descriptor of another test goes along.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
                sigaction(number, &byDefault, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(folder.c_str()) != 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
                dup2(err, STDERR_FILENO) < 0)
                _exit(126);
            closefrom(STDERR_FILENO + 1);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        for (int fd : {out, err, in})
            if (fd >= 0)
                ::close(fd);
        EXPECT_GT(pid_, 0) << "cannot start " << command[0];
    }

    void Reap(bool block) {
        if (pid_ <= 0 || exitCode_ != kStillRunning)
            return;
        int status = 0;
        if (waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_)
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int exitCode_ = kStillRunning;
    std::string stdoutPath_, stderrPath_;
};

std::unique_ptr<Program> StartLogger(const std::vector<std::string> &arguments, const std::string &folder,
                                     const std::vector<std::string> &environment = InheritedEnvironment(),
                                     int stdoutFd = -1) {
    std::vector<std::string> command{LOG_COMMAND_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<Program>(command, folder, environment, stdoutFd);
}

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

std::vector<std::string> ValueFrames(const std::vector<double> &celsius) {
    std::vector<std::string> frames;
    for (double value : celsius)
        frames.push_back(ValueFrame(value));
    return frames;
}

// --- Reading what the logger wrote -------------------------------------------------------------

bool HasHeader(const std::string &path) { return ReadFileBytes(path).rfind(kLogHeader, 0) == 0; }

struct Record {
    long sample;
    double celsius;
    bool operator==(const Record &other) const {
        return sample == other.sample && std::fabs(celsius - other.celsius) < 0.01;
    }
};

std::ostream &operator<<(std::ostream &out, const Record &record) {
    return out << "{" << record.sample << ", " << record.celsius << "}";
}

// The records of a log file in the window's format; a header that is not the window's, a record
// whose columns are not the window's, or a file that ends in half a line fails the test.
std::vector<Record> LogRecords(const std::string &path) {
    const std::string bytes = ReadFileBytes(path);
    std::vector<Record> records;
    if (bytes.rfind(kLogHeader, 0) != 0) {
        ADD_FAILURE() << path << " does not begin with the header";
        return records;
    }
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
        ADD_FAILURE() << path << " ends in half a record";
    static const std::regex column("([^;]+); ([ 0-9]{18}[0-9]); ([ .0-9-]{6}[0-9]);");
    for (size_t at = std::strlen(kLogHeader); at < bytes.size();) {
        const size_t end = std::min(bytes.find("\r\n", at), bytes.size());
        const std::string line = bytes.substr(at, end - at);
        std::smatch fields;
        if (std::regex_match(line, fields, column))
            records.push_back({std::stol(fields[2]), std::stod(fields[3])});
        else
            ADD_FAILURE() << path << ": not a record: \"" << line << "\"";
        at = end + 2;
    }
    return records;
}

std::vector<Record> Numbered(long first, const std::vector<double> &celsius) {
    std::vector<Record> records;
    for (double value : celsius)
        records.push_back({first++, value});
    return records;
}

// The log with the date of each record replaced by its length: what is left is the same for
// the same frames, whichever program logged them and whenever.
std::string MaskDates(const std::string &bytes) {
    std::string masked = bytes.substr(0, std::min(bytes.size(), std::strlen(kLogHeader)));
    for (size_t at = masked.size(); at < bytes.size();) {
        const size_t end = std::min(bytes.find("\r\n", at), bytes.size());
        const std::string line = bytes.substr(at, end - at);
        const size_t date = line.find(';');
        masked += (date == std::string::npos ? line : "<date of " + std::to_string(date) + ">" + line.substr(date)) +
                  (end < bytes.size() ? "\r\n" : "");
        at = end + 2;
    }
    return masked;
}

// The readings on standard output in --format csv: sample number and value.
std::vector<Record> CsvReadings(const std::vector<std::string> &lines) {
    std::vector<Record> readings;
    static const std::regex reading(R"([^,]+,(\d+),(-?\d+\.\d),,,)");
    for (const std::string &line : lines) {
        std::smatch fields;
        if (std::regex_match(line, fields, reading))
            readings.push_back({std::stol(fields[1]), std::stod(fields[2])});
    }
    return readings;
}

bool CsvHeaderShown(const Program &program) {
    const std::vector<std::string> lines = program.StdoutLines();
    return !lines.empty() && lines[0] == "time,sample,celsius,error,text,event";
}

std::vector<std::string> FilesIn(const std::string &folder, const std::string &suffix) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a shell command; its exit status, with standard output and error in *output.
int RunShell(const std::string &command, std::string *output) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output->append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ToolExists(const std::string &tool) {
    std::string ignored;
    return RunShell("command -v " + tool, &ignored) == 0;
}

// Every line on standard error is one whole message of the logger's own.
void ExpectOwnMessages(const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("zek640-log: ", 0), 0u) << line;
}

// --- The log file and the window ---------------------------------------------------------------

// The window, driven by its probe: Start pressed as soon as it shows, logging to temp_log.txt.
TEST(LogCommandLog, SameFramesGiveTheWindowsLogByteForByteDatesAside) {
    const std::vector<std::string> frames{" 23.5\r\n", "-12.3\r\n", "Err 3\r\n", "  100\r\n",
                                          "#x\r\n",    "  2.5\r\n", "  0.0\r\n"};
    const std::vector<Record> expected = Numbered(0, {23.5, -12.3, 100.0, 2.5, 0.0});

    TempFolder windowFolder;
    const std::string windowLog = windowFolder.path("temp_log.txt");
    {
        SensorPty sensor;
        Program window({WINDOW_PROBE_PATH, "--com1=" + sensor.path()}, windowFolder.path(),
                       With(InheritedEnvironment(), {"QT_QPA_PLATFORM=offscreen", "ZEK_PROBE_PRESS=BTN_START"}));
        ASSERT_TRUE(WaitFor([&] { return HasHeader(windowLog); }, kStartMs)) << window.StderrText();
        FrameFeed feed(sensor, frames);
        ASSERT_TRUE(WaitFor([&] { return RecordCount(windowLog) == static_cast<int>(expected.size()); }, 20000, feed));
        window.Signal(SIGTERM);
        EXPECT_EQ(window.WaitForExit(15000), 0);
    }

    TempFolder folder;
    const std::string log = folder.path("log.txt");
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--count", "5"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    FrameFeed feed(sensor, frames);
    WaitFor([&] { return logger->Ended(); }, 20000, feed);
    EXPECT_EQ(logger->WaitForExit(1000), 0) << logger->StderrText();

    EXPECT_EQ(LogRecords(windowLog), expected);
    EXPECT_EQ(LogRecords(log), expected);
    EXPECT_EQ(MaskDates(ReadFileBytes(log)), MaskDates(ReadFileBytes(windowLog)));
}

// A text log written under de_DE (its dates the locale's %c, in Latin-1) is read back by
// zek640_logger --plot under the same locale, as the window reads it.
TEST(LogCommandLog, WrittenUnderAGermanLocaleIsReadBackByPlot) {
    const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (!german)
        GTEST_SKIP() << "the de_DE locale is not installed (scripts/setup makes it)";
    freelocale(german);
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    const std::vector<std::string> environment = With(InheritedEnvironment(), {"LC_ALL=de_DE.UTF-8"});
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--count", "3"}, folder.path(), environment);
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    sensor.send(ValueFrame(1.5) + ValueFrame(-2.0) + ValueFrame(3.0));
    ASSERT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();

    Program plot({LOGGER_PATH, "--plot", log, "--output", folder.path("back.csv")}, folder.path(), environment);
    ASSERT_EQ(plot.WaitForExit(20000), 0) << plot.StderrText();
    EXPECT_EQ(plot.StderrText(), "");
    std::vector<std::string> celsius;
    std::istringstream rows(ReadFileBytes(folder.path("back.csv")));
    for (std::string row; std::getline(rows, row);)
        celsius.push_back(row.substr(row.find(',') + 1));
    EXPECT_EQ(celsius, (std::vector<std::string>{"celsius", "1.5", "-2.0", "3.0"}));
}

TEST(LogCommandLog, NameHasItsTimeFieldsFilledInAtStart) {
    TempFolder folder;
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "bench-%Y.txt", "--count", "1"}, folder.path());
    char year[8];
    const std::time_t now = std::time(nullptr);
    std::strftime(year, sizeof year, "%Y", std::localtime(&now));
    const std::string log = folder.path("bench-" + std::string(year) + ".txt");
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    FrameFeed feed(sensor, {ValueFrame(19.5)});
    WaitFor([&] { return logger->Ended(); }, 20000, feed);
    EXPECT_EQ(logger->WaitForExit(1000), 0);
    EXPECT_EQ(LogRecords(log), Numbered(0, {19.5}));
}

// A name longer than a path may be is refused before anything starts, never cut to the bytes that
// fit: "...cut.txt-%Y.csv" cut at 4095 bytes would be a classic log "cut.txt-". A name of 4095 bytes
// is taken. The names are relative to the logger's folder, in folders deep enough to reach the limit.
TEST(LogCommandLog, NameLongerThanAPathMayBeIsAUsageErrorNotCut) {
    TempFolder folder;
    std::string deep;
    while (deep.size() < 3900) {
        deep += (deep.empty() ? "" : "/") + std::string(100, 'd');
        ASSERT_EQ(mkdir(folder.path(deep).c_str(), 0700), 0);
    }
    const size_t room = 4095 - deep.size() - 1; // the longest file name in it
    char year[8];
    const std::time_t now = std::time(nullptr);
    std::strftime(year, sizeof year, "%Y", std::localtime(&now));
    ASSERT_EQ(std::strlen(year), 4u);
    SensorPty sensor;
    const struct {
        const char *name;
        std::string log;
        int exitCode;
        std::string written; // the name in the deep folder, where the log is taken
    } cases[] = {
        {"cut after the time fields", deep + "/" + std::string(room - 8, 'c') + "cut.txt-%Y.csv", 2, ""},
        {"no time fields", deep + "/" + std::string(room - 3, 'x') + ".txt", 2, ""},
        {"fits exactly", deep + "/" + std::string(room - 9, 'f') + "-%Y.csv", 0,
         std::string(room - 9, 'f') + "-" + year + ".csv"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", sensor.path(), "--log", c.log, "--duration", "1"}, folder.path());
        EXPECT_EQ(logger->WaitForExit(kStartMs), c.exitCode) << logger->StderrText().substr(0, 1000);
        const std::vector<std::string> logs = FilesIn(folder.path(deep), "-");
        std::vector<std::string> written = FilesIn(folder.path(deep), ".csv");
        for (const std::string &text : FilesIn(folder.path(deep), ".txt"))
            written.push_back(text);
        EXPECT_EQ(logs, std::vector<std::string>{}) << "no log under a cut name";
        EXPECT_EQ(written, c.written.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.written});
        if (c.exitCode == 2) {
            const std::vector<std::string> lines = logger->StderrLines();
            ASSERT_EQ(lines.size(), 1u) << logger->StderrText().substr(0, 1000);
            EXPECT_TRUE(Contains(lines[0], "longer than the 4095 bytes a path may have")) << lines[0];
            EXPECT_TRUE(Contains(lines[0], PathForMessage(c.log))) << lines[0];
        }
    }
}

// An existing log holds somebody's readings: it is continued or replaced only when asked.
TEST(LogCommandLog, ExistingOneIsRefusedUnlessAppendOrOverwriteIsGiven) {
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    SensorPty sensor;
    // One run of the logger: waits until it has opened the port and its log, plays the frames.
    const auto run = [&](const std::vector<std::string> &more, const std::vector<double> &celsius) {
        std::vector<std::string> arguments{"--device", sensor.path(), "--format",
                                           "csv",      "--count",     std::to_string(celsius.size())};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const std::unique_ptr<Program> logger = StartLogger(arguments, folder.path());
        EXPECT_TRUE(WaitFor([&] { return CsvHeaderShown(*logger) || logger->Ended(); }, kStartMs));
        FrameFeed feed(sensor, ValueFrames(celsius));
        WaitFor([&] { return logger->Ended(); }, 20000, feed);
        EXPECT_EQ(logger->WaitForExit(1000), 0) << logger->StderrText();
        return CsvReadings(logger->StdoutLines());
    };

    run({"--log", "log.txt"}, {1.0, 2.0});
    const std::string firstRun = ReadFileBytes(log);
    ASSERT_EQ(LogRecords(log), Numbered(0, {1.0, 2.0}));

    {
        const std::unique_ptr<Program> refused =
            StartLogger({"--device", sensor.path(), "--log", "log.txt"}, folder.path());
        EXPECT_EQ(refused->WaitForExit(kStartMs), 5);
        const std::vector<std::string> message = refused->StderrLines();
        ASSERT_EQ(message.size(), 1u) << refused->StderrText();
        EXPECT_TRUE(Contains(message[0], "log.txt") && Contains(message[0], "--append") &&
                    Contains(message[0], "--overwrite"))
            << message[0];
        EXPECT_EQ(ReadFileBytes(log), firstRun) << "a refused log is left as it was";
    }

    EXPECT_EQ(run({"--log", "log.txt", "--append"}, {3.0, 4.0}), Numbered(2, {3.0, 4.0}))
        << "standard output numbers the samples as the log does";
    EXPECT_EQ(LogRecords(log), Numbered(0, {1.0, 2.0, 3.0, 4.0}));

    run({"--log", "log.txt", "--overwrite"}, {5.0});
    EXPECT_EQ(LogRecords(log), Numbered(0, {5.0}));

    std::ofstream(folder.path("empty.txt")).close();
    run({"--log", "empty.txt"}, {6.0});
    EXPECT_EQ(LogRecords(folder.path("empty.txt")), Numbered(0, {6.0})) << "an empty file holds no log to keep";
}

// --append continues only a log of ours: a file that does not begin with the log's header (a CSV
// file, a torn header) is refused as any existing file is without --append; --overwrite replaces it.
TEST(LogCommandLog, ForeignFileIsNeverAppendedTo) {
    TempFolder folder;
    SensorPty sensor;
    const std::string log = folder.path("log.txt");
    for (const std::string &foreign : {std::string("time,value\n2026-12-18,23.5\n"), std::string(kLogHeader, 30)}) {
        std::ofstream(log, std::ios::binary) << foreign;
        const std::unique_ptr<Program> refused =
            StartLogger({"--device", sensor.path(), "--log", "log.txt", "--append"}, folder.path());
        EXPECT_EQ(refused->WaitForExit(kStartMs), 5);
        const std::vector<std::string> said = refused->StderrLines();
        ASSERT_EQ(said.size(), 1u) << refused->StderrText();
        EXPECT_TRUE(Contains(said[0], "is not a log of this program") && Contains(said[0], "--overwrite")) << said[0];
        EXPECT_EQ(ReadFileBytes(log), foreign);
    }
    const std::unique_ptr<Program> replacing =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--overwrite", "--count", "1"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << replacing->StderrText();
    FrameFeed feed(sensor, ValueFrames({7.0}));
    WaitFor([&] { return replacing->Ended(); }, 20000, feed);
    EXPECT_EQ(replacing->WaitForExit(1000), 0);
    EXPECT_EQ(LogRecords(log), Numbered(0, {7.0}));
}

// --- Standard output ---------------------------------------------------------------------------

struct OutputFormat {
    const char *name;
    std::vector<std::string> lines; // with each timestamp written as TS
};

const std::string kCelsius = "\u00B0C"; // in UTF-8, as terminals and journald take it

void PrintTo(const OutputFormat &format, std::ostream *out) { *out << format.name; }

class LogCommandOutput : public ::testing::TestWithParam<OutputFormat> {};

// Lines must show up while the logger runs: a collector that tails the output waits for no exit.
TEST_P(LogCommandOutput, EachReadingAndSensorErrorIsOneLineAtOnce) {
    TempFolder folder;
    SensorPty sensor;
    // A zone 5 h 45 min ahead of UTC: a local time passed off as UTC shows.
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--format", GetParam().name}, folder.path(),
                    With(InheritedEnvironment(), {"TZ=ZEK-05:45"}));
    ASSERT_TRUE(WaitFor([&] { return HasHeader(folder.path("log.txt")); }, kStartMs)) << logger->StderrText();
    const std::time_t before = std::time(nullptr);
    FrameFeed feed(sensor, {" 21.5\r\n", "Err 1\r\n", " -3.0\r\n", "Err 9\r\n"});
    const size_t wanted = GetParam().lines.size();
    ASSERT_TRUE(WaitFor([&] { return logger->StdoutLines().size() >= wanted; }, 20000, feed)) << logger->Stdout();
    const std::time_t after = std::time(nullptr);
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);

    std::vector<std::string> lines = logger->StdoutLines();
    static const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (std::string &line : lines) {
        std::smatch found;
        if (!std::regex_search(line, found, timestamp))
            continue;
        std::tm utc{};
        ASSERT_NE(strptime(found.str().c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr);
        const std::time_t at = timegm(&utc);
        EXPECT_TRUE(at >= before - 2 && at <= after + 2) << found.str() << " is not the time of the reading in UTC";
        line = found.prefix().str() + "TS" + found.suffix().str();
    }
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(LogRecords(folder.path("log.txt")), Numbered(0, {21.5, -3.0}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LogCommandOutput,
    ::testing::Values(
        OutputFormat{"text",
                     {"TS  0  21.5 " + kCelsius, "TS  sensor error 1: There was a short-circuit in the sensor detected",
                      "TS  1  -3.0 " + kCelsius, "TS  sensor error 5: undefined error!"}},
        OutputFormat{"csv",
                     {"time,sample,celsius,error,text,event", "TS,0,21.5,,,",
                      "TS,,,1,\"There was a short-circuit in the sensor detected\",", "TS,1,-3.0,,,",
                      "TS,,,5,\"undefined error!\","}},
        OutputFormat{"jsonl",
                     {R"({"time":"TS","sample":0,"celsius":21.5})",
                      R"({"time":"TS","error":1,"text":"There was a short-circuit in the sensor detected","code":"1"})",
                      R"({"time":"TS","sample":1,"celsius":-3.0})",
                      R"({"time":"TS","error":5,"text":"undefined error!","code":"9"})"}}),
    [](const ::testing::TestParamInfo<OutputFormat> &format) { return std::string(format.param.name); });

TEST(LogCommandJsonLines, ParseAsJson) {
    if (!ToolExists("python3"))
        GTEST_SKIP() << "python3 is not installed; EachReadingAndSensorErrorIsOneLineAtOnce checks the lines' form";
    TempFolder folder;
    SensorPty sensor;
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.txt", "--format", "jsonl", "--count", "3"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(folder.path("log.txt")); }, kStartMs)) << logger->StderrText();
    FrameFeed feed(sensor, {" 21.5\r\n", "Err 4\r\n", "-99.9\r\n", "Err 2\r\n", "  999\r\n"});
    WaitFor([&] { return logger->Ended(); }, 20000, feed);
    EXPECT_EQ(logger->WaitForExit(1000), 0);
    std::ofstream(folder.path("stdout.jsonl")) << logger->Stdout();
    std::string output;
    EXPECT_EQ(RunShell("python3 -c 'import json,sys; print(sum(1 for l in sys.stdin if json.loads(l)))' < " +
                           folder.path("stdout.jsonl"),
                       &output),
              0)
        << output;
    EXPECT_EQ(output, "5\n");
}

// Reads CSV and JSON-lines logs back as the lab's tools do: Python's csv and json, and pandas with
// its times parsed, zoned in UTC. One line per file: its name, its readings' sample numbers, its
// sensor errors and its events.
const char kReadBack[] = R"(import csv, json, sys
import pandas
for path in sys.argv[1:]:
    if '.csv' in path:
        with open(path, newline='', encoding='utf-8') as f:
            rows = list(csv.DictReader(f))
        assert list(rows[0].keys()) == ['time', 'sample', 'celsius', 'error', 'text', 'event'], rows[0]
        frame = pandas.read_csv(path, parse_dates=['time'])
    else:
        with open(path, encoding='utf-8') as f:
            rows = [json.loads(line) for line in f]
        frame = pandas.read_json(path, lines=True, convert_dates=['time'], dtype={'sample': 'Int64'})
        frame = frame.reindex(columns=['time', 'sample', 'celsius', 'error', 'text', 'event'])
    assert str(frame['time'].dt.tz) == 'UTC', frame['time'].dtype
    assert frame['time'].is_monotonic_increasing and frame['time'].is_unique
    readings = frame[frame['celsius'].notna()]
    samples = ' '.join(str(int(s)) for s in readings['sample'])
    errors = ' '.join(str(int(e)) for e in frame['error'].dropna())
    events = ' '.join(frame['event'].dropna())
    assert len(rows) == len(frame)
    print(path.split('/')[-1] + ': samples ' + samples + '; errors ' + errors + '; events ' + events)
)";

// A CSV and a JSON-lines log, appended to and rotated: each read by csv, json and pandas with the
// header line once per file, the numbering going on across the append, the times zoned.
TEST(LogCommandLog, CsvAndJsonLinesLogsReadBackWithPandasAfterAppendAndRotation) {
    for (const std::string name : {"log.csv", "log.jsonl"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        const std::string log = folder.path(name);
        const std::string rotated = log + ".1";
        SensorPty sensor;
        {
            const std::unique_ptr<Program> first =
                StartLogger({"--device", sensor.path(), "--log", name, "--count", "2"}, folder.path());
            ASSERT_TRUE(WaitFor([&] { return Contains(ReadFileBytes(log), "start"); }, kStartMs))
                << first->StderrText();
            FrameFeed feed(sensor, {ValueFrame(21.5), ErrorFrame('2'), ValueFrame(-3.0)});
            WaitFor([&] { return first->Ended(); }, 20000, feed);
            EXPECT_EQ(first->WaitForExit(1000), 0) << first->StderrText();
        }
        const std::unique_ptr<Program> second =
            StartLogger({"--device", sensor.path(), "--log", name, "--append", "--count", "2"}, folder.path());
        const auto rows = [](const std::string &path) { return SplitLines(ReadFileBytes(path)).size(); };
        const size_t before = rows(log);
        ASSERT_TRUE(WaitFor([&] { return rows(log) == before + 1; }, kStartMs)) << second->StderrText();
        FrameFeed one(sensor, {ValueFrame(22.0)});
        ASSERT_TRUE(WaitFor([&] { return rows(log) == before + 2; }, 20000, one));
        ASSERT_EQ(rename(log.c_str(), rotated.c_str()), 0);
        second->Signal(SIGHUP);
        ASSERT_TRUE(WaitFor([&] { return access(log.c_str(), F_OK) == 0; }, 15000)) << second->StderrText();
        FrameFeed another(sensor, {ValueFrame(23.0)});
        WaitFor([&] { return second->Ended(); }, 20000, another);
        EXPECT_EQ(second->WaitForExit(1000), 0) << second->StderrText();

        const std::string script = folder.path("read_back.py");
        std::ofstream(script) << kReadBack;
        std::string output;
        // Debian's own Python, which python3-pandas is for; a python3 first on the PATH (pyenv) may lack it.
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        EXPECT_EQ(RunShell(python + " " + script + " " + rotated + " " + log, &output), 0) << output;
        EXPECT_EQ(output, name + ".1: samples 0 1 2; errors 2; events start stop start\n" + name +
                              ": samples 0; errors ; events stop\n");
    }
}

// Codes without a text of their own all stand at index 5 of the error texts: the row of a JSON-lines
// log keeps the byte the sensor sent beside it, escaped, so that each row stays JSON whatever it was.
TEST(LogCommandLog, SensorErrorRowsOfJsonLinesKeepTheSensorsOwnCode) {
    TempFolder folder;
    SensorPty sensor;
    const std::string log = folder.path("log.jsonl");
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.jsonl", "--count", "1"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFileBytes(log), "\"start\""); }, kStartMs)) << logger->StderrText();
    sensor.send("Err 9\r\nErr 0\r\nErrXX\r\nErr \"\r\nErr \xB0\r\nErr 3\r\n" + ValueFrame(21.5));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    std::vector<std::string> errors;
    for (const std::string &row : SplitLines(ReadFileBytes(log)))
        if (Contains(row, "\"error\":"))
            errors.push_back(std::regex_replace(row, std::regex(R"("time":"[^"]*")"), R"("time":"T")"));
    const std::string undefined = R"({"time":"T","error":5,"text":"undefined error!","code":)";
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  undefined + R"("9"})", undefined + R"("0"})", undefined + R"("X"})", undefined + R"("\""})",
                  undefined + R"("\u00b0"})",
                  R"({"time":"T","error":3,"text":"The data from the temperature sensor is corrupt","code":"3"})"}));
    if (!ToolExists("python3"))
        return;
    std::string codes;
    const std::string readCodes = "import json, sys; print(ascii([json.loads(l).get('code') for l in sys.stdin]))";
    EXPECT_EQ(RunShell("python3 -c \"" + readCodes + "\" < " + log, &codes), 0) << codes;
    EXPECT_EQ(codes, "[None, '9', '0', 'X', '\"', '\\xb0', '3', None, None]\n");
}

// --append on a log whose last row was cut short (a power cut while it was written): the torn row is
// cut off and said on stderr with its bytes, so that no reading is made up of what is left of it; a
// whole row that lost only its line end is ended and kept. pandas and the record reader then read
// every log back, the numbering going on.
TEST(LogCommandLog, TornLastRowIsCutOffAndSaidBeforeAppending) {
    const std::string classic = std::string(kLogHeader) +
                                "Fri Dec 18 14:02:11 2026;                   0;    21.0;\r\n" +
                                "Fri Dec 18 14:02:12 2026;                   1;    21.5;\r\n";
    const std::string csv = "time,sample,celsius,error,text,event\n2026-12-19T01:04:59.212Z,0,21.0,,,\n"
                            "2026-12-19T01:05:00.212Z,1,21.5,,,\n";
    const std::string json = R"({"time":"2026-12-19T01:04:59.212Z","sample":0,"celsius":21.0})"
                             "\n"
                             R"({"time":"2026-12-19T01:05:00.212Z","sample":1,"celsius":21.5})"
                             "\n";
    const struct {
        const char *name;
        std::string before; // the file up to its last line end
        std::string end;    // what follows it
        bool kept;
    } cases[] = {
        {"cut.txt", classic, "Fri Dec 18 14:02:13 2026;                   2;    2", false},
        {"kept.txt", classic, "Fri Dec 18 14:02:13 2026;                   2;    23.5;", true},
        {"cut.csv", csv, "2026-12-19T01:05:01.212Z,2,2", false},
        {"kept.csv", csv, "2026-12-19T01:05:01.212Z,2,23.5,,,", true},
        {"cut.jsonl", json, R"({"time":"2026-12-19T01:05:01.212Z","sample":2,"celsius":2)", false},
        {"kept.jsonl", json, R"({"time":"2026-12-19T01:05:01.212Z","sample":2,"celsius":23.5})", true},
    };
    TempFolder folder;
    SensorPty sensor;
    std::string paths;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = folder.path(c.name);
        std::ofstream(log, std::ios::binary) << c.before + c.end;
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", sensor.path(), "--log", c.name, "--append", "--count", "1"}, folder.path());
        ASSERT_TRUE(WaitFor(
            [&] { return ReadFileBytes(log).size() != c.before.size() + c.end.size() || logger->Ended(); }, kStartMs));
        FrameFeed feed(sensor, ValueFrames({7.0}));
        WaitFor([&] { return logger->Ended(); }, 20000, feed);
        EXPECT_EQ(logger->WaitForExit(1000), 0) << logger->StderrText();
        const std::vector<std::string> said = logger->StderrLines();
        if (c.kept) {
            EXPECT_TRUE(said.empty()) << logger->StderrText();
        } else {
            ASSERT_EQ(said.size(), 1u) << logger->StderrText();
            EXPECT_EQ(said[0], "zek640-log: " + std::string(c.name) + " ended in a row cut short; its " +
                                   std::to_string(c.end.size()) + " bytes were cut off before appending: \"" + c.end +
                                   "\"");
        }
        const std::string lineEnd = Contains(c.name, ".txt") ? "\r\n" : "\n";
        const std::string kept = c.before + (c.kept ? c.end + lineEnd : "");
        EXPECT_EQ(ReadFileBytes(log).rfind(kept, 0), 0u) << ReadFileBytes(log);
        if (Contains(c.name, ".txt"))
            EXPECT_EQ(LogRecords(log), Numbered(0, c.kept ? std::vector<double>{21.0, 21.5, 23.5, 7.0}
                                                          : std::vector<double>{21.0, 21.5, 7.0}));
        else
            paths += " " + log;
    }

    const std::string script = folder.path("read_back.py");
    std::ofstream(script) << kReadBack;
    std::string output;
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    EXPECT_EQ(RunShell(python + " " + script + paths, &output), 0) << output;
    EXPECT_EQ(output, "cut.csv: samples 0 1 2; errors ; events start stop\n"
                      "kept.csv: samples 0 1 2 3; errors ; events start stop\n"
                      "cut.jsonl: samples 0 1 2; errors ; events start stop\n"
                      "kept.jsonl: samples 0 1 2 3; errors ; events start stop\n");
}

// SIGHUP after a rotation appends to the file that now has the log's name: a row cut short there is
// cut off and said too. A SIGHUP that finds the open file under its name cuts nothing and says nothing.
TEST(LogCommandLog, TornLastRowOfTheFileReopenedBySighupIsCutOffAndSaid) {
    TempFolder folder;
    SensorPty sensor;
    const std::string log = folder.path("log.csv");
    const std::string start = "time,sample,celsius,error,text,event\n2026-12-19T01:04:59.212Z,0,21.0,,,\n";
    const std::string torn = "2026-12-19T01:05:00.212Z,1,2";
    const std::string cut = "log.csv ended in a row cut short; its " + std::to_string(torn.size()) +
                            " bytes were cut off before appending: \"" + torn + "\"";
    std::ofstream(log, std::ios::binary) << start + torn;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.csv", "--append", "--count", "1"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return logger->StderrLines().size() == 1 || logger->Ended(); }, kStartMs));
    EXPECT_EQ(logger->StderrLines()[0], "zek640-log: " + cut);
    logger->Signal(SIGHUP);

    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    // The new file comes whole under the log's name, whenever the logger takes the first SIGHUP.
    std::ofstream(log + ".new", std::ios::binary) << start + torn;
    ASSERT_EQ(rename((log + ".new").c_str(), log.c_str()), 0);
    logger->Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return logger->StderrLines().size() >= 2 || logger->Ended(); }, 15000));
    FrameFeed feed(sensor, ValueFrames({7.0}));
    WaitFor([&] { return logger->Ended(); }, 20000, feed);
    EXPECT_EQ(logger->WaitForExit(1000), 0) << logger->StderrText();
    EXPECT_EQ(logger->StderrLines(), (std::vector<std::string>{"zek640-log: " + cut, "zek640-log: SIGHUP: " + cut}));
    const std::string reopened = ReadFileBytes(log);
    EXPECT_EQ(reopened.rfind(start, 0), 0u) << reopened;
    EXPECT_EQ(reopened.find(torn), std::string::npos) << reopened;
    EXPECT_NE(reopened.find(",1,7.0,,,\n"), std::string::npos) << reopened;
}

// More bytes after the last line end than a row of the log has are no torn row of ours: the file is
// refused as a foreign one, and left as it was to the byte.
TEST(LogCommandLog, FileThatEndsInMoreThanARowIsRefused) {
    TempFolder folder;
    SensorPty sensor;
    const std::string more(400, 'x');
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"log.txt", std::string(kLogHeader) + "Fri Dec 18 14:02:11 2026;                   0;    21.0;\r\n" + more},
        {"log.csv", "time,sample,celsius,error,text,event\n2026-12-19T01:04:59.212Z,0,21.0,,,\n" + more},
        {"log.jsonl", R"({"time":"2026-12-19T01:04:59.212Z","sample":0,"celsius":21.0})"
                      "\n" +
                          more},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = folder.path(c.name);
        std::ofstream(log, std::ios::binary) << c.file;
        const std::unique_ptr<Program> refused =
            StartLogger({"--device", sensor.path(), "--log", c.name, "--append"}, folder.path());
        EXPECT_EQ(refused->WaitForExit(kStartMs), 5);
        const std::vector<std::string> said = refused->StderrLines();
        ASSERT_EQ(said.size(), 1u) << refused->StderrText();
        EXPECT_EQ(said[0], "zek640-log: " + std::string(c.name) +
                               " is not a log of this program (it ends in more bytes after its last line end than a "
                               "row of the log has); it is not appended to. Give --overwrite to replace it, or "
                               "another --log.");
        EXPECT_EQ(ReadFileBytes(log), c.file);
    }
}

// --- Exit codes ---------------------------------------------------------------------------------

TEST(LogCommandExit, UsageErrorEndsWithTwoAndOneLineThatNamesTheMistake) {
    const struct {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--device"}, "--device"},
        {{"--format", "xml"}, "xml"},
        {{"--port", "0"}, "--port 0"},
        {{"--port", "1025"}, "--port 1025"},
        {{"--port", "3x"}, "--port 3x"},
        {{"--count", "0"}, "--count 0"},
        {{"--count", "-2"}, "--count -2"},
        {{"--duration", "0"}, "--duration 0"},
        {{"--duration", "nan"}, "--duration nan"},
        {{"--reconnect", "soon"}, "--reconnect soon"},
        {{"--duration", "2592000"}, "--duration 2592000"}, // a month: longer than any timer runs
        {{"--reconnect", "1e7"}, "--reconnect 1e7"},
        {{"--log", "a.txt", "--append", "--overwrite"}, "--append and --overwrite"},
        {{"--append"}, "--log"},
        {{"--device", "/dev/ttyUSB0", "--port", "2"}, "--device and --port"},
        {{"--com1"}, "--com1"},
        {{"--com0=/dev/ttyUSB0"}, "--com0=/dev/ttyUSB0"},
        // An empty value is no value: a service unit whose variable is empty must not start.
        {{"--log", ""}, "--log has an empty value"},
        {{"--device="}, "--device has an empty value"},
        {{"--format="}, "--format has an empty value"},
        {{"--mqtt", ""}, "--mqtt has an empty value"},
        {{"--mqtt=mqtt://127.0.0.1/lab", "--mqtt-user="}, "--mqtt-user has an empty value"},
        {{"--log", "--append"}, "--log needs a value; write --log=VALUE"}, // a variable split into no word
        {{"--count", "5", "--count", "6"}, "--count is given twice"},
        {{"--log=a.txt", "--append", "--append"}, "--append is given twice"},
        {{"--mqtt=mqtt://127.0.0.1/a", "--mqtt", "mqtt://127.0.0.1/b"}, "--mqtt is given twice"},
        {{"--com1=/dev/ttyUSB0", "--com1=/dev/ttyUSB1"}, "COM1 is mapped twice"},
        {{"--append=yes"}, "--append takes no value"},
        {{"--mqtt=mqtt://127.0.0.1/lab", "--mqtt-discovery=yes"}, "--mqtt-discovery takes no value"},
        {{"--mqtt=mqtt://127.0.0.1/lab", "--mqtt-discovery-prefix=ha"},
         "--mqtt-discovery-prefix needs --mqtt-discovery"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        TempFolder folder;
        const std::unique_ptr<Program> logger = StartLogger(c.arguments, folder.path());
        EXPECT_EQ(logger->WaitForExit(kStartMs), 2);
        const std::vector<std::string> lines = logger->StderrLines();
        ASSERT_EQ(lines.size(), 1u) << logger->StderrText();
        EXPECT_TRUE(Contains(lines[0], c.named)) << lines[0];
        EXPECT_EQ(lines[0].rfind("zek640-log: ", 0), 0u) << lines[0];
        EXPECT_EQ(logger->Stdout(), "");
        EXPECT_EQ(FilesIn(folder.path(), ".txt"), std::vector<std::string>{}) << "no log is begun";
    }
}

// Every option that takes a value takes it as --name=VALUE as well.
TEST(LogCommandOptions, ValuesAfterAnEqualsSignAreTaken) {
    SensorPty sensor;
    const std::vector<std::vector<std::string>> cases = {
        {"--device=" + sensor.path(), "--duration=60", "--reconnect=5"},
        {"--port=7", "--com7=" + sensor.path()},
    };
    for (const std::vector<std::string> &port : cases) {
        SCOPED_TRACE(port.front());
        TempFolder folder;
        std::vector<std::string> arguments = {"--log=log.txt", "--format=csv", "--count=2"};
        arguments.insert(arguments.end(), port.begin(), port.end());
        const std::unique_ptr<Program> logger = StartLogger(arguments, folder.path());
        ASSERT_TRUE(WaitFor([&] { return CsvHeaderShown(*logger) || logger->Ended(); }, kStartMs));
        FrameFeed feed(sensor, ValueFrames({8.5, 9.5}));
        WaitFor([&] { return logger->Ended(); }, 20000, feed);
        EXPECT_EQ(logger->WaitForExit(1000), 0) << logger->StderrText();
        EXPECT_EQ(CsvReadings(logger->StdoutLines()), Numbered(0, {8.5, 9.5}));
        EXPECT_EQ(LogRecords(folder.path("log.txt")), Numbered(0, {8.5, 9.5}));
    }
}

// A path of thousands of characters is named by its ends: the line still says what went wrong.
TEST(LogCommandExit, ErrorLineNamesALongPathByItsEnds) {
    TempFolder folder;
    std::string nested = folder.path();
    while (nested.size() < 3000) { // within the system's longest path, so that the file can exist
        nested += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(nested.c_str(), 0700), 0);
    }
    const std::string heldLog = nested + "/log.txt";
    std::ofstream(heldLog, std::ios::binary) << kLogHeader << "Fri Dec 18 14:02:11 2026;                   0;    23.5;\r\n";
    std::string tooLong = folder.path();
    while (tooLong.size() < 6000)
        tooLong += "/" + std::string(100, 'x');
    SensorPty sensor;
    const struct {
        std::vector<std::string> arguments;
        std::string path;
        int exitCode;
    } cases[] = {
        {{"--device", tooLong}, tooLong, 4},
        {{"--device", sensor.path(), "--log", tooLong + "/log.txt"}, tooLong + "/log.txt", 2}, // longer than a path
        {{"--device", sensor.path(), "--log", heldLog}, heldLog, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.size());
        const std::unique_ptr<Program> logger = StartLogger(c.arguments, folder.path());
        EXPECT_EQ(logger->WaitForExit(kStartMs), c.exitCode);
        const std::vector<std::string> lines = logger->StderrLines();
        ASSERT_EQ(lines.size(), 1u) << logger->StderrText().substr(0, 1000);
        EXPECT_FALSE(Contains(lines[0], c.path)) << "the path is repeated whole";
        EXPECT_TRUE(Contains(lines[0], PathForMessage(c.path))) << lines[0];
        EXPECT_LT(lines[0].size(), 1000u) << lines[0];
    }
}

TEST(LogCommandExit, PortThatCannotBeOpenedEndsWithFourBeforeAnyLogIsBegun) {
    TempFolder folder;
    std::ofstream(folder.path("plain-file")) << "no serial port";
    const struct {
        std::vector<std::string> arguments;
        std::string device;
    } cases[] = {
        {{"--device", folder.path("no-such-device")}, folder.path("no-such-device")},
        {{"--device", folder.path("plain-file")}, folder.path("plain-file")},
        {{"--port", "5", "--com5=" + folder.path("unplugged")}, folder.path("unplugged")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--log", "log.txt"});
        const std::unique_ptr<Program> logger = StartLogger(arguments, folder.path());
        EXPECT_EQ(logger->WaitForExit(kStartMs), 4);
        const std::vector<std::string> lines = logger->StderrLines();
        ASSERT_EQ(lines.size(), 1u) << logger->StderrText();
        EXPECT_TRUE(Contains(lines[0], "ComPort Error") && Contains(lines[0], c.device)) << lines[0];
        EXPECT_EQ(FilesIn(folder.path(), ".txt"), std::vector<std::string>{});
    }
}

TEST(LogCommandPort, ByNumberTakesTheDeviceOfItsComOption) {
    TempFolder folder;
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--port", "7", "--com7=" + sensor.path(), "--format", "csv", "--count", "2"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return CsvHeaderShown(*logger); }, kStartMs)) << logger->StderrText();
    FrameFeed feed(sensor, ValueFrames({8.5, 9.5}));
    WaitFor([&] { return logger->Ended(); }, 20000, feed);
    EXPECT_EQ(logger->WaitForExit(1000), 0);
    EXPECT_EQ(CsvReadings(logger->StdoutLines()), Numbered(0, {8.5, 9.5}));
}

TEST(LogCommandExit, LogFileThatCannotBeCreatedEndsWithFive) {
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.path("a-folder.txt").c_str(), 0700), 0);
    for (const std::string name : {"no-such-folder/log.txt", "a-folder.txt"}) {
        SCOPED_TRACE(name);
        SensorPty sensor;
        const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path(), "--log", name}, folder.path());
        EXPECT_EQ(logger->WaitForExit(kStartMs), 5);
        const std::vector<std::string> lines = logger->StderrLines();
        ASSERT_EQ(lines.size(), 1u) << logger->StderrText();
        EXPECT_TRUE(Contains(lines[0], "File open error!") && Contains(lines[0], name)) << lines[0];
    }
}

TEST(LogCommandExit, LogFileThatCannotBeWrittenEndsTheRunWithFive) {
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    SensorPty sensor;
    const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path(), "--log", "log.txt"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    FrameFeed first(sensor, ValueFrames({1.5}));
    ASSERT_TRUE(WaitFor([&] { return RecordCount(log) == 1; }, 20000, first));
    ASSERT_EQ(unlink(log.c_str()), 0); // nobody would ever read what is added to it
    FrameFeed more(sensor, ValueFrames({2.5, 3.5, 4.5}));
    WaitFor([&] { return logger->Ended(); }, 20000, more);
    EXPECT_EQ(logger->WaitForExit(1000), 5);
    EXPECT_TRUE(AnyLineHas(logger->StderrLines(), "File write error!")) << logger->StderrText();
}

// Two readings may come in one tick; the count still means that many, on the screen and in the log.
TEST(LogCommandExit, CountOrDurationEndsTheRunWithZeroAndNoMoreReadingsThanAskedFor) {
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--format", "csv", "--count", "3"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    sensor.send(ValueFrame(1.0) + ErrorFrame('2') + ValueFrame(2.0) + ValueFrame(3.0) + ValueFrame(4.0) +
                ValueFrame(5.0));
    EXPECT_EQ(logger->WaitForExit(20000), 0);
    EXPECT_EQ(CsvReadings(logger->StdoutLines()), Numbered(0, {1.0, 2.0, 3.0}));
    EXPECT_EQ(LogRecords(log), Numbered(0, {1.0, 2.0, 3.0}));

    const std::string timedLog = folder.path("timed.txt");
    const std::unique_ptr<Program> timed = StartLogger(
        {"--device", sensor.path(), "--log", "timed.txt", "--format", "csv", "--duration", "1.5"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(timedLog); }, kStartMs)) << timed->StderrText();
    const auto start = std::chrono::steady_clock::now();
    FrameFeed feed(sensor, ValueFrames(std::vector<double>(200, 7.5)));
    EXPECT_TRUE(WaitFor([&] { return timed->Ended(); }, 20000, feed));
    EXPECT_GE(ElapsedMs(start), 900) << "the run ended before its time";
    EXPECT_EQ(timed->WaitForExit(1000), 0);
    const std::vector<Record> records = LogRecords(timedLog);
    EXPECT_GE(records.size(), 1u);
    EXPECT_EQ(CsvReadings(timed->StdoutLines()), records);
}

struct StopSignal {
    int number;
    const char *name;
};

void PrintTo(const StopSignal &stop, std::ostream *out) { *out << stop.name; }

class LogCommandStop : public ::testing::TestWithParam<StopSignal> {};

TEST_P(LogCommandStop, BySignalEndsWithZeroAndEveryReadingShownIsLogged) {
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--format", "csv"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    FrameFeed feed(sensor, ValueFrames(std::vector<double>(200, 22.5)));
    ASSERT_TRUE(WaitFor([&] { return RecordCount(log) >= 3; }, 20000, feed));
    logger->Signal(GetParam().number);
    EXPECT_TRUE(WaitFor([&] { return logger->Ended(); }, 15000, feed)); // the sensor goes on meanwhile
    EXPECT_EQ(logger->WaitForExit(1000), 0);
    const std::vector<Record> records = LogRecords(log);
    EXPECT_GE(records.size(), 3u);
    EXPECT_EQ(CsvReadings(logger->StdoutLines()), records);
    EXPECT_EQ(logger->StderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, LogCommandStop,
                         ::testing::Values(StopSignal{SIGTERM, "SIGTERM"}, StopSignal{SIGINT, "SIGINT"}),
                         [](const ::testing::TestParamInfo<StopSignal> &stop) { return std::string(stop.param.name); });

// What a run that the sensor ends left behind.
struct LostRun {
    int exitCode = kStillRunning;
    std::vector<Record> records;
    std::vector<std::string> stderrLines;
    int msToExit = 0; // from the last frame
};

// Two readings, then the sensor falls silent or hangs up.
LostRun LoseTheSensor(bool hangUp) {
    LostRun run;
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    SensorPty sensor;
    const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path(), "--log", "log.txt"}, folder.path());
    if (!WaitFor([&] { return HasHeader(log); }, kStartMs))
        return run;
    FrameFeed feed(sensor, ValueFrames({4.0, 5.0}));
    WaitFor([&] { return RecordCount(log) == 2; }, 20000, feed);
    if (hangUp)
        sensor.hangUp();
    const auto lastFrame = std::chrono::steady_clock::now();
    run.exitCode = logger->WaitForExit(30000);
    run.msToExit = ElapsedMs(lastFrame);
    run.records = LogRecords(log);
    run.stderrLines = logger->StderrLines();
    return run;
}

// A sensor gone quiet is lost after eleven silent polls; a line that hangs up is lost at once, and
// the message says so.
// An engine that cannot start is no usage error: the signals cannot be watched (no descriptor is
// left for their pipe), or the MQTT client library cannot be used. One line says why; nothing is begun.
TEST(LogCommandExit, EngineThatCannotStartEndsWithSix) {
    TempFolder folder;
    SensorPty sensor;
    const auto logging = [&](std::vector<std::string> command) {
        command.insert(command.end(), {"--device", sensor.path(), "--log", "log.txt"});
        return command;
    };
    const struct {
        const char *name;
        std::vector<std::string> command;
        std::vector<std::string> environment;
        std::string said;
    } cases[] = {
        // Descriptors 0 to 3 are all it may have: the loader's files come and go at 3, the pipe finds none.
        {"no descriptor for the signals' pipe",
         logging({"/bin/bash", "-c",
                  "for fd in /proc/$$/fd/*; do n=${fd##*/}; ((n > 2)) && eval \"exec $n>&-\"; done; "
                  "ulimit -n 4 && exec \"$0\" \"$@\"",
                  LOG_COMMAND_PATH}),
         {},
         "Cannot watch for the signals that end the program"},
        {"a client library without its functions", logging({LOG_COMMAND_PATH, "--mqtt", "mqtt://127.0.0.1/lab"}),
         {std::string("LD_LIBRARY_PATH=") + UNUSABLE_MOSQUITTO_DIR},
         "zek640-log: the MQTT client library libmosquitto.so.1 has no mosquitto_lib_init"},
        {"a client library that fails to initialise", logging({LOG_COMMAND_PATH, "--mqtt", "mqtt://127.0.0.1/lab"}),
         {std::string("LD_LIBRARY_PATH=") + FAILING_MOSQUITTO_DIR},
         "zek640-log: the MQTT client library libmosquitto.so.1 cannot be initialised"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
#ifdef ZEK640_UNDEFINED_SANITIZER
        if (&c == &cases[0])
            continue; // the sanitizer itself needs the descriptors that the case takes away
#endif
        Program logger(c.command, folder.path(), With(InheritedEnvironment(), c.environment));
        EXPECT_EQ(logger.WaitForExit(kStartMs), 6);
        const std::vector<std::string> lines = logger.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << logger.StderrText();
        EXPECT_EQ(lines[0].rfind(c.said, 0), 0u) << lines[0];
        EXPECT_EQ(FilesIn(folder.path(), ".txt"), std::vector<std::string>{});
    }
}

TEST(LogCommandExit, ConnectionLostEndsWithThreeWithTheLogWhole) {
    std::future<LostRun> silent = std::async(std::launch::async, LoseTheSensor, false);
    std::future<LostRun> hungUp = std::async(std::launch::async, LoseTheSensor, true);
    const struct {
        const char *name;
        std::future<LostRun> *run;
        bool waitsOutTheSilence;
        std::string message;
    } cases[] = {
        {"silent", &silent, true, "zek640-log: Connection Error: No connection!"},
        {"hung up", &hungUp, false,
         "zek640-log: Connection Error: No connection! The serial port stopped working: the device was removed or "
         "hung up."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LostRun run = c.run->get();
        EXPECT_EQ(run.exitCode, 3);
        if (c.waitsOutTheSilence) {
            EXPECT_GE(run.msToExit, 4000) << "eleven polls at half a second";
        }
        EXPECT_EQ(run.records, Numbered(0, {4.0, 5.0}));
        EXPECT_EQ(run.stderrLines, std::vector<std::string>{c.message});
    }
}

// --- A line that makes no frames ----------------------------------------------------------------

// The simulator's garbage, seven bytes every half second without a line end, as a wrong device or
// speed gives it: said once on standard error, and the readings that follow are all logged.
TEST(LogCommandNoFrames, BytesThatMakeNoFrameAreSaidOnceAndTheFramesAfterThemLogged) {
    TempFolder folder;
    std::string script;
    for (int step = 0; step < 24; ++step)
        script += "garbage:7,";
    Program simulator({SIMULATOR_PATH, "--interval", "0.5", "--script", script, "--count", "3", "--duration", "60"},
                      folder.path());
    ASSERT_TRUE(WaitFor([&] { return Contains(simulator.Stdout(), "\n"); }, kStartMs)) << "zek640-sim named no device";
    const std::string device = simulator.StdoutLines()[0];
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", device, "--log", "log.txt", "--count", "3"}, folder.path());
    EXPECT_EQ(logger->WaitForExit(40000), 0) << logger->StderrText();
    EXPECT_EQ(logger->StderrLines(),
              std::vector<std::string>{"zek640-log: bytes arrive but no frame: wrong device or speed?"});
    EXPECT_EQ(LogRecords(folder.path("log.txt")).size(), 3u) << "the three frames after the garbage";
    EXPECT_EQ(logger->StdoutLines().size(), 3u);
    simulator.Signal(SIGTERM);
    simulator.WaitForExit(15000);
}

// A device whose lines end in CR alone, or LF alone, loses every other frame to the seven-byte rule
// while the frames between are good: said once on standard error with the counts, and the good
// frames are logged.
TEST(LogCommandNoFrames, FramesDroppedAmongGoodOnesAreSaidOnceWithTheirCount) {
    for (const std::string lineEnd : {"cr", "lf"}) {
        SCOPED_TRACE(lineEnd);
        TempFolder folder;
        Program simulator(
            {SIMULATOR_PATH, "--interval", "0.25", "--line-end", lineEnd, "--count", "80", "--duration", "60"},
            folder.path());
        ASSERT_TRUE(WaitFor([&] { return Contains(simulator.Stdout(), "\n"); }, kStartMs))
            << "zek640-sim named no device";
        const std::string device = simulator.StdoutLines()[0];
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", device, "--log", "log.txt", "--count", "8"}, folder.path());
        EXPECT_EQ(logger->WaitForExit(40000), 0) << logger->StderrText();
        const std::vector<std::string> said = logger->StderrLines();
        ASSERT_EQ(said.size(), 1u) << logger->StderrText();
        static const std::regex dropped(
            R"(zek640-log: dropped \d+ of \d+ frames in the last minute: a noisy line, or lines that do not end in CR LF\?)");
        EXPECT_TRUE(std::regex_match(said[0], dropped)) << said[0];
        EXPECT_EQ(LogRecords(folder.path("log.txt")).size(), 8u);
        simulator.Signal(SIGTERM);
        simulator.WaitForExit(15000);
    }
}

// --- Signals for the log file -------------------------------------------------------------------

// logrotate moves the log away and sends SIGHUP: the old file keeps all it got, the new one
// begins with the header. Without a move, the log goes on where it was.
TEST(LogCommandSighup, ReopensTheLogByItsName) {
    for (const bool rotated : {true, false}) {
        SCOPED_TRACE(rotated ? "moved away first" : "left in place");
        TempFolder folder;
        const std::string log = folder.path("log.txt");
        const std::string rotatedLog = folder.path("log.txt.1");
        SensorPty sensor;
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", sensor.path(), "--log", "log.txt", "--format", "csv"}, folder.path());
        ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
        FrameFeed before(sensor, ValueFrames({1.0, 2.0}));
        ASSERT_TRUE(WaitFor([&] { return RecordCount(log) == 2; }, 20000, before));
        if (rotated) {
            ASSERT_EQ(rename(log.c_str(), rotatedLog.c_str()), 0);
            FrameFeed meanwhile(sensor, ValueFrames({3.0})); // still written to the moved file, until SIGHUP
            ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == 3; }, 20000, meanwhile));
        }
        logger->Signal(SIGHUP);
        if (rotated) {
            ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, 15000)) << logger->StderrText();
        }
        FrameFeed after(sensor, ValueFrames({4.0, 5.0}));
        const size_t shown = rotated ? 5 : 4;
        ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == shown; }, 20000, after));
        EXPECT_FALSE(logger->Ended()) << "SIGHUP does not end the logger";
        logger->Signal(SIGTERM);
        EXPECT_EQ(logger->WaitForExit(15000), 0);
        EXPECT_EQ(logger->StderrText(), "");
        if (rotated) {
            EXPECT_EQ(LogRecords(rotatedLog), Numbered(0, {1.0, 2.0, 3.0}));
            EXPECT_EQ(LogRecords(log), Numbered(0, {4.0, 5.0})) << "a new file is numbered from its start";
        } else {
            EXPECT_EQ(LogRecords(log), Numbered(0, {1.0, 2.0, 4.0, 5.0}));
        }
    }
}

TEST(LogCommandSighup, WithoutALogDoesNotEndTheRun) {
    TempFolder folder;
    SensorPty sensor;
    const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path(), "--format", "csv"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return CsvHeaderShown(*logger); }, kStartMs)) << logger->StderrText();
    logger->Signal(SIGHUP);
    FrameFeed feed(sensor, ValueFrames({1.0, 2.0}));
    ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == 2; }, 20000, feed));
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);
}

// logrotate moves the log away and the name cannot be a log again (a folder took it, the folder can
// no longer be written): the open file is written on, the logger says why, and the next SIGHUP
// tries again.
TEST(LogCommandSighup, ReopenThatFailsKeepsTheOpenLogUntilTheNextOne) {
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    const std::string rotatedLog = folder.path("log.txt.1");
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--format", "csv"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    const auto feed = [&](const std::vector<double> &celsius, size_t shown) {
        FrameFeed frames(sensor, ValueFrames(celsius));
        return WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == shown; }, 20000, frames);
    };
    ASSERT_TRUE(feed({1.0}, 1));
    ASSERT_EQ(rename(log.c_str(), rotatedLog.c_str()), 0);
    ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    logger->Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), "SIGHUP"); }, 15000));
    ASSERT_TRUE(feed({2.0}, 2));
    EXPECT_FALSE(logger->Ended()) << logger->StderrText();
    ASSERT_EQ(rmdir(log.c_str()), 0);
    logger->Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, 15000)) << logger->StderrText();
    ASSERT_TRUE(feed({3.0}, 3));
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);
    EXPECT_EQ(LogRecords(rotatedLog), Numbered(0, {1.0, 2.0}));
    EXPECT_EQ(LogRecords(log), Numbered(0, {3.0}));
    const std::vector<std::string> said = logger->StderrLines();
    ASSERT_EQ(said.size(), 1u) << logger->StderrText();
    EXPECT_TRUE(Contains(said[0], "logging goes on in log.txt") && Contains(said[0], "not a regular file")) << said[0];
}

// Seconds from now to the 15th of the given month of this year, at noon.
long SecondsToMonth(int month) {
    const std::time_t now = std::time(nullptr);
    std::tm then = *std::localtime(&now);
    then.tm_mon = month - 1;
    then.tm_mday = 15;
    then.tm_hour = 12;
    then.tm_min = then.tm_sec = 0;
    then.tm_isdst = -1;
    return static_cast<long>(std::mktime(&then) - now);
}

// The name filled in again at a SIGHUP or at the sensor's return grows past what a path may be (the
// month's field from "1" to "10"): the open log is written on and the logger says why; no file is
// opened under the name cut to fit.
TEST(LogCommandLog, NameGrownLongerThanAPathMayBeKeepsTheOpenLog) {
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "the sensor's return" : "SIGHUP");
        TempFolder folder;
        std::string deep;
        while (deep.size() < 3900) {
            deep += (deep.empty() ? "" : "/") + std::string(100, 'd');
            ASSERT_EQ(mkdir(folder.path(deep).c_str(), 0700), 0);
        }
        const std::string name = std::string(4095 - deep.size() - 1 - 6, 'm') + "-%-m.csv"; // 4095 bytes in January
        const std::string january = name.substr(0, name.find('%')) + "1.csv";
        const std::string shift = folder.path("clock-shift");
        std::ofstream(shift) << SecondsToMonth(1);
        const char *sanitizer = std::getenv("ASAN_OPTIONS");
        const std::vector<std::string> environment = With(
            InheritedEnvironment(), {std::string("LD_PRELOAD=") + CLOCK_SHIFT_PATH, "ZEK640_CLOCK_SHIFT=" + shift,
                                     std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                         ":verify_asan_link_order=0"});
        const std::string link = folder.path("usb-sensor");
        auto sensor = std::make_unique<SensorPty>();
        ASSERT_EQ(symlink(sensor->path().c_str(), link.c_str()), 0);
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", link, "--log", deep + "/" + name, "--format", "csv", "--reconnect", "0.5"},
                        folder.path(), environment);
        ASSERT_TRUE(
            WaitFor([&] { return FilesIn(folder.path(deep), ".csv") == std::vector<std::string>{january}; }, kStartMs))
            << logger->StderrText().substr(0, 1000);
        const auto feed = [&](const std::vector<double> &celsius, size_t shown) {
            FrameFeed frames(*sensor, ValueFrames(celsius));
            return WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == shown; }, 20000, frames);
        };
        ASSERT_TRUE(feed({1.0}, 1));
        std::ofstream(shift) << SecondsToMonth(10);
        if (reconnect) {
            sensor->hangUp();
            unlink(link.c_str());
            ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), "Connection Error"); }, 20000));
            sensor = std::make_unique<SensorPty>();
            ASSERT_EQ(symlink(sensor->path().c_str(), link.c_str()), 0);
        } else {
            logger->Signal(SIGHUP);
        }
        const std::string tooLong = "its fields filled in, the log's name is longer than the 4095 bytes a path may "
                                    "have; logging goes on in ";
        ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), tooLong); }, 20000))
            << logger->StderrText().substr(0, 2000);
        ASSERT_TRUE(feed({2.0}, 2));
        logger->Signal(SIGTERM);
        EXPECT_EQ(logger->WaitForExit(15000), 0);
        const std::vector<std::string> said = logger->StderrLines();
        EXPECT_EQ(
            std::count_if(said.begin(), said.end(), [&](const std::string &line) { return Contains(line, tooLong); }),
            1);
        if (!reconnect) {
            ASSERT_EQ(said.size(), 1u) << logger->StderrText().substr(0, 1000);
            EXPECT_EQ(said[0].rfind("zek640-log: SIGHUP: " + tooLong, 0), 0u) << said[0];
        }
        EXPECT_EQ(FilesIn(folder.path(deep), "s"), std::vector<std::string>{}) << "no log under a cut name";
        EXPECT_EQ(FilesIn(folder.path(deep), ".csv"), std::vector<std::string>{january});
        const int deepFolder = open(folder.path(deep).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(deepFolder, 0);
        const int log = openat(deepFolder, january.c_str(), O_RDONLY);
        close(deepFolder);
        ASSERT_GE(log, 0);
        std::string bytes(65536, '\0');
        const ssize_t got = read(log, &bytes[0], bytes.size());
        close(log);
        ASSERT_GT(got, 0);
        bytes.resize(static_cast<size_t>(got));
        EXPECT_TRUE(Contains(bytes, ",0,1.0,") && Contains(bytes, ",1,2.0,")) << bytes;
    }
}

// --- Standard output that does not keep up ------------------------------------------------------

// Frames in bursts, as many as a tick takes, until the logger has logged `count` of them.
bool FeedBursts(SensorPty &sensor, int count, const std::string &log) {
    std::string burst;
    for (int i = 0; i < 35; ++i)
        burst += ValueFrame(21.5);
    int sent = 0;
    return WaitFor([&] { return RecordCount(log) >= count; }, 60000, [&] {
        if (sent < count && sent - RecordCount(log) < 140) {
            sensor.send(burst);
            sent += 35;
        }
    });
}

// Standard output on a 4 KiB pipe that nobody reads: every reading is logged all the same, the
// lost lines are said once and counted at the end, and SIGTERM ends the logger at once.
TEST(LogCommandSlowReader, StdoutNobodyReadsHoldsUpNeitherTheLogNorTheEnd) {
    TempFolder folder;
    const std::string log = folder.path("a.txt");
    SensorPty sensor;
    OutputPipe unread(4096);
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "a.txt", "--overwrite", "--format", "jsonl"}, folder.path(),
                    InheritedEnvironment(), unread.writer());
    unread.CloseWriter();
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    const int frames = 700; // the pipe and the logger's own queue are full long before
    EXPECT_TRUE(FeedBursts(sensor, frames, log)) << RecordCount(log) << " records";
    const auto signalled = std::chrono::steady_clock::now();
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(10000), 0);
    EXPECT_LE(ElapsedMs(signalled), 3000);
    EXPECT_EQ(LogRecords(log).size(), static_cast<size_t>(RecordCount(log)));
    EXPECT_GE(RecordCount(log), frames);
    const std::vector<std::string> said = logger->StderrLines();
    ASSERT_EQ(said.size(), 2u) << logger->StderrText();
    EXPECT_TRUE(Contains(said[0], "standard output does not keep up")) << said[0];
    EXPECT_TRUE(std::regex_search(said[1], std::regex("^zek640-log: [0-9]+ lines of standard output were dropped")))
        << said[1];
}

// `zek640-log ... | head -1`: the reader takes one line and goes. With a log file the logging goes
// on (said once); with standard output alone the logger ends, as a filter does, with 0.
TEST(LogCommandSlowReader, ReaderThatGoesAwayEndsOnlyThatStream) {
    for (const bool withLog : {true, false}) {
        SCOPED_TRACE(withLog ? "with a log file" : "standard output alone");
        TempFolder folder;
        const std::string log = folder.path("log.txt");
        SensorPty sensor;
        OutputPipe head;
        std::vector<std::string> arguments{"--device", sensor.path(), "--format", "jsonl"};
        if (withLog)
            arguments.insert(arguments.end(), {"--log", "log.txt"});
        const std::unique_ptr<Program> logger =
            StartLogger(arguments, folder.path(), InheritedEnvironment(), head.writer());
        head.CloseWriter();
        FrameFeed first(sensor, ValueFrames(std::vector<double>(100, 1.0))); // from whenever the port is open
        std::future<std::string> line = std::async(std::launch::async, [&] { return head.ReadLine(); });
        ASSERT_TRUE(WaitFor([&] { return line.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            kStartMs, first));
        const std::string shown = line.get();
        EXPECT_TRUE(Contains(shown, "\"celsius\":1.0")) << shown;
        head.CloseReader();
        FrameFeed more(sensor, ValueFrames({2.0, 3.0, 4.0, 5.0}));
        if (!withLog) {
            EXPECT_TRUE(WaitFor([&] { return logger->Ended(); }, 20000, more));
            EXPECT_EQ(logger->WaitForExit(1000), 0);
            EXPECT_EQ(logger->StderrText(), "");
            continue;
        }
        const auto lastLogged = [&] {
            const std::vector<Record> records = LogRecords(log);
            return records.empty() ? 0.0 : records.back().celsius;
        };
        ASSERT_TRUE(WaitFor([&] { return lastLogged() == 5.0 && !logger->StderrLines().empty(); }, 20000, more))
            << logger->StderrText();
        EXPECT_FALSE(logger->Ended());
        logger->Signal(SIGTERM);
        EXPECT_EQ(logger->WaitForExit(15000), 0);
        const std::vector<Record> records = LogRecords(log);
        ASSERT_GE(records.size(), 5u);
        const long first_after = static_cast<long>(records.size()) - 4;
        EXPECT_EQ(std::vector<Record>(records.begin() + first_after, records.end()),
                  Numbered(first_after, {2.0, 3.0, 4.0, 5.0}));
        EXPECT_EQ(logger->StderrLines(),
                  std::vector<std::string>{"zek640-log: standard output was closed by its reader; logging goes on."});
    }
}

// --- Reconnecting -------------------------------------------------------------------------------

struct ReconnectCase {
    const char *name;
    std::vector<std::string> logOptions;
    std::vector<std::vector<Record>> logs; // the records of each log file, in the order of their names
};

struct ReconnectRun {
    std::string failure; // what went wrong on the way; empty when the run went through
    int exitCode = kStillRunning;
    std::vector<Record> shown;
    std::vector<std::vector<Record>> logs;
    std::vector<std::string> stderrLines;
};

// An adapter at a by-id link: three readings, pulled out (the line hangs up, the link goes),
// plugged in again as a new pty at the same link, three readings more.
ReconnectRun UnplugAndPlugIn(const ReconnectCase &c) {
    ReconnectRun run;
    const auto failed = [&run](const std::string &what) {
        run.failure = what;
        return run;
    };
    TempFolder folder;
    const std::string link = folder.path("usb-sensor");
    auto sensor = std::make_unique<SensorPty>();
    if (symlink(sensor->path().c_str(), link.c_str()) != 0)
        return failed("no link");
    std::vector<std::string> arguments{"--device", link, "--format", "csv", "--reconnect", "0.5"};
    arguments.insert(arguments.end(), c.logOptions.begin(), c.logOptions.end());
    const std::unique_ptr<Program> logger = StartLogger(arguments, folder.path());
    if (!WaitFor([&] { return CsvHeaderShown(*logger); }, kStartMs))
        return failed("no start: " + logger->StderrText());
    FrameFeed before(*sensor, ValueFrames({10.1, 10.2, 10.3}));
    if (!WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == 3; }, 20000, before))
        return failed("no readings before the hang-up");

    sensor->hangUp();
    unlink(link.c_str());
    if (!WaitFor([&] { return AnyLineHas(logger->StderrLines(), "Connection Error"); }, 20000))
        return failed("the lost connection went unnoticed");
    sensor = std::make_unique<SensorPty>();
    if (symlink(sensor->path().c_str(), link.c_str()) != 0)
        return failed("no new link");
    if (!WaitFor([&] { return AnyLineHas(logger->StderrLines(), "open again"); }, 20000))
        return failed("the port was not opened again: " + logger->StderrText());
    FrameFeed after(*sensor, ValueFrames({20.1, 20.2, 20.3}));
    WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == 6 || logger->Ended(); }, 20000, after);

    logger->Signal(SIGTERM);
    run.exitCode = logger->WaitForExit(15000);
    run.shown = CsvReadings(logger->StdoutLines());
    for (const std::string &name : FilesIn(folder.path(), ".txt"))
        run.logs.push_back(LogRecords(folder.path(name)));
    run.stderrLines = logger->StderrLines();
    return run;
}

const std::vector<double> kBefore{10.1, 10.2, 10.3}, kAfter{20.1, 20.2, 20.3};

TEST(LogCommandReconnect, AfterAnUnplugLogsOnWithNothingLostOrTwice) {
    const ReconnectCase cases[] = {
        {"one file", {"--log", "log.txt"}, {Numbered(0, {10.1, 10.2, 10.3, 20.1, 20.2, 20.3})}},
        {"no log", {}, {}},
        // The time fields give a name of its own for the new part of the run...
        {"time fields", {"--log", "log-%H%M%S.txt"}, {Numbered(0, kBefore), Numbered(0, kAfter)}},
        // ...or, while the time they show has not moved on, the name of the file that is open.
        {"time fields, same name", {"--log", "log-%Y.txt"}, {Numbered(0, {10.1, 10.2, 10.3, 20.1, 20.2, 20.3})}},
        {"time fields, same name, --overwrite",
         {"--log", "log-%Y.txt", "--overwrite"},
         {Numbered(0, {10.1, 10.2, 10.3, 20.1, 20.2, 20.3})}},
    };
    // All at once: each waits out the silence rule.
    std::vector<std::future<ReconnectRun>> runs;
    for (const ReconnectCase &c : cases)
        runs.push_back(std::async(std::launch::async, UnplugAndPlugIn, c));
    for (size_t i = 0; i < runs.size(); ++i) {
        const ReconnectCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const ReconnectRun run = runs[i].get();
        ASSERT_EQ(run.failure, "");
        EXPECT_EQ(run.exitCode, 0);
        const bool newFile = c.logs.size() == 2;
        std::vector<Record> shown = Numbered(0, kBefore);
        for (const Record &record : Numbered(newFile ? 0 : 3, kAfter))
            shown.push_back(record);
        EXPECT_EQ(run.shown, shown);
        EXPECT_EQ(run.logs, c.logs);
        ExpectOwnMessages(run.stderrLines);
        EXPECT_TRUE(AnyLineHas(run.stderrLines, "trying to open the port again every 0.5 s"));
    }
}

// A simulated sensor at a link, sending a frame every 0.3 s (after the script, when one is given).
std::unique_ptr<Program> StartSensorAt(const std::string &link, const std::string &folder,
                                       const std::string &script = "") {
    std::vector<std::string> command{SIMULATOR_PATH, "--link", link, "--interval", "0.3"};
    if (!script.empty())
        command.insert(command.end(), {"--script", script});
    return std::make_unique<Program>(command, folder);
}

// What no adapter can mend is not waited for: a broker URL without a topic ends the start at once.
TEST(LogCommandReconnect, AnAbsentAdapterDoesNotHoldBackAUsageError) {
    TempFolder folder;
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", folder.path("usb-sensor"), "--reconnect", "0.5", "--mqtt", "mqtt://127.0.0.1"}, folder.path());
    EXPECT_EQ(logger->WaitForExit(kStartMs), 2) << logger->StderrText();
    EXPECT_TRUE(AnyLineHas(logger->StderrLines(), "the topic prefix is missing")) << logger->StderrText();
}

// The adapter pulled out and plugged in again 3 s later, while the logger tries every second: the
// hang-up is the loss, at once, so that the returning sensor finds the port open again in time,
// and every frame it sent from its first is logged. Each of loss, absence and return is said once.
TEST(LogCommandReconnect, ReplugLosesNoFrameOfTheReturningSensorAndIsSaidOnce) {
    TempFolder folder;
    const std::string link = folder.path("usb-sensor");
    std::unique_ptr<Program> sensor = StartSensorAt(link, folder.path());
    ASSERT_TRUE(WaitFor([&] { return access(link.c_str(), F_OK) == 0; }, kStartMs)) << "the simulator made no link";
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", link, "--log", "log.txt", "--format", "csv", "--reconnect", "1"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() >= 3; }, kStartMs))
        << logger->StderrText();

    sensor->Signal(SIGTERM); // unplugged: the line hangs up and the link goes
    ASSERT_EQ(sensor->WaitForExit(15000), 0);
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), "Connection Error"); }, 20000));
    const size_t before = CsvReadings(logger->StdoutLines()).size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Five frames, then quiet for longer than the test takes, with the line open.
    sensor = StartSensorAt(link, folder.path(), "value,value,value,value,value,silence:100");
    WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == before + 5; }, 20000);
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);

    const std::vector<Record> shown = CsvReadings(logger->StdoutLines());
    ASSERT_EQ(shown.size(), before + 5) << "of the returning sensor's five frames, " << shown.size() - before
                                        << " were logged";
    EXPECT_EQ(shown.back().sample, static_cast<long>(before + 4));
    EXPECT_EQ(LogRecords(folder.path("log.txt")), shown);
    const std::vector<std::string> lines = logger->StderrLines();
    ASSERT_EQ(lines.size(), 4u) << logger->StderrText();
    EXPECT_EQ(lines[0], "zek640-log: Connection Error: No connection! The serial port stopped working: the device "
                        "was removed or hung up.");
    EXPECT_EQ(lines[1], "zek640-log: trying to open the port again every 1 s.");
    EXPECT_EQ(lines[2].rfind("zek640-log: ComPort Error: COM1 (" + link + "): no such device.", 0), 0u) << lines[2];
    const std::string triedAgain = " The port is tried again every 1 s.";
    EXPECT_EQ(lines[2].substr(lines[2].size() - std::min(lines[2].size(), triedAgain.size())), triedAgain)
        << "it tries again by itself";
    EXPECT_EQ(lines[3], "zek640-log: the sensor's port is open again; logging goes on.");
}

// What to do about a port that cannot be opened is said in this program's terms: its command line,
// and starting it again; never the window's Start button.
TEST(LogCommandExit, PortThatCannotBeOpenedIsAdvisedInTheCommandLinesTerms) {
    TempFolder folder;
    const std::string link = folder.path("usb-sensor");
    const std::unique_ptr<Program> sensor = StartSensorAt(link, folder.path()); // it sends on and on
    ASSERT_TRUE(WaitFor([&] { return access(link.c_str(), F_OK) == 0; }, kStartMs)) << "the simulator made no link";
    const std::unique_ptr<Program> holder =
        StartLogger({"--device", link, "--format", "csv"}, folder.path()); // a copy already running
    ASSERT_TRUE(WaitFor([&] { return CsvReadings(holder->StdoutLines()).size() >= 1; }, kStartMs))
        << holder->StderrText();
    const struct {
        std::vector<std::string> arguments;
        std::string said;
        std::string advice;
    } cases[] = {
        {{"--device", link}, " is in use by zek640-log (process ",
         "Close that program, or choose another port. Then start zek640-log again."},
        {{"--device", "./nothere"}, "COM1 (./nothere): no such device.", "Give the sensor's device with --device PATH."},
        {{"--port", "5", "--com5=" + folder.path("unplugged")}, "): no such device.",
         "Give the sensor's device with --device PATH, or map COM5 to it with --com5=DEVICE."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const std::unique_ptr<Program> logger = StartLogger(c.arguments, folder.path());
        EXPECT_EQ(logger->WaitForExit(kStartMs), 4);
        const std::vector<std::string> lines = logger->StderrLines();
        ASSERT_EQ(lines.size(), 1u) << logger->StderrText();
        EXPECT_TRUE(Contains(lines[0], c.said)) << lines[0];
        const std::string &line = lines[0];
        EXPECT_TRUE(line.size() > c.advice.size() && line.compare(line.size() - c.advice.size(), std::string::npos,
                                                                  c.advice) == 0)
            << line;
        EXPECT_FALSE(Contains(line, "Start")) << line;
    }
}

// A process of any user that names itself (15 bytes, prctl(PR_SET_NAME)) and holds a lock file of
// the port, in the lock folder that everyone may write in; killed at the end.
class NamedLockHolder {
  public:
    NamedLockHolder(const std::string &name, const std::string &lockFile) : lockFile_(lockFile) {
        const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        int ready[2] = {-1, -1};
        if (lock < 0 || pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) { // only async-signal-safe calls: the test program has threads
            prctl(PR_SET_NAME, name.c_str());
            const char held = flock(lock, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &held, 1) == 1)
                pause();
            _exit(0);
        }
        ::close(ready[1]);
        char held = 'n';
        const std::string content = "      " + std::to_string(pid_) + "\n"; // as minicom writes it
        held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y' &&
                write(lock, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::close(ready[0]);
        ::close(lock);
    }
    ~NamedLockHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(lockFile_.c_str());
    }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

  private:
    std::string lockFile_;
    pid_t pid_ = -1;
    bool held_ = false;
};

// Any user may name a process as they like and hold a lock file for a port with it: the name that
// the busy port's message gives is shown to the terminal (root's, when root runs the logger), never
// obeyed by it: no new window title, no cleared screen.
TEST(LogCommandExit, HolderNamedWithEscapeSequencesIsNamedVisiblyAndHandsTheTerminalNone) {
    TempFolder folder;
    SensorPty sensor;
    const std::string lockFile = "/run/lock/LCK.." + sensor.path().substr(sensor.path().rfind('/') + 1);
    // An OSC that sets an xterm's title, a CSI as a C1 character and as a raw byte: 15 bytes.
    const NamedLockHolder holder("\x1B]2;OWNED\x07\xC2\x9B" "2J\x9B", lockFile);
    if (!holder.held())
        GTEST_SKIP() << "cannot hold a lock file in /run/lock here";
    const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path()}, folder.path());
    EXPECT_EQ(logger->WaitForExit(kStartMs), 4);
    const std::string said = logger->StderrText();
    EXPECT_FALSE(HasTerminalControls(said)) << said;
    EXPECT_TRUE(Contains(said, "is in use by ?]2;OWNED??2J\xEF\xBF\xBD (process " + std::to_string(holder.pid()) + ")"))
        << said;
}

// --- What the logger needs of the machine -------------------------------------------------------

// Readings, sensor errors and the run's state reach a real broker, in the order the sensor sent
// them, with the samples of the log file.
TEST(LogCommandMqtt, ReadingsErrorsAndStateReachTheBrokerInOrder) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/bench1/#");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::string log = folder.path("log.txt");
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.txt", "--count", "3", "--mqtt", broker.url()}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    sensor.send(ValueFrame(21.5) + ErrorFrame('2') + ValueFrame(22.5) + ValueFrame(23.5));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    EXPECT_EQ(LogRecords(log), Numbered(0, {21.5, 22.5, 23.5}));

    const auto stopped = [](const std::vector<Received> &all) {
        return !all.empty() && all.back().topic == "lab/bench1/state" && all.back().payload == "stopped";
    };
    ASSERT_TRUE(subscriber.waitFor(stopped, 10000)) << broker.log();
    std::vector<std::string> seen;
    for (const Received &message : subscriber.received()) {
        std::string payload = message.payload;
        const size_t time = payload.find("\"time\":\"");
        if (time != std::string::npos) // the time is the moment of reading: any, in its format
            payload.replace(time + 8, 24, "T");
        seen.push_back(message.topic.substr(std::strlen("lab/bench1/")) + " " + payload);
    }
    const std::vector<std::string> expected = {
        "state acquiring",
        R"(temperature {"time":"T","sample":0,"celsius":21.5})",
        R"(error {"time":"T","error":2,"text":"No sensor is connected","code":"2"})",
        R"(temperature {"time":"T","sample":1,"celsius":22.5})",
        R"(temperature {"time":"T","sample":2,"celsius":23.5})",
        "state stopped",
    };
    EXPECT_EQ(seen, expected);
}

// The states of the run, as a subscriber to prefix/state saw them.
std::vector<std::string> States(Subscriber &subscriber) {
    std::vector<std::string> states;
    for (const Received &message : subscriber.received())
        states.push_back(message.payload);
    return states;
}

bool LastStateIs(Subscriber &subscriber, const std::string &state) {
    const auto last = [&](const std::vector<Received> &all) { return !all.empty() && all.back().payload == state; };
    return subscriber.waitFor(last, 20000);
}

// A start, a sensor that stays silent, and a stop: the window (Exit after the loss) and the
// windowless logger (SIGTERM while it waits for the port) tell the broker the same states, each
// once. A logger that the loss ends leaves the loss on the broker.
TEST(LogCommandMqtt, BothProgramsTellTheBrokerTheSameStatesForAStartALossAndAStop) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::vector<std::string> expected = {"acquiring", "connection lost", "stopped"};
    {
        Subscriber subscriber(broker.port(), "lab/window/state");
        ASSERT_TRUE(subscriber.waitUntilSubscribed());
        TempFolder windowFolder;
        SensorPty sensor;
        Program window({WINDOW_PROBE_PATH, "--com1=" + sensor.path(), "--mqtt", broker.url("lab/window")},
                       windowFolder.path(),
                       With(InheritedEnvironment(), {"QT_QPA_PLATFORM=offscreen", "ZEK_PROBE_PRESS=BTN_START",
                                                     "ZEK_PROBE_ANSWER=1", "XDG_CONFIG_HOME=" + windowFolder.path()}));
        ASSERT_TRUE(LastStateIs(subscriber, "connection lost")) << window.StderrText() << broker.log();
        window.Signal(SIGTERM);
        EXPECT_EQ(window.WaitForExit(15000), 0);
        ASSERT_TRUE(LastStateIs(subscriber, "stopped")) << broker.log();
        EXPECT_EQ(States(subscriber), expected) << "the window";
    }
    {
        Subscriber subscriber(broker.port(), "lab/log/state");
        ASSERT_TRUE(subscriber.waitUntilSubscribed());
        SensorPty sensor;
        const std::unique_ptr<Program> logger = StartLogger(
            {"--device", sensor.path(), "--reconnect", "30", "--mqtt", broker.url("lab/log")}, folder.path());
        ASSERT_TRUE(LastStateIs(subscriber, "connection lost")) << logger->StderrText() << broker.log();
        logger->Signal(SIGTERM);
        EXPECT_EQ(logger->WaitForExit(15000), 0) << logger->StderrText();
        ASSERT_TRUE(LastStateIs(subscriber, "stopped")) << broker.log();
        EXPECT_EQ(States(subscriber), expected) << "the windowless logger";
    }
    Subscriber subscriber(broker.port(), "lab/ended/state");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--mqtt", broker.url("lab/ended")}, folder.path());
    EXPECT_EQ(logger->WaitForExit(30000), 3) << logger->StderrText();
    EXPECT_EQ(RetainedMessage(broker.port(), "lab/ended/state").payload, "connection lost");
}

// A service started before its adapter is plugged in waits for it, says so once, and logs from the
// adapter's first reading once it comes; the broker is opened then, named after the adapter.
TEST(LogCommandReconnect, AnAdapterAbsentAtStartIsWaitedForAndSaidOnce) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/usb-sensor/state");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    const std::string link = folder.path("usb-sensor");
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", link, "--log", "log.txt", "--format", "csv", "--reconnect", "0.5", "--mqtt",
                     broker.url("lab/{device}"), "--mqtt-client-id", "bench-{serial}"},
                    folder.path());
    ASSERT_TRUE(WaitFor([&] { return logger->Ended() || !logger->StderrLines().empty(); }, kStartMs));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // four tries
    ASSERT_FALSE(logger->Ended()) << logger->StderrText();
    EXPECT_EQ(logger->StderrLines(), std::vector<std::string>{"zek640-log: waiting for the adapter: " + link +
                                                              " is not there; the port is tried every 0.5 s."});
    EXPECT_FALSE(Contains(ReadFileBytes(folder.path("log.txt")), "start")) << "a log begun before its sensor came";

    const std::unique_ptr<Program> sensor = StartSensorAt(link, folder.path());
    ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() >= 3; }, 20000)) << logger->StderrText();
    ASSERT_TRUE(LastStateIs(subscriber, "acquiring")) << logger->StderrText() << broker.log();
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);

    const std::vector<Record> shown = CsvReadings(logger->StdoutLines());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().sample, 0);
    EXPECT_EQ(LogRecords(folder.path("log.txt")), shown);
    EXPECT_EQ(logger->StderrLines().at(1), "zek640-log: the adapter is there; logging starts.");
    // A pseudo-terminal gives no serial number: the device's own name stands for it.
    EXPECT_TRUE(Contains(broker.log(), " as bench-usb-sensor ")) << broker.log();
}

// The "time" of a JSON row or message, "" when it has none.
std::string TimeOf(const std::string &json) {
    const size_t at = json.find("\"time\":\"");
    return at == std::string::npos ? "" : json.substr(at + 8, 24);
}

// Readings that arrive in one tick each get a time of their own, 1 ms apart at least, and every
// output carries the very same text: standard output, the log and the broker. Stores keyed on
// the time (InfluxDB) keep them all.
TEST(LogCommandTimes, ReadingsOfOneTickHaveDistinctTimesAlikeInEveryOutput) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/bench1/#");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::string log = folder.path("log.jsonl");
    const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path(), "--log", "log.jsonl", "--format",
                                                         "jsonl", "--count", "4", "--mqtt", broker.url()},
                                                        folder.path());
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFileBytes(log), "\"start\""); }, kStartMs)) << logger->StderrText();
    sensor.send(ValueFrame(21.5) + ValueFrame(21.6) + ErrorFrame('2') + ValueFrame(21.7) + ValueFrame(21.8));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    const auto stopped = [](const std::vector<Received> &all) {
        return !all.empty() && all.back().payload == "stopped";
    };
    ASSERT_TRUE(subscriber.waitFor(stopped, 10000)) << broker.log();

    const std::vector<std::string> shown = logger->StdoutLines();
    ASSERT_EQ(shown.size(), 5u) << logger->Stdout();
    const std::vector<std::string> logged = SplitLines(ReadFileBytes(log));
    ASSERT_EQ(logged.size(), 7u) << "start, five rows, stop";
    EXPECT_TRUE(Contains(logged[0], R"("event":"start")")) << logged[0];
    EXPECT_TRUE(Contains(logged[6], R"("event":"stop")")) << logged[6];
    EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.begin() + 6), shown) << "the log's rows, as shown";
    std::vector<std::string> published;
    for (const Received &message : subscriber.received())
        if (!TimeOf(message.payload).empty())
            published.push_back(TimeOf(message.payload));
    std::vector<std::string> shownTimes;
    for (const std::string &line : shown)
        shownTimes.push_back(TimeOf(line));
    EXPECT_EQ(published, shownTimes) << "the broker has the times of standard output, to the character";
    for (size_t row = 1; row + 1 < logged.size(); ++row)
        EXPECT_LT(TimeOf(logged[row - 1]), TimeOf(logged[row])) << "row " << row << " comes later than the one before";
}

// The wall clock set back by more than a second under a running logger (preloaded, the test moves
// the clock the program sees): the times follow the clock again, and an event row in the log and a
// line on standard output say so, once.
TEST(LogCommandTimes, ClockSetBackIsFollowedAndSaidOnce) {
    TempFolder folder;
    SensorPty sensor;
    const std::string shift = folder.path("clock-shift");
    std::ofstream(shift) << 0;
    const char *sanitizer = std::getenv("ASAN_OPTIONS"); // its runtime need not come first here
    const std::vector<std::string> environment =
        With(InheritedEnvironment(), {std::string("LD_PRELOAD=") + CLOCK_SHIFT_PATH, "ZEK640_CLOCK_SHIFT=" + shift,
                                      std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                          ":verify_asan_link_order=0"});
    const std::string log = folder.path("log.csv");
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.csv", "--format", "csv"}, folder.path(), environment);
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFileBytes(log), "start"); }, kStartMs)) << logger->StderrText();
    const auto feed = [&](const std::vector<double> &celsius, size_t shown) {
        FrameFeed frames(sensor, ValueFrames(celsius));
        return WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == shown; }, 20000, frames);
    };
    ASSERT_TRUE(feed({1.0, 2.0}, 2));
    std::ofstream(shift) << -5;
    ASSERT_TRUE(feed({3.0, 4.0}, 4));
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0) << logger->StderrText();

    std::vector<std::string> rows = SplitLines(ReadFileBytes(log));
    ASSERT_EQ(rows.size(), 8u) << ReadFileBytes(log) << "header, start, 1.0, 2.0, clock set back, 3.0, 4.0, stop";
    const auto timeOf = [](const std::string &row) { return row.substr(0, row.find(',')); };
    EXPECT_TRUE(Contains(rows[3], ",2.0,")) << rows[3];
    EXPECT_TRUE(Contains(rows[4], "clock set back")) << rows[4];
    EXPECT_TRUE(Contains(rows[5], ",3.0,")) << rows[5];
    EXPECT_LT(timeOf(rows[5]), timeOf(rows[3])) << "the times follow the clock back";
    EXPECT_LE(timeOf(rows[4]), timeOf(rows[5]));
    EXPECT_LT(timeOf(rows[5]), timeOf(rows[6])) << "and rise again from there";
    const std::vector<std::string> shown = logger->StdoutLines();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::string &line) { return Contains(line, "clock set back"); }),
              1);
}

// A broker that cannot be reached is said on stderr while the run goes on, once while its reason
// stays, and the run ends as its acquisition does.
TEST(LogCommandMqtt, ABrokerThatCannotBeReachedIsSaidOnceAndTheRunEndsAsItsAcquisition) {
    TempFolder folder;
    const int port = FreePort();
    ClosingListener closing(port); // as a TLS port does to plain MQTT, then a broker that is not running
    ASSERT_TRUE(closing.listening());
    SensorPty sensor;
    const std::string broker = "mqtt://127.0.0.1:" + std::to_string(port);
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.txt", "--count", "3", "--mqtt", broker + "/lab"}, folder.path());
    const std::string said = "zek640-log: MQTT: cannot reach " + broker + ": ";
    const std::string unanswered =
        said + "the broker closed the connection without answering (a TLS port? then the URL starts with mqtts://)";
    const std::string refused = said + "connection refused";
    const auto mqttLines = [&] {
        std::vector<std::string> lines;
        for (const std::string &line : logger->StderrLines())
            if (Contains(line, "MQTT"))
                lines.push_back(line);
        return lines;
    };
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), unanswered); }, kStartMs))
        << logger->StderrText();
    ASSERT_TRUE(WaitFor([&] { return closing.connections() >= 2; }, 10000)) << "tried again";
    closing.stop();
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), refused); }, 10000)) << logger->StderrText();
    sensor.send(ValueFrame(21.5) + ValueFrame(22.5) + ValueFrame(23.5));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    EXPECT_EQ(mqttLines(), (std::vector<std::string>{unanswered, refused})) << logger->StderrText();
    EXPECT_EQ(LogRecords(folder.path("log.txt")), Numbered(0, {21.5, 22.5, 23.5}));
}

// A broker that goes away and comes back while the logger runs: each is said once, with the
// reason and the readings that waited, and the log goes on through it.
TEST(LogCommandMqtt, TheBrokerLostAndBackIsSaidOnceEach) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/bench1/temperature", "loss-watcher");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::string log = folder.path("log.txt");
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.txt", "--count", "6", "--mqtt", broker.url()}, folder.path());
    const std::string said = "zek640-log: MQTT: ";
    const std::string connected = said + "connected to " + broker.name();
    const std::string lost = said + "lost the broker " + broker.name() +
                             " (the broker closed the connection); the log goes on, readings wait";
    const std::string back = said + "connected to " + broker.name() + " again; 2 waiting readings sent";
    const auto saidLine = [&](const std::string &line) {
        return WaitFor([&] { return AnyLineHas(logger->StderrLines(), line); }, 20000);
    };
    ASSERT_TRUE(saidLine(connected)) << logger->StderrText();
    sensor.send(ValueFrame(21.5) + ValueFrame(21.6));
    ASSERT_TRUE(subscriber.waitForCount(2, 10000)) << logger->StderrText();
    broker.stop();
    ASSERT_TRUE(saidLine(lost)) << logger->StderrText();
    sensor.send(ValueFrame(21.7) + ValueFrame(21.8));
    ASSERT_TRUE(WaitFor([&] { return RecordCount(log) == 4; }, 10000)) << logger->StderrText();
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(saidLine(back)) << logger->StderrText();
    sensor.send(ValueFrame(21.9) + ValueFrame(22.0));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    std::vector<std::string> told;
    for (const std::string &line : logger->StderrLines())
        if (Contains(line, "MQTT") && !Contains(line, "cannot reach")) // while away, as the test before
            told.push_back(line);
    EXPECT_EQ(told, (std::vector<std::string>{connected, lost, back})) << logger->StderrText();
    EXPECT_EQ(LogRecords(log), Numbered(0, {21.5, 21.6, 21.7, 21.8, 21.9, 22.0}));
    EXPECT_TRUE(subscriber.waitForCount(6, 10000)) << "each reading reached the broker";
}

// Two loggers with one client id: each one's connect has the broker close the other's. That is
// said once, in place of a loss and a return every second, and the return once the other has gone
// and the connection lasts.
TEST(LogCommandMqtt, TwoLoggersWithOneClientIdAreSaidOnceInPlaceOfEachLossAndReturn) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    SensorPty firstSensor, secondSensor;
    const auto start = [&](SensorPty &sensor, const char *log) {
        return StartLogger({"--device", sensor.path(), "--log", log, "--mqtt", broker.url(), "--mqtt-client-id",
                            "zek640-bench1"},
                           folder.path());
    };
    const std::unique_ptr<Program> first = start(firstSensor, "first.txt");
    const std::unique_ptr<Program> second = start(secondSensor, "second.txt");
    auto lastFrame = std::chrono::steady_clock::now();
    const auto sensorsSend = [&] { // a sensor gone quiet would end each run
        if (ElapsedMs(lastFrame) < 400)
            return;
        firstSensor.send(ValueFrame(21.5));
        secondSensor.send(ValueFrame(22.5));
        lastFrame = std::chrono::steady_clock::now();
    };
    const std::string said = "zek640-log: MQTT: ";
    const std::string keepsClosing = said + "the broker keeps closing the connection soon after connecting: another "
                                            "client may use the same client id (--mqtt-client-id)";
    const auto mqttLines = [](const Program &logger) {
        std::vector<std::string> lines;
        for (const std::string &line : logger.StderrLines())
            if (Contains(line, "MQTT"))
                lines.push_back(line);
        return lines;
    };
    const auto saidAfterIt = [&](const Program &logger) {
        const std::vector<std::string> lines = mqttLines(logger);
        const auto told = std::find(lines.begin(), lines.end(), keepsClosing);
        return told == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(told + 1, lines.end());
    };
    const auto closings = [&] {
        const std::string log = broker.log();
        size_t count = 0;
        for (size_t at = log.find("already connected"); at != std::string::npos;
             at = log.find("already connected", at + 1))
            ++count;
        return count;
    };
    const auto bothSaidIt = [&] {
        return AnyLineHas(first->StderrLines(), keepsClosing) && AnyLineHas(second->StderrLines(), keepsClosing);
    };
    ASSERT_TRUE(WaitFor(bothSaidIt, 30000, sensorsSend))
        << first->StderrText() << second->StderrText();
    const size_t closedBefore = closings();
    ASSERT_TRUE(WaitFor([&] { return closings() >= closedBefore + 6; }, 20000, sensorsSend))
        << "the two go on taking turns";
    second->Signal(SIGTERM);
    EXPECT_EQ(second->WaitForExit(10000), 0) << second->StderrText();
    const std::string back = said + "connected to " + broker.name() + " again";
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(saidAfterIt(*first), back); }, 30000, sensorsSend))
        << first->StderrText();
    first->Signal(SIGTERM);
    EXPECT_EQ(first->WaitForExit(10000), 0) << first->StderrText();
    for (const Program *logger : {first.get(), second.get()}) {
        const std::vector<std::string> lines = mqttLines(*logger);
        SCOPED_TRACE(logger->StderrText());
        ASSERT_EQ(std::count(lines.begin(), lines.end(), keepsClosing), 1);
        const auto told = std::find(lines.begin(), lines.end(), keepsClosing);
        EXPECT_EQ(lines.front(), said + "connected to " + broker.name());
        EXPECT_LE(std::count_if(lines.begin(), told, [&](const std::string &line) { return Contains(line, "lost"); }),
                  3)
            << "before it was clear, each loss was said";
        const std::vector<std::string> after = saidAfterIt(*logger);
        if (logger == first.get()) {
            ASSERT_EQ(after.size(), 1u) << "the return alone, once the connection lasted";
            EXPECT_EQ(after[0].rfind(back, 0), 0u) << after[0];
        } else {
            EXPECT_EQ(after, std::vector<std::string>{}) << "nothing more while the other took turns with it";
        }
    }
}

TEST(LogCommandMqtt, BadBrokerSettingsAreAUsageErrorBeforeAnythingStarts) {
    TempFolder folder;
    SensorPty sensor;
    const std::vector<std::vector<std::string>> cases = {
        {"--mqtt", "http://127.0.0.1/lab"},
        {"--mqtt", "mqtt://127.0.0.1:99999/lab"},
        {"--mqtt", "mqtt://127.0.0.1/lab/#"},
        {"--mqtt-user", "someone"},
        {"--mqtt", "mqtt://127.0.0.1/lab", "--mqtt-user", "u", "--mqtt-password-file", folder.path("missing")},
    };
    for (const std::vector<std::string> &mqtt : cases) {
        SCOPED_TRACE(mqtt.back());
        std::vector<std::string> arguments = {"--device", sensor.path(), "--log", "log.txt"};
        arguments.insert(arguments.end(), mqtt.begin(), mqtt.end());
        const std::unique_ptr<Program> logger = StartLogger(arguments, folder.path());
        EXPECT_EQ(logger->WaitForExit(10000), 2);
        EXPECT_EQ(SplitLines(logger->StderrText()).size(), 1u) << logger->StderrText();
        EXPECT_EQ(access(folder.path("log.txt").c_str(), F_OK), -1) << "nothing started";
    }
}

TEST(LogCommandWithoutADesktop, RunsWithNothingButAPath) {
    TempFolder folder;
    Program simulator({SIMULATOR_PATH, "--interval", "0.2", "--duration", "60"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return Contains(simulator.Stdout(), "\n"); }, kStartMs)) << "zek640-sim named no device";
    const std::string device = simulator.StdoutLines()[0];
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", device, "--log", "log.txt", "--count", "3"}, folder.path(), {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(logger->WaitForExit(30000), 0) << logger->StderrText();
    EXPECT_EQ(logger->StderrText(), "") << "no complaint about a display, fonts or a session bus";
    EXPECT_EQ(LogRecords(folder.path("log.txt")).size(), 3u);
    EXPECT_EQ(logger->StdoutLines().size(), 3u);
    simulator.Signal(SIGTERM);
    simulator.WaitForExit(15000);
}

// The logger runs on the C run-time alone, its C++ run-time linked in: no Qt, not even its core, and no ICU.
TEST(LogCommandWithoutADesktop, LinksNoGuiLibrary) {
    std::string libraries;
    ASSERT_EQ(RunShell(std::string("ldd ") + LOG_COMMAND_PATH, &libraries), 0) << libraries;
    ASSERT_TRUE(Contains(libraries, "libc.so.6")) << libraries;
    for (const char *gui : {"Qt6", "libicu", "libdbus", "fontconfig", "libX11", "libxcb", "libEGL", "libGL", "wayland"})
        EXPECT_FALSE(Contains(libraries, gui)) << gui << " in\n" << libraries;
}

// The unit is a template; systemd-analyze checks an instance of it. Its program is the one just
// built and its manual page the project's own, as neither may be installed here.
// One run of the logger on the device until it has logged the given readings; the frames are sent
// once it has opened the port and its log.
void LogReadings(SensorPty &sensor, const std::vector<std::string> &arguments, const std::string &folder,
                 const std::vector<double> &celsius) {
    std::vector<std::string> all = arguments;
    all.insert(all.end(), {"--format", "csv", "--count", std::to_string(celsius.size())});
    const std::unique_ptr<Program> logger = StartLogger(all, folder);
    EXPECT_TRUE(WaitFor([&] { return CsvHeaderShown(*logger) || logger->Ended(); }, kStartMs));
    FrameFeed feed(sensor, ValueFrames(celsius));
    WaitFor([&] { return logger->Ended(); }, 20000, feed);
    EXPECT_EQ(logger->WaitForExit(1000), 0) << logger->StderrText();
}

// The service names a new log after its device's own name; a log that it kept under the device's
// whole path, escaped as systemd escapes it, is the one that goes on.
TEST(LogCommandLog, DeviceFieldIsTheDevicesOwnNameAndAnEarlierEscapedLogGoesOn) {
    if (!ToolExists("systemd-escape"))
        GTEST_SKIP() << "systemd-escape is not installed";
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.path("by-id").c_str(), 0700), 0);
    SensorPty sensor;
    const std::string fresh = folder.path("by-id/usb-FTDI_FT232R_USB_UART_A10K1BCD-if00-port0");
    const std::string earlier = folder.path("by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
    for (const std::string &link : {fresh, earlier})
        ASSERT_EQ(symlink(sensor.path().c_str(), link.c_str()), 0);

    const std::string freshLog = folder.path("usb-FTDI_FT232R_USB_UART_A10K1BCD-if00-port0.txt");
    LogReadings(sensor, {"--device", fresh, "--log", "{device}.txt", "--append"}, folder.path(), {20.5});
    EXPECT_EQ(LogRecords(freshLog), Numbered(0, {20.5}));

    std::string escaped;
    ASSERT_EQ(RunShell("systemd-escape --path '" + earlier + "'", &escaped), 0) << escaped;
    escaped = escaped.substr(0, escaped.find('\n'));
    const std::string oldLog = folder.path(escaped + ".txt");
    ASSERT_NE(oldLog.find("by\\x2did-usb\\x2dProlific"), std::string::npos) << oldLog;
    LogReadings(sensor, {"--device", earlier, "--log", oldLog}, folder.path(), {21.5, 22.5});
    LogReadings(sensor, {"--device", earlier, "--log", "{device}.txt", "--append"}, folder.path(), {23.5});
    EXPECT_EQ(LogRecords(oldLog), Numbered(0, {21.5, 22.5, 23.5}));
    EXPECT_EQ(FilesIn(folder.path(), ".txt").size(), 2u) << "a log beside " << oldLog;
}

// The units as the package ships them, with the program of this build in place of the installed one.
struct ServiceUnit {
    const char *file;
    const char *instance;
    double highestExposure; // systemd-analyze security's overall exposure level, at most
};

void PrintTo(const ServiceUnit &unit, std::ostream *out) { *out << unit.file; }

class LogCommandServiceUnit : public testing::TestWithParam<ServiceUnit> {};

TEST_P(LogCommandServiceUnit, PassesSystemdVerifyAndItsSecurityLevel) {
    if (!ToolExists("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    TempFolder folder;
    const ServiceUnit &tested = GetParam();
    const std::string unitName = tested.instance;
    std::string unit = ReadFileBytes(std::string(PACKAGING_DIR) + "/" + tested.file);
    const size_t program = unit.find("/usr/bin/zek640-log");
    ASSERT_NE(program, std::string::npos) << unit;
    unit.replace(program, std::strlen("/usr/bin/zek640-log"), LOG_COMMAND_PATH);
    std::ofstream(folder.path(unitName)) << unit;
    ASSERT_EQ(mkdir(folder.path("man").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.path("man/man1").c_str(), 0700), 0);
    const std::string page = ReadFileBytes(std::string(PACKAGING_DIR) + "/man/zek640-log.1");
    if (!page.empty()) // else the unit's Documentation= names a page that nobody ships, and verify says so
        std::ofstream(folder.path("man/man1/zek640-log.1")) << page;
    // Without man, systemd-analyze cannot look up any manual page; the rest of the unit is checked all the same.
    const std::string manPages = ToolExists("man") ? "" : "--man=no ";
    std::string output;
    EXPECT_EQ(RunShell("MANPATH=" + folder.path("man") + " systemd-analyze verify " + manPages + folder.path(unitName),
                       &output),
              0)
        << output;
    for (const std::string &line : SplitLines(output))
        EXPECT_FALSE(Contains(line, "zek640-log")) << line;

    std::string security;
    ASSERT_EQ(RunShell("systemd-analyze security --offline=yes " + folder.path(unitName), &security), 0)
        << security;
    std::smatch level;
    ASSERT_TRUE(std::regex_search(security, level, std::regex("Overall exposure level for [^:]*: ([0-9.]+)")))
        << security;
    EXPECT_LE(std::stod(level[1]), tested.highestExposure) << security;
}

INSTANTIATE_TEST_SUITE_P(Units, LogCommandServiceUnit,
                         testing::Values(ServiceUnit{"zek640-log@.service", "zek640-log@dev-ttyUSB0.service", 2.0},
                                         ServiceUnit{"zek640-log-mqtt@.service",
                                                     "zek640-log-mqtt@dev-ttyUSB0.service", 3.0}),
                         [](const testing::TestParamInfo<ServiceUnit> &unit) {
                             return unit.index == 0 ? "Plain" : "Broker";
                         });

// systemd's side of its notify protocol: the socket that NOTIFY_SOCKET names, and what came there.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string &path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~NotifySocket() { close(fd_); }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    std::string variable() const { return "NOTIFY_SOCKET=" + path_; }

    // Each datagram that has come, in the order it came.
    const std::vector<std::string> &received() {
        char datagram[4096];
        for (long n; (n = recv(fd_, datagram, sizeof datagram, 0)) >= 0;)
            received_.emplace_back(datagram, static_cast<size_t>(n));
        return received_;
    }
    bool Has(const std::string &part) {
        const std::vector<std::string> &all = received();
        return std::any_of(all.begin(), all.end(), [&](const std::string &one) { return Contains(one, part); });
    }
    long Count(const std::string &datagram) {
        const std::vector<std::string> &all = received();
        return std::count(all.begin(), all.end(), datagram);
    }

  private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> received_;
};

std::string Received(NotifySocket &notify) {
    std::string all;
    for (const std::string &datagram : notify.received())
        all += "[" + datagram + "] ";
    return all;
}

// Under systemd: ready once the port and the log are open, then alive at every tick and a status
// line that says what the logger does, its readings and the last one, and, once the adapter is
// pulled out, that it waits for it. A line end in the log's name stays in the status line.
TEST(LogCommandService, ReadyOnceOpenThenAliveAtEachTickWithAStatusLine) {
    TempFolder folder;
    NotifySocket notify(folder.path("notify"));
    SensorPty sensor;
    const std::string logName = "log\nREADY=0.txt";
    const std::string log = folder.path(logName);
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", logName, "--reconnect", "0.5"}, folder.path(),
        With(InheritedEnvironment(), {notify.variable(), "WATCHDOG_USEC=60000000"}));
    ASSERT_TRUE(WaitFor([&] { return notify.Has("READY=1"); }, kStartMs)) << logger->StderrText();
    EXPECT_TRUE(HasHeader(log)) << "ready before the log was begun";
    const std::vector<std::string> first = notify.received();
    EXPECT_EQ(first.front(), "STATUS=acquiring from " + sensor.path() + " into log?READY=0.txt"
                                 "; 0 readings")
        << Received(notify);
    FrameFeed feed(sensor, ValueFrames({4.0, 5.0}));
    ASSERT_TRUE(WaitFor([&] { return notify.Has("; 2 readings, the last 5.0 \xC2\xB0" "C (sample 1) at "); }, 20000,
                        feed))
        << Received(notify);
    sensor.hangUp();
    EXPECT_TRUE(WaitFor([&] { return notify.Has("STATUS=waiting for the sensor's port " + sensor.path() +
                                                 " (tried every 0.5 s); 2 readings"); },
                        20000))
        << Received(notify);
    const long alive = notify.Count("WATCHDOG=1");
    EXPECT_TRUE(WaitFor([&] { return notify.Count("WATCHDOG=1") >= alive + 2; }, 5000))
        << "alive at every tick while it waits too";
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0) << logger->StderrText();
    EXPECT_EQ(notify.Count("READY=1"), 1) << Received(notify);
    for (const std::string &datagram : notify.received())
        EXPECT_EQ(datagram.find('\n'), std::string::npos) << "one assignment a datagram: " << datagram;
}

// The watchdog another process is meant for (WATCHDOG_PID), or none at all, is not fed; the
// logger runs as well without a service manager that listens.
TEST(LogCommandService, WatchdogOfAnotherProcessOrNoneIsNotFed) {
    for (const char *watchdog : {"WATCHDOG_PID=1", "WATCHDOG_USEC=0"}) {
        TempFolder folder;
        NotifySocket notify(folder.path("notify"));
        SensorPty sensor;
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", sensor.path(), "--duration", "2"}, folder.path(),
                        With(InheritedEnvironment(), {notify.variable(), "WATCHDOG_USEC=60000000", watchdog}));
        EXPECT_EQ(logger->WaitForExit(20000), 0) << watchdog << ": " << logger->StderrText();
        EXPECT_TRUE(notify.Has("READY=1")) << watchdog;
        EXPECT_EQ(notify.Count("WATCHDOG=1"), 0) << watchdog;
    }
}

// Run as systemd runs a service whose stderr is the journal: JOURNAL_STREAM names that stream.
std::unique_ptr<Program> StartLoggerOnJournal(const std::vector<std::string> &arguments, const std::string &folder,
                                              const std::string &journalStream) {
    std::vector<std::string> command{"/bin/sh", "-c",
                                     "JOURNAL_STREAM=$(stat -L -c %d:%i " + journalStream + ") exec \"$@\"", "sh",
                                     LOG_COMMAND_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<Program>(command, folder);
}

// In the journal, each message has its priority: the lost adapter is an error, the lost broker a
// warning, the broker reached and the port tried again are news. The readings stay on stdout, and
// there without a priority, as stdout is no journal's.
TEST(LogCommandService, MessagesToTheJournalCarryTheirPriority) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLoggerOnJournal({"--device", sensor.path(), "--log", "log.txt", "--reconnect", "0.5", "--mqtt",
                              broker.url()},
                             folder.path(), "/proc/self/fd/2");
    const auto saidLine = [&](const std::string &line) {
        return WaitFor([&] { return AnyLineHas(logger->StderrLines(), line); }, 20000);
    };
    ASSERT_TRUE(saidLine("<6>zek640-log: MQTT: connected to " + broker.name())) << logger->StderrText();
    sensor.send(ValueFrame(21.5));
    ASSERT_TRUE(WaitFor([&] { return logger->StdoutLines().size() == 1; }, 20000)) << logger->StderrText();
    broker.stop();
    ASSERT_TRUE(saidLine("<4>zek640-log: MQTT: lost the broker " + broker.name())) << logger->StderrText();
    sensor.hangUp();
    ASSERT_TRUE(saidLine("<3>zek640-log: Connection Error: No connection!")) << logger->StderrText();
    ASSERT_TRUE(saidLine("<6>zek640-log: trying to open the port again every 0.5 s.")) << logger->StderrText();
    ASSERT_TRUE(saidLine("<3>zek640-log: ComPort Error: ")) << logger->StderrText();
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0) << logger->StderrText();
    for (const std::string &line : logger->StderrLines()) {
        EXPECT_TRUE(std::regex_search(line, std::regex("^<[346]>zek640-log: "))) << line;
        EXPECT_FALSE(Contains(line, "21.5")) << line;
    }
    const std::vector<std::string> shown = logger->StdoutLines();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(Contains(shown[0], "  0  21.5 \xC2\xB0" "C")) << shown[0];
    EXPECT_NE(shown[0][0], '<');
}

// A JOURNAL_STREAM that names another stream (inherited from a service by a program that was
// started from it, its stderr a file of its own) puts no priority on the lines.
TEST(LogCommandService, StreamThatIsNotTheJournalsHasNoPriorities) {
    TempFolder folder;
    const std::unique_ptr<Program> logger =
        StartLoggerOnJournal({"--device", folder.path("none")}, folder.path(), "/proc/self/fd/1");
    EXPECT_EQ(logger->WaitForExit(20000), 4) << logger->StderrText();
    const std::vector<std::string> said = logger->StderrLines();
    ASSERT_FALSE(said.empty());
    for (const std::string &line : said)
        EXPECT_EQ(line.rfind("zek640-log: ", 0), 0u) << line;
}

} // namespace
