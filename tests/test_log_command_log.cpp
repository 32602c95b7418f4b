// zek640-log end to end: its log file, against the window's and read back by --plot and pandas;
// its name, the file it finds there, a torn last row.
#include "log_command_fixture.h"
#include "platform/core/engine_core.h"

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

    // The old file keeps a name of its own and the new one comes whole under the log's, so that the log's
    // name never names nothing, whenever the logger takes the first SIGHUP: before the new file comes it
    // stays on the old one, after, it takes the new one at once.
    ASSERT_EQ(link(log.c_str(), (log + ".1").c_str()), 0);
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
        const std::vector<std::string> environment =
            With(InheritedEnvironment(),
                 {std::string("LD_PRELOAD=") + CLOCK_SHIFT_PATH, "ZEK640_CLOCK_SHIFT=" + shift,
                  std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"});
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

} // namespace
