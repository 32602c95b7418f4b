// zek640-log end to end: an adapter unplugged and plugged in again, or absent at the start.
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

// Every line on standard error is one whole message of the logger's own.
void ExpectOwnMessages(const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("zek640-log: ", 0), 0u) << line;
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

} // namespace
