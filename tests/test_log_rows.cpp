// The rows of each format as the reader takes them apart: every format read, what is no record, what
// is no log, and lines cut by NUL bytes or longer than the buffer.
#include "platform/core/engine_core.h"
#include "runlog/log_reader.h"
#include "support/saved_log_samples.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(LogReader, EveryFormatIsRead) {
    std::vector<Reading> readings;
    for (int at = 0; at < 10; ++at)
        readings.push_back({kStart + at + (at % 2 ? 0.0 : 0.0), static_cast<float>(at) - 4.5f});
    const FormatCase formats[] = {{"classic (C locale)", "c.txt", false},
                                  {"classic (de_DE)", "de.txt", true},
                                  {"csv", "log.csv", false},
                                  {"jsonl", "log.jsonl", false}};
    for (const FormatCase &format : formats) {
        SCOPED_TRACE(format.name);
        if (format.german && !GermanLocale())
            continue;
        TempFolder folder;
        const std::string path = folder.path(format.file);
        WriteFile(path, LogOf(format, readings));
        LogReader reader(path);
        History history;
        const LogReadReport report = reader.readInto(&history);
        ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
        EXPECT_EQ(report.records, 10u);
        EXPECT_EQ(report.skipped, 0u);
        ExpectRecords(history, readings);
        const bool rows = std::string(format.name) == "csv" || std::string(format.name) == "jsonl";
        EXPECT_EQ(report.sensorErrors, rows ? 2u : 0u);
        EXPECT_EQ(report.events, rows ? 1u : 0u);
        EXPECT_EQ(history.statsFor(kStart, kStart + 10).gaps, rows ? 1u : 0u);
    }
}

TEST(LogReader, ForeignLinesAreSkippedAndATornLastLineWaitsForItsEnd) {
    TempFolder folder;
    const std::string path = folder.path("t.txt");
    const std::string torn = ClassicRecord(CLocaleDate(kStart + 3), 3, 23.5f);
    WriteFile(path, kClassicHeader + ClassicRecord(CLocaleDate(kStart), 0, 20.0f) + "some note someone typed\r\n" +
                        ClassicRecord(CLocaleDate(kStart + 1), 1, 21.0f) + "   ;  x;  y;\r\n" +
                        ClassicRecord(CLocaleDate(kStart + 2), 2, 22.0f) + torn.substr(0, 30));
    LogReader reader(path);
    History history;
    LogReadReport report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
    EXPECT_EQ(report.records, 3u);
    EXPECT_EQ(report.skipped, 3u); // two foreign lines and the torn one
    EXPECT_EQ(report.firstSkippedLine, 4u);
    EXPECT_TRUE(report.tornLastLine);

    WriteFile(path, torn.substr(30), true);
    report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_EQ(report.records, 1u);
    EXPECT_EQ(report.skipped, 0u);
    EXPECT_FALSE(report.tornLastLine);
    ExpectRecords(history, {{kStart, 20.0f}, {kStart + 1, 21.0f}, {kStart + 2, 22.0f}, {kStart + 3, 23.5f}});
}

// A block of NUL bytes, as a copytruncate or a power cut leaves one, ends the line before it: the
// record after it is read, and the one before it if it is whole; one cut short by it is skipped.
TEST(LogReader, ABlockOfNulBytesCostsNoRecordAfterIt) {
    const std::string nuls(5000, '\0');
    const std::vector<double> times = {kStart, kStart + 1, kStart + 2};
    const std::vector<Reading> all = {{kStart, 0.0f}, {kStart + 1, 1.0f}, {kStart + 2, 2.0f}};
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "csv");
        const std::string log = classic ? ClassicLog(times) : CsvLog(times);
        const std::size_t second = log.rfind('\n', log.rfind('\n', log.size() - 2) - 1) + 1; // the second record
        const struct {
            const char *name;
            std::string bytes;
            std::vector<Reading> kept;
            std::uint64_t skipped;
        } cases[] = {
            {"after a whole line", log.substr(0, second) + nuls + log.substr(second), all, 0},
            {"after a line cut short", log.substr(0, second) + log.substr(second, 12) + nuls + log.substr(second), all,
             1},
            {"before the last line end", log.substr(0, log.size() - 1) + nuls + "\n", all, 0},
            {"ending the file", log + nuls, all, 1},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            TempFolder folder;
            WriteFile(folder.path("t.log"), c.bytes);
            LogReader reader(folder.path("t.log"));
            History history;
            const LogReadReport report = reader.readInto(&history);
            ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
            ExpectRecords(history, c.kept);
            EXPECT_EQ(report.skipped, c.skipped);
            long long rows = 0;
            EXPECT_EQ(ExportToText(reader, kStart, kStart + 2, &rows), ExpectedExport(c.kept, kStart, kStart + 2));
        }
    }
}

