// zek640-log end to end: the times of its readings, alike on standard output, in the log and at
// the broker, and a wall clock set back under it.
#include "log_command_fixture.h"
#include "support/mqtt_broker.h"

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
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.jsonl", "--format", "jsonl", "--count", "4", "--mqtt", broker.url()},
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
        With(InheritedEnvironment(),
             {std::string("LD_PRELOAD=") + CLOCK_SHIFT_PATH, "ZEK640_CLOCK_SHIFT=" + shift,
              std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"});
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
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string &line) { return Contains(line, "clock set back"); }),
              1);
}

} // namespace
