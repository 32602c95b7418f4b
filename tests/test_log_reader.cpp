// Saved logs read into the run's history: the seconds of a classic log spread, records out of line
// skipped, a run begun again, a growing file followed, and the progress of a read.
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

// Classic dates hold whole seconds, so the reader must place record k of the n in one second at
// k/n of it.
TEST(LogReader, RecordsOfOneSecondAreSpreadOverIt) {
    TempFolder folder;
    std::string log = kClassicHeader;
    // Three records in the first second are expected at 0, 1/3 and 2/3, two in the next at 1.0 and
    // 1.5, and a single one on the second itself.
    const int perSecond[] = {3, 2, 1, 2};
    std::vector<Reading> expected;
    long long sample = 0;
    for (int second = 0; second < 4; ++second)
        for (int k = 0; k < perSecond[second]; ++k, ++sample) {
            // Sample numbers run on across the seconds, so the date alone groups the records.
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
    // The skipped record's time lies inside the range, so an export that only checked the range
    // would write it.
    EXPECT_EQ(ExportToText(reader, kStart, kStart + 11, &rows), ExpectedExport(kept, kStart, kStart + 11));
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

// The records are one second apart throughout, so nothing but the fall of the sample number from 8
// to 0 tells of the restart. Beginning at 7 is no break, as nothing comes before it.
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
    // The break lies before the record at +2, so a range that starts there does not count it.
    EXPECT_EQ(history.statsFor(kStart + 2, kStart + 3).gaps, 0u);
}

TEST(LogReader, AGrowingFileIsFollowedAndAShorterOneReadAgain) {
    TempFolder folder;
    const std::string path = folder.path("t.txt");
    WriteFile(path, kClassicHeader + ClassicRecord(CLocaleDate(kStart), 0, 1.0f) +
                        ClassicRecord(CLocaleDate(kStart), 1, 2.0f) + ClassicRecord(CLocaleDate(kStart + 1), 2, 3.0f));
    LogReader reader(path);
    // While following, the reader holds back the records of the last second: another record in it
    // would change how they are spread, and those already given to the history would stand at
    // wrong times.
    reader.setFollowing(true);
    History history;
    LogReadReport report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_EQ(report.records, 2u); // the last second may still get more records
    WriteFile(path, ClassicRecord(CLocaleDate(kStart + 1), 3, 4.0f) + ClassicRecord(CLocaleDate(kStart + 2), 4, 5.0f),
              true);
    // The new record at +2 closes the second +1, so its two records come now, at +1 and +1.5. The
    // one at +2 is held back in turn.
    EXPECT_EQ(reader.readInto(&history).records, 2u);
    EXPECT_EQ(reader.readInto(&history).records, 0u); // nothing new
    // Without following, the end of the file counts as final, and the next read hands over the
    // record held back.
    reader.setFollowing(false);
    EXPECT_EQ(reader.readInto(&history).records, 1u);
    const std::vector<Reading> expected = {
        {kStart, 1.0f}, {kStart + 0.5, 2.0f}, {kStart + 1, 3.0f}, {kStart + 1.5, 4.0f}, {kStart + 2, 5.0f}};
    ExpectRecords(history, expected);
    long long rows = 0;
    EXPECT_EQ(ExportToText(reader, kStart, kStart + 2, &rows), ExpectedExport(expected, kStart, kStart + 2));

    // The file is now shorter than what was already read, which tells the reader to start from the
    // beginning.
    WriteFile(path, kClassicHeader + ClassicRecord(CLocaleDate(kStart + 100), 0, 9.0f)); // rotated
    report = reader.readInto(&history);
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_TRUE(report.restarted);
    // The old records must be gone: a restart empties the history before it fills it again.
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
    // Returning true lets the read go on; the values told are kept to check their order and their
    // end.
    LogReadReport report = reader.readInto(&history, [&](double fraction) {
        told.push_back(fraction);
        return true;
    });
    ASSERT_EQ(report.result, LOG_READ_OK);
    EXPECT_EQ(history.size(), 60000u);
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_DOUBLE_EQ(told.back(), 1.0);

    // A new reader and history, since the first reader has already reached the end of this file.
    LogReader cancelled(folder.path("t.csv"));
    History partial;
    report = cancelled.readInto(&partial, [](double) { return false; });
    EXPECT_EQ(report.result, LOG_READ_CANCELLED);
    // The count may be above 0: what was read before the cancel can stay, but the read must not
    // have run to the end.
    EXPECT_LT(partial.size(), 60000u);
}

} // namespace
