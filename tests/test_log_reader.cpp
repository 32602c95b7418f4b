// Saved logs read into the run's history: the classic log with dates of the C locale and of the
// running one (this test runs under de_DE), CSV and JSON lines, what is no record, a growing file,
// and the CSV export of a time range read again from the file.
#include "platform/core/engine_core.h"
#include "runlog/log_reader.h"
#include "support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr double kStart = 1793527200.0; // 2026-11-01T02:00:00Z, a whole hour in every zone we meet
const std::string kClassicHeader = "         Date & Time;     Local Time(sec);    T,\xB0"
                                   "C;\r\n\r\n";
const std::string kCsvHeader = "time,sample,celsius,error,text,event\n";

struct Reading {
    double time;
    float celsius;
};

void WriteFile(const std::string &path, const std::string &bytes, bool append = false) {
    std::ofstream file(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    file << bytes;
}

std::string CelsiusText(float celsius) {
    const long tenths = std::lround(static_cast<double>(celsius) * 10.0);
    return (tenths < 0 ? "-" : "") + std::to_string(std::labs(tenths) / 10) + "." +
           std::to_string(std::labs(tenths) % 10);
}

std::string Padded(const std::string &text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A classic record as the logger writes it: "%20s; %19d; %7.1f;" CR LF.
std::string ClassicRecord(const std::string &date, long long sample, float celsius) {
    return Padded(date, 20) + "; " + Padded(std::to_string(sample), 19) + "; " + Padded(CelsiusText(celsius), 7) +
           ";\r\n";
}

// The date as the C locale's %c writes it, in local time.
std::string CLocaleDate(double time) {
    const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t before = uselocale(c);
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%c", &local);
    uselocale(before);
    freelocale(c);
    return text;
}

// The date as the logger writes it under the running locale: its %c, in Latin-1.
std::string RunningLocaleDate(double time) {
    char text[256];
    FormatLatin1DateTimeString(time, "%c", text, sizeof text);
    return text;
}

std::string UtcTime(double time) {
    char text[UTC_TIME_SIZE];
    FormatUtcDateTime(time, text, sizeof text);
    return text;
}

bool GermanLocale() {
    const char *time = std::setlocale(LC_TIME, nullptr);
    return time && std::strncmp(time, "de_DE", 5) == 0;
}

std::vector<Reading> Records(const History &history) {
    std::vector<HistoryPoint> points;
    history.pointsForView(history.firstTime(), history.lastTime(), 1 << 20, &points);
    std::vector<Reading> records;
    for (const HistoryPoint &point : points)
        if (!std::isnan(point.celsius))
            records.push_back({point.time, static_cast<float>(point.celsius)});
    return records;
}

void ExpectRecords(const History &history, const std::vector<Reading> &expected) {
    const std::vector<Reading> records = Records(history);
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t at = 0; at < records.size(); ++at) {
        EXPECT_NEAR(records[at].time, expected[at].time, 1e-6) << "record " << at;
        EXPECT_EQ(records[at].celsius, expected[at].celsius) << "record " << at;
    }
}

std::string ExportToText(const LogReader &reader, double from, double to, long long *rows) {
    std::FILE *out = std::tmpfile();
    *rows = reader.exportCsv(from, to, out);
    std::rewind(out);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, got);
    std::fclose(out);
    return text;
}

std::string ExpectedExport(const std::vector<Reading> &records, double from, double to) {
    std::string text = "time,celsius\n";
    for (const Reading &record : records)
        if (record.time >= from && record.time <= to)
            text += UtcTime(record.time) + "," + CelsiusText(record.celsius) + "\n";
    return text;
}

// The same ten readings, one a second, in each format; two sensor errors and an event in the
// middle of the CSV and JSON-lines logs, which have rows for them: in JSON lines one as earlier
// versions wrote it, one with the sensor's code.
struct FormatCase {
    const char *name;
    const char *file;
    bool german;
};

