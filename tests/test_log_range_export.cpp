// The CSV export of a time range read again from the file: through the row index of a log read, by
// a bisection of a log not read yet, and an export that cannot be written.
#include "platform/core/engine_core.h"
#include "runlog/log_reader.h"
#include "support/saved_log_samples.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
        {kStart - 100, kStart - 50},             // before the file
        {last + 50, last + 100},                 // after it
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