TEST(LogReader, WhatIsNoLogIsRefused) {
    TempFolder folder;
    WriteFile(folder.path("notes.txt"), "shopping: milk\nbread\n");
    History history;
    LogReadReport report = LogReader(folder.path("notes.txt")).readInto(&history);
    EXPECT_EQ(report.result, LOG_READ_NOT_A_LOG);
    EXPECT_FALSE(report.message.empty());
    report = LogReader(folder.path("missing.txt")).readInto(&history);
    EXPECT_EQ(report.result, LOG_READ_OPEN_FAILED);
    EXPECT_NE(report.message.find("missing.txt"), std::string::npos) << report.message;
    EXPECT_EQ(LogReader(folder.path()).readInto(&history).result, LOG_READ_OPEN_FAILED); // a folder
    EXPECT_EQ(history.size(), 0u);
}

// What holds no line a logger wrote is refused at once, saying so: no file is taken for an empty log.
TEST(LogReader, FilesThatHoldNoRecordsAreRefused) {
    TempFolder folder;
    WriteFile(folder.path("empty.txt"), "");
    WriteFile(folder.path("zeros.txt"), std::string(3 * LogReader::kBufferBytes, '\0'));
    WriteFile(folder.path("torn.txt"), kClassicHeader.substr(0, 20));
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        int result;
        const char *said;
    } cases[] = {
        {folder.path("empty.txt"), LOG_READ_NO_RECORDS, "empty.txt holds no records: it is empty"},
        {folder.path("zeros.txt"), LOG_READ_NO_RECORDS, "zeros.txt holds no records: its first megabyte has no"},
        {folder.path("torn.txt"), LOG_READ_NO_RECORDS, "torn.txt holds no records: it has no line end"},
        {folder.path("fifo"), LOG_READ_OPEN_FAILED, "fifo is not a regular file"},
        {folder.path(), LOG_READ_OPEN_FAILED, " is not a regular file"},
        {"/dev/zero", LOG_READ_OPEN_FAILED, "/dev/zero is not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        LogReader reader(c.path);
        History history;
        const LogReadReport report = reader.readInto(&history);
        EXPECT_EQ(report.result, c.result);
        EXPECT_NE(report.message.find(c.said), std::string::npos) << report.message;
        long long rows = 0;
        EXPECT_EQ(LogReader(c.path).exportRange(kStart, kStart + 10, folder.path("out.csv"), &rows).result, c.result);
    }
}

TEST(LogReader, ALineLongerThanTheBufferIsOneSkippedLine) {
    TempFolder folder;
    const std::vector<Reading> records = {{kStart, 20.5f}, {kStart + 0.5, 21.0f}};
    std::string log = kCsvHeader + std::string(3 * LogReader::kBufferBytes + 100, 'x') + "\n";
    for (std::size_t at = 0; at < records.size(); ++at)
        log += UtcTime(records[at].time) + "," + std::to_string(at) + "," + CelsiusText(records[at].celsius) + ",,,\n";
    WriteFile(folder.path("t.csv"), log);
    LogReader reader(folder.path("t.csv"));
    History history;
    const LogReadReport report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_EQ(report.skipped, 1u);
    EXPECT_EQ(report.firstSkippedLine, 2u);
    ExpectRecords(history, records);
    long long rows = 0;
    EXPECT_EQ(ExportToText(reader, kStart, kStart + 1, &rows), ExpectedExport(records, kStart, kStart + 1));
}

} // namespace

// A rewritten JSON-lines log is taken for one from its first line, and read whole.
TEST(LogReader, AJsonLinesLogRewrittenByAnotherToolIsRead) {
    TempFolder folder;
    const std::string path = folder.path("rewritten.jsonl");
    WriteFile(path, "{\"celsius\": 20.5, \"sample\": 0, \"time\": \"" + UtcTime(kStart) + "\"}\n" +
                        "{\"event\": \"connection lost\", \"time\": \"" + UtcTime(kStart + 1) + "\"}\n" +
                        "{\"celsius\": 2.15e1, \"sample\": 1, \"time\": \"" + UtcTime(kStart + 2) + "\"}\n" +
                        "{\"celsius\": \"22\", \"sample\": 2, \"time\": \"" + UtcTime(kStart + 3) + "\"}\n");
    LogReader reader(path);
    History history;
    const LogReadReport report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
    EXPECT_EQ(report.records, 2u);
    EXPECT_EQ(report.events, 1u);
    EXPECT_EQ(report.skipped, 1u);
    EXPECT_EQ(report.firstSkippedLine, 4u);
    ExpectRecords(history, {{kStart, 20.5f}, {kStart + 2, 21.5f}});
}
