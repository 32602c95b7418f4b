// zek640-log end to end: what it shows on standard output in each format, bytes that make no
// frame, and a reader of standard output that is slow or goes away.
#include "log_command_fixture.h"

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

// --- Standard output that does not keep up ------------------------------------------------------

// Frames in bursts, as many as a tick takes, until the logger has logged `count` of them.
bool FeedBursts(SensorPty &sensor, int count, const std::string &log) {
    std::string burst;
    for (int i = 0; i < 35; ++i)
        burst += ValueFrame(21.5);
    int sent = 0;
    return WaitFor([&] { return RecordCount(log) >= count; }, 60000,
                   [&] {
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

} // namespace