std::string LogOf(const FormatCase &format, const std::vector<Reading> &readings) {
    const std::string name = format.name;
    std::string log = name == "csv" ? kCsvHeader : name == "jsonl" ? "" : kClassicHeader;
    for (std::size_t at = 0; at < readings.size(); ++at) {
        const Reading &r = readings[at];
        const std::string sample = std::to_string(at);
        if (name == "csv") {
            log += UtcTime(r.time) + "," + sample + "," + CelsiusText(r.celsius) + ",,,\n";
            if (at == 4)
                log += UtcTime(r.time + 0.2) + ",,,2,\"No sensor is connected\",\n" + UtcTime(r.time + 0.25) +
                       ",,,5,\"undefined error!\",\n" + UtcTime(r.time + 0.3) + ",,,,,\"connection lost\"\n";
        } else if (name == "jsonl") {
            log += "{\"time\":\"" + UtcTime(r.time) + "\",\"sample\":" + sample +
                   ",\"celsius\":" + CelsiusText(r.celsius) + "}\n";
            if (at == 4)
                log += "{\"time\":\"" + UtcTime(r.time + 0.2) +
                       "\",\"error\":2,\"text\":\"No sensor is connected\"}\n" + "{\"time\":\"" +
                       UtcTime(r.time + 0.25) + "\",\"error\":5,\"text\":\"undefined error!\",\"code\":\"9\"}\n" +
                       "{\"time\":\"" + UtcTime(r.time + 0.3) + "\",\"event\":\"connection lost\"}\n";
        } else {
            const std::string date = format.german ? RunningLocaleDate(r.time) : CLocaleDate(r.time);
            log += ClassicRecord(date, static_cast<long long>(at), r.celsius);
        }
    }
    return log;
}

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

TEST(LogReader, GermanDatesAreTheLoggersOwn) {
    if (!GermanLocale())
        GTEST_SKIP() << "the de_DE locale is not installed (scripts/setup makes it)";
    // A month with an umlaut (März), written by the engine in Latin-1 as the logger writes it.
    const double march = 1773230400.0; // 2026-03-11T12:00:00Z
    const std::string date = RunningLocaleDate(march);
    ASSERT_NE(date.find("M\xE4r"), std::string::npos) << date;
    TempFolder folder;
    WriteFile(folder.path("m.txt"), kClassicHeader + ClassicRecord(date, 0, 1.5f));
    LogReader reader(folder.path("m.txt"));
    History history;
    ASSERT_EQ(reader.readInto(&history).result, LOG_READ_OK);
    ExpectRecords(history, {{march, 1.5f}});
}

TEST(LogReader, RecordsOfOneSecondAreSpreadOverIt) {
    TempFolder folder;
    std::string log = kClassicHeader;
    const int perSecond[] = {3, 2, 1, 2};
    std::vector<Reading> expected;
    long long sample = 0;
    for (int second = 0; second < 4; ++second)
        for (int k = 0; k < perSecond[second]; ++k, ++sample) {
            log += ClassicRecord(CLocaleDate(kStart + second), sample, static_cast<float>(sample));
            expected.push_back(
                {kStart + second + static_cast<double>(k) / perSecond[second], static_cast<float>(sample)});
        }
    WriteFile(folder.path("t.txt"), log);
    LogReader reader(folder.path("t.txt"));
    History history;
    ASSERT_EQ(reader.readInto(&history).result, LOG_READ_OK);
    ExpectRecords(history, expected);
}

