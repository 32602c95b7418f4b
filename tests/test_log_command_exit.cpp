// zek640-log end to end: how a run ends, its exit codes and the one line that says why: usage
// errors, a port that cannot be opened or is held, a log that cannot be written, signals, a lost sensor.
#include "log_command_fixture.h"
#include "platform/core/engine_core.h"
#include "support/terminal_text.h"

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
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <locale.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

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
    std::ofstream(heldLog, std::ios::binary)
        << kLogHeader << "Fri Dec 18 14:02:11 2026;                   0;    23.5;\r\n";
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
        {"a client library without its functions",
         logging({LOG_COMMAND_PATH, "--mqtt", "mqtt://127.0.0.1/lab"}),
         {std::string("LD_LIBRARY_PATH=") + UNUSABLE_MOSQUITTO_DIR},
         "zek640-log: the MQTT client library libmosquitto.so.1 has no mosquitto_lib_init"},
        {"a client library that fails to initialise",
         logging({LOG_COMMAND_PATH, "--mqtt", "mqtt://127.0.0.1/lab"}),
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
        {{"--device", link},
         " is in use by zek640-log (process ",
         "Close that program, or choose another port. Then start zek640-log again."},
        {{"--device", "./nothere"},
         "COM1 (./nothere): no such device.",
         "Give the sensor's device with --device PATH."},
        {{"--port", "5", "--com5=" + folder.path("unplugged")},
         "): no such device.",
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
        EXPECT_TRUE(line.size() > c.advice.size() &&
                    line.compare(line.size() - c.advice.size(), std::string::npos, c.advice) == 0)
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
        const char *processName = name.c_str();
        holder_.StartRunning([processName, lock, &ready] {
            prctl(PR_SET_NAME, processName);
            const char held = flock(lock, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &held, 1) == 1)
                pause();
            return 0;
        });
        ::close(ready[1]);
        char held = 'n';
        const std::string content = "      " + std::to_string(holder_.pid()) + "\n"; // as minicom writes it
        held_ = holder_.Started() && read(ready[0], &held, 1) == 1 && held == 'y' &&
                write(lock, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::close(ready[0]);
        ::close(lock);
    }
    ~NamedLockHolder() {
        holder_.Signal(SIGKILL);
        holder_.Wait();
        unlink(lockFile_.c_str());
    }
    bool held() const { return held_; }
    pid_t pid() const { return holder_.pid(); }

  private:
    std::string lockFile_;
    ChildProcess holder_;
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
    const NamedLockHolder holder("\x1B]2;OWNED\x07\xC2\x9B"
                                 "2J\x9B",
                                 lockFile);
    if (!holder.held())
        GTEST_SKIP() << "cannot hold a lock file in /run/lock here";
    const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path()}, folder.path());
    EXPECT_EQ(logger->WaitForExit(kStartMs), 4);
    const std::string said = logger->StderrText();
    EXPECT_FALSE(HasTerminalControls(said)) << said;
    EXPECT_TRUE(Contains(said, "is in use by ?]2;OWNED??2J\xEF\xBF\xBD (process " + std::to_string(holder.pid()) + ")"))
        << said;
}

} // namespace
