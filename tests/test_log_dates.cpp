// The classic log's dates: those of the running locale (this test runs under de_DE), the hour that
// the end of summer time repeats, and a log whose dates neither locale reads.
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

TEST(LogReader, AFileWhoseDatesNeitherLocaleReadsIsRefusedByItsLine) {
    TempFolder folder;
    struct Case {
        const char *name;
        std::string log;
        int result;
        std::uint64_t records, skipped, firstSkipped;
    };
    const std::string good = ClassicRecord(CLocaleDate(kStart), 0, 20.0f);
    // French, as fr_FR writes it, but at an hour no clock has.
    const std::string french = ClassicRecord("sam. 19 d\xE9"
                                             "c. 2026 25:00:00",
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

} // namespace