// The hour that the end of summer time repeats (Berlin, 2026-10-25: 02:00 to 03:00 twice): a C
// locale date names no zone, and each record is taken in the order the file gives.
TEST(LogReader, TheHourThatSummerTimeRepeatsIsReadInOrder) {
    const char *zoneBefore = std::getenv("TZ");
    const std::string zone = zoneBefore ? zoneBefore : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const double from = 1792888200.0; // 2026-10-25T00:30:00Z, 02:30 summer time
    std::string log = kClassicHeader;
    std::vector<Reading> expected;
    for (int at = 0; at < 3600; ++at) { // to 01:30 UTC, 02:29:59 winter time
        log += ClassicRecord(CLocaleDate(from + at), at, static_cast<float>(at % 100));
        expected.push_back({from + at, static_cast<float>(at % 100)});
    }
    TempFolder folder;
    WriteFile(folder.path("t.txt"), log);
    LogReader reader(folder.path("t.txt"));
    History history;
    const LogReadReport report = reader.readInto(&history);
    if (zoneBefore)
        setenv("TZ", zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
    EXPECT_EQ(report.skipped, 0u);
    ExpectRecords(history, expected);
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

// A clock set back far enough leaves records earlier than the ones before them: the chart's time
// runs one way, so each is skipped and named, and an export agrees with the view.
TEST(LogReader, ARecordEarlierThanTheOneBeforeIsSkippedEverywhere) {
    TempFolder folder;
    const std::string csv = kCsvHeader + UtcTime(kStart) + ",0,20.0,,,\n" + UtcTime(kStart + 10) + ",1,21.0,,,\n" +
                            UtcTime(kStart + 5) + ",2,22.0,,,\n" + UtcTime(kStart + 11) + ",3,23.0,,,\n";
    WriteFile(folder.path("t.csv"), csv);
    LogReader reader(folder.path("t.csv"));
    History history;
    const LogReadReport report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_EQ(report.records, 3u);
    EXPECT_EQ(report.skipped, 1u);
    EXPECT_EQ(report.firstSkippedLine, 4u);
    const std::vector<Reading> kept = {{kStart, 20.0f}, {kStart + 10, 21.0f}, {kStart + 11, 23.0f}};
    ExpectRecords(history, kept);
    long long rows = 0;
    EXPECT_EQ(ExportToText(reader, kStart, kStart + 11, &rows), ExpectedExport(kept, kStart, kStart + 11));
}

std::string CsvLog(const std::vector<double> &times) {
    std::string log = kCsvHeader;
    for (std::size_t at = 0; at < times.size(); ++at)
        log += UtcTime(times[at]) + "," + std::to_string(at) + "," + CelsiusText(static_cast<float>(at)) + ",,,\n";
    return log;
}

std::string ClassicLog(const std::vector<double> &times) {
    std::string log = kClassicHeader;
    for (std::size_t at = 0; at < times.size(); ++at)
        log += ClassicRecord(CLocaleDate(times[at]), static_cast<long long>(at), static_cast<float>(at));
    return log;
}

// A record out of line with the records on both sides of it costs that record alone, in either
// format, read at once or followed as it grows; a clock really set back keeps costing the records
// earlier than the last one. The file's records are at these seconds after kStart.
TEST(LogReader, ARecordOutOfLineWithBothNeighboursIsSkippedAlone) {
    const double future = 2335219200.0 - kStart; // 2044-01-01T00:00:00Z
    struct Case {
        const char *name;
        std::vector<double> seconds;
        std::vector<std::size_t> kept; // the records shown, by their place in the file
        std::uint64_t firstSkippedLine;
    };
    const Case cases[] = {
        {"one in the future", {0, 1, 2, 3, 4, future, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 6, 7, 8, 9}, 7},
        {"one in the past", {0, 1, 2, -5000, 4, 5}, {0, 1, 2, 4, 5}, 5},
        {"two in the future", {0, 1, future, future + 1, 4, 5}, {0, 1, 2, 3}, 6},
        {"the clock set back", {0, 10, 11, 5, 6, 7, 12}, {0, 1, 2, 6}, 5},
        {"set back by a little", {0, 10, 5, 11}, {0, 1, 3}, 4},
        {"one in the future at the end", {0, 1, 2, future, 4}, {0, 1, 2, 4}, 5},
        {"the first in the future", {future, 1, 2}, {0}, 3},
    };
    TempFolder folder;
    for (const Case &c : cases)
        for (const bool classic : {false, true})
            for (const bool followed : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << (classic ? ", classic" : ", csv") << (followed ? ", followed" : ""));
                std::vector<double> times;
                for (const double second : c.seconds)
                    times.push_back(kStart + second);
                const std::string path = folder.path(classic ? "t.txt" : "t.csv");
                const std::string log = classic ? ClassicLog(times) : CsvLog(times);
                const std::size_t headerLines = classic ? 2 : 1;
                LogReader reader(path);
                History history;
                LogReadReport report{};
                std::uint64_t skipped = 0, firstSkipped = 0;
                const auto count = [&](const LogReadReport &read) {
                    if (read.skipped > 0 && firstSkipped == 0)
                        firstSkipped = read.firstSkippedLine;
                    skipped += read.skipped;
                };
                if (followed) { // one record a read, the last one read when the following ends
                    reader.setFollowing(true);
                    std::size_t at = log.find('\n') + 1;
                    for (std::size_t line = 1; line < headerLines; ++line)
                        at = log.find('\n', at) + 1;
                    WriteFile(path, log.substr(0, at));
                    for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
                        WriteFile(path, log.substr(at, end + 1 - at), true);
                        report = reader.readInto(&history);
                        ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
                        count(report);
                    }
                    reader.setFollowing(false);
                } else {
                    WriteFile(path, log);
                }
                report = reader.readInto(&history);
                ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
                count(report);
                std::vector<Reading> kept;
                for (const std::size_t at : c.kept)
                    kept.push_back({times[at], static_cast<float>(at)});
                ExpectRecords(history, kept);
                EXPECT_EQ(skipped, c.seconds.size() - c.kept.size());
                EXPECT_EQ(firstSkipped, c.firstSkippedLine + (classic ? 1 : 0));
                long long rows = 0;
                EXPECT_EQ(ExportToText(reader, kStart - 10000, kStart + future, &rows),
                          ExpectedExport(kept, kStart - 10000, kStart + future));
            }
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

// A second's records of which a read without following took the first ones, then following the
// rest: each is shown, in the file's order, inside its second.
TEST(LogReader, TheRestOfASecondReadPartWayIsKept) {
    TempFolder folder;
    const std::string path = folder.path("t.txt");
    std::string first = kClassicHeader, rest;
    for (int at = 0; at < 10; ++at)
        (at < 3 ? first : rest) += ClassicRecord(CLocaleDate(kStart), at, static_cast<float>(at));
    rest += ClassicRecord(CLocaleDate(kStart + 1), 10, 10.0f);
    WriteFile(path, first);
    LogReader reader(path);
    History history;
    ASSERT_EQ(reader.readInto(&history).result, LOG_READ_OK);
    reader.setFollowing(true);
    WriteFile(path, rest, true);
    LogReadReport report = reader.readInto(&history);
    EXPECT_EQ(report.skipped, 0u);
    reader.setFollowing(false);
    report = reader.readInto(&history);
    EXPECT_EQ(report.skipped, 0u);
    const std::vector<Reading> records = Records(history);
    ASSERT_EQ(records.size(), 11u);
    for (std::size_t at = 0; at < records.size(); ++at) {
        EXPECT_EQ(records[at].celsius, static_cast<float>(at));
        EXPECT_EQ(std::floor(records[at].time), kStart + (at < 10 ? 0 : 1)) << "record " << at;
        if (at > 0) {
            EXPECT_GT(records[at].time, records[at - 1].time) << "record " << at;
        }
    }
}

TEST(LogReader, AFileWhoseDatesNeitherLocaleReadsIsRefusedByItsLine) {
    TempFolder folder;
    struct Case {
        const char *name;
        std::string log;
        int result;
        std::uint64_t records, skipped, firstSkipped;
    };
    const std::string good = ClassicRecord(CLocaleDate(kStart), 0, 20.0f);
    const std::string french = ClassicRecord("sam. 19 d\xE9"
                                             "c. 2026 10:00:00",
                                             1, 20.0f);
    const Case cases[] = {
        {"all dates unreadable", kClassicHeader + french + french, LOG_READ_UNREADABLE_DATES, 0, 0, 0},
        {"one unreadable among good ones", kClassicHeader + good + french + good, LOG_READ_OK, 2, 1, 4},
        {"a bad first date, then good ones", kClassicHeader + french + good, LOG_READ_OK, 1, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(folder.path("f.txt"), c.log);
        LogReader reader(folder.path("f.txt"));
        History history;
        const LogReadReport report = reader.readInto(&history);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.records, c.records);
        EXPECT_EQ(history.size(), c.records);
        EXPECT_EQ(report.skipped, c.skipped);
        EXPECT_EQ(report.firstSkippedLine, c.firstSkipped);
        if (c.result == LOG_READ_UNREADABLE_DATES) {
            EXPECT_NE(report.message.find("line 3 "), std::string::npos) << report.message;
            EXPECT_NE(report.message.find("sam. 19 d\xC3\xA9"
                                          "c. 2026"),
                      std::string::npos)
                << report.message;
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

TEST(LogReader, ASampleNumberThatStartsAgainBreaksTheLine) {
    TempFolder folder;
    WriteFile(folder.path("t.txt"), kClassicHeader + ClassicRecord(CLocaleDate(kStart), 7, 20.0f) +
                                        ClassicRecord(CLocaleDate(kStart + 1), 8, 20.0f) +
                                        ClassicRecord(CLocaleDate(kStart + 2), 0, 20.0f) +
                                        ClassicRecord(CLocaleDate(kStart + 3), 1, 20.0f));
    LogReader reader(folder.path("t.txt"));
    History history;
    ASSERT_EQ(reader.readInto(&history).result, LOG_READ_OK);
    EXPECT_EQ(history.statsFor(kStart, kStart + 3).gaps, 1u);
    EXPECT_EQ(history.statsFor(kStart + 2, kStart + 3).gaps, 0u);
}

TEST(LogReader, AGrowingFileIsFollowedAndAShorterOneReadAgain) {
    TempFolder folder;
    const std::string path = folder.path("t.txt");
    WriteFile(path, kClassicHeader + ClassicRecord(CLocaleDate(kStart), 0, 1.0f) +
                        ClassicRecord(CLocaleDate(kStart), 1, 2.0f) + ClassicRecord(CLocaleDate(kStart + 1), 2, 3.0f));
    LogReader reader(path);
    reader.setFollowing(true);
    History history;
    LogReadReport report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_EQ(report.records, 2u); // the last second may still get more records
    WriteFile(path, ClassicRecord(CLocaleDate(kStart + 1), 3, 4.0f) + ClassicRecord(CLocaleDate(kStart + 2), 4, 5.0f),
              true);
    EXPECT_EQ(reader.readInto(&history).records, 2u);
    EXPECT_EQ(reader.readInto(&history).records, 0u); // nothing new
    reader.setFollowing(false);
    EXPECT_EQ(reader.readInto(&history).records, 1u);
    const std::vector<Reading> expected = {
        {kStart, 1.0f}, {kStart + 0.5, 2.0f}, {kStart + 1, 3.0f}, {kStart + 1.5, 4.0f}, {kStart + 2, 5.0f}};
    ExpectRecords(history, expected);
    long long rows = 0;
    EXPECT_EQ(ExportToText(reader, kStart, kStart + 2, &rows), ExpectedExport(expected, kStart, kStart + 2));

    WriteFile(path, kClassicHeader + ClassicRecord(CLocaleDate(kStart + 100), 0, 9.0f)); // rotated
    report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_TRUE(report.restarted);
    ExpectRecords(history, {{kStart + 100, 9.0f}});
}

TEST(LogReader, ProgressIsToldAndACancelStopsTheRead) {
    TempFolder folder;
    std::string log = kCsvHeader;
    for (int at = 0; at < 60000; ++at) // about 2 MiB: two pieces or more
        log += UtcTime(kStart + at * 0.5) + "," + std::to_string(at) + ",20.5,,,\n";
    WriteFile(folder.path("t.csv"), log);
    std::vector<double> told;
    LogReader reader(folder.path("t.csv"));
    History history;
    LogReadReport report = reader.readInto(&history, [&](double fraction) {
        told.push_back(fraction);
        return true;
    });
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_EQ(history.size(), 60000u);
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_DOUBLE_EQ(told.back(), 1.0);

    LogReader cancelled(folder.path("t.csv"));
    History partial;
    report = cancelled.readInto(&partial, [](double) { return false; });
    EXPECT_EQ(report.result, LOG_READ_CANCELLED);
    EXPECT_LT(partial.size(), 60000u);
}

// Many records, so that an export starts from the row index, not from the file's start.
TEST(LogReader, AnExportHoldsExactlyTheRecordsOfItsRange) {
    TempFolder folder;
    std::vector<Reading> csvRecords, classicRecords;
    std::string csv = kCsvHeader, classic = kClassicHeader;
    const int count = 30000;
    for (int at = 0; at < count; ++at) {
        const double time = kStart + at * 0.5 + (at >= 20000 ? 3600 : 0); // an hour's silence
        const float celsius = static_cast<float>(at % 400) / 10.0f - 10.0f;
        csvRecords.push_back({time, celsius});
        csv += UtcTime(time) + "," + std::to_string(at) + "," + CelsiusText(celsius) + ",,,\n";
        if (at == 12345)
            csv += UtcTime(time + 0.1) + ",,,,,\"stop\"\n" + UtcTime(time + 0.2) + ",,,,,\"start\"\n";
        classicRecords.push_back({time, celsius}); // two a second: at .0 and .5
        classic += ClassicRecord(CLocaleDate(std::floor(time)), at, celsius);
    }
    WriteFile(folder.path("t.csv"), csv);
    WriteFile(folder.path("t.txt"), classic);
    const double last = csvRecords.back().time;
    const std::pair<double, double> ranges[] = {
        {kStart, last},                                               // all of it
        {kStart - 100, last + 100},                                   // beyond both ends
        {csvRecords[5000].time, csvRecords[17000].time},              // edges on records
        {csvRecords[8191].time + 0.25, csvRecords[8192].time - 0.25}, // between two records: none
        {csvRecords[19990].time, csvRecords[20010].time},             // across the silence
        {csvRecords[19999].time + 1, csvRecords[20000].time - 1},     // inside it
        {csvRecords[4095].time, csvRecords[4096].time},               // around an index entry
        {last, last},
    };
    for (const auto &[file, records] :
         {std::pair<std::string, const std::vector<Reading> *>{"t.csv", &csvRecords}, {"t.txt", &classicRecords}}) {
        LogReader reader(folder.path(file));
        History history;
        ASSERT_EQ(reader.readInto(&history).result, LOG_READ_OK);
        for (const auto &[from, to] : ranges) {
            SCOPED_TRACE(testing::Message() << file << " " << from - kStart << ".." << to - kStart);
            long long rows = -1;
            const std::string expected = ExpectedExport(*records, from, to);
            EXPECT_EQ(ExportToText(reader, from, to, &rows), expected);
            EXPECT_EQ(rows, std::count(expected.begin(), expected.end(), '\n') - 1);
            EXPECT_EQ(static_cast<long long>(history.statsFor(from, to).count), rows);
        }
    }
}

// A range exported from a log not read yet (--plot) starts where a bisection of the file finds it:
// its rows are those of the whole read, at the file's ends, inside, across a Stop and Start, across
// a clock set back and outside the file. The logs are large enough for the bisection to probe.
TEST(LogReader, ARangeOfALogNotReadYetHoldsTheRowsOfTheWholeRead) {
    TempFolder folder;
    const int count = 30000, restart = 10000, foreign = 15000, setBack = 12000, burst = 26000;
    const double burstSecond = kStart + 13000;
    std::vector<double> times;
    std::string csv = kCsvHeader, classic = kClassicHeader;
    for (int at = 0; at < count; ++at) {
        // 8000 records whose clock was set back by an hour: the first 7200 are earlier than the last before
        // (the middle of the file among them); and 3000 records in one second, more than a probe reads.
        double time = kStart + at * 0.5 - (at >= setBack && at < setBack + 8000 ? 3600 : 0);
        if (at >= burst && at < burst + 3000)
            time = burstSecond + (at - burst) / 3000.0;
        times.push_back(time);
        const int sample = at >= restart ? at - restart : at;
        const float celsius = static_cast<float>(at % 300) / 10.0f;
        if (at == restart) { // Stop and Start: the log begins again in the same file
            csv += kCsvHeader;
            classic += kClassicHeader;
        }
        if (at == foreign) {
            csv += "a line of no log\n";
            classic += "a line of no log\r\n";
        }
        csv += UtcTime(time) + "," + std::to_string(sample) + "," + CelsiusText(celsius) + ",,,\n";
        classic += ClassicRecord(CLocaleDate(std::floor(time)), sample, celsius);
    }
    WriteFile(folder.path("t.csv"), csv);
    WriteFile(folder.path("t.txt"), classic);
    const double last = times.back();
    const std::pair<double, double> ranges[] = {
        {kStart - 10, times[100]},                  // the file's start
        {times[29900], last + 10},                  // its end
        {times[5000] + 0.25, times[7000]},          // inside
        {times[restart - 10], times[restart + 10]}, // across the Stop and Start
        {times[foreign - 100], times[foreign + 100]},
        {times[setBack - 10], times[setBack + 7300]}, // across the clock set back
        {times[setBack - 30], times[setBack + 30]},   // into the records it skips
        {kStart + 4500, kStart + 6500},               // from a time that they hold too
        {times[setBack + 7400], times[setBack + 7900]},
        {burstSecond + 0.5, burstSecond + 0.75}, // inside one second's records
        {kStart - 100, kStart - 50}, // before the file
        {last + 50, last + 100},     // after it
    };
    for (const char *file : {"t.csv", "t.txt"}) {
        LogReader whole(folder.path(file));
        const LogReadReport wholeReport = whole.readInto(nullptr);
        ASSERT_EQ(wholeReport.result, LOG_READ_OK);
        for (const auto &[from, to] : ranges) {
            SCOPED_TRACE(testing::Message() << file << " " << from - kStart << ".." << to - kStart);
            long long wholeRows = -1, rangeRows = -1;
            wholeRows = whole.exportCsv(from, to, folder.path("whole.csv"));
            LogReader unread(folder.path(file));
            const LogReadReport report = unread.exportRange(from, to, folder.path("range.csv"), &rangeRows);
            EXPECT_EQ(report.result, LOG_READ_OK);
            EXPECT_EQ(rangeRows, wholeRows);
            EXPECT_EQ(ReadFileBytes(folder.path("range.csv")), ReadFileBytes(folder.path("whole.csv")));
            if (from < times[foreign] && to > times[foreign]) { // the foreign line is named by its line in the file
                EXPECT_EQ(report.firstSkippedLine, wholeReport.firstSkippedLine);
            }
        }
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

TEST(LogReader, AnExportThatCannotBeWrittenSaysSoAndLeavesNoFile) {
    TempFolder folder;
    WriteFile(folder.path("t.csv"), kCsvHeader + UtcTime(kStart) + ",0,20.5,,,\n");
    LogReader reader(folder.path("t.csv"));
    ASSERT_EQ(reader.readInto(nullptr).result, LOG_READ_OK); // the row index alone
    EXPECT_EQ(reader.exportCsv(kStart, kStart, folder.path("out.csv")), 1);
    EXPECT_EQ(ReadFileBytes(folder.path("out.csv")), "time,celsius\n" + UtcTime(kStart) + ",20.5\n");
    EXPECT_EQ(reader.exportCsv(kStart, kStart, folder.path("no/such/folder/out.csv")), -1);
    EXPECT_EQ(reader.exportCsv(kStart, kStart, static_cast<std::FILE *>(nullptr)), -1);
    std::FILE *full = std::fopen("/dev/full", "w");
    if (full) {
        EXPECT_EQ(reader.exportCsv(kStart, kStart, full), -1);
        std::fclose(full);
    }
}

} // namespace
