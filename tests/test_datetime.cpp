// Date and time texts.
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

TEST(DateTime, CurrentDateTimeIsNow) {
    double now = 0;
    ASSERT_EQ(GetCurrentDateTime(&now), 0);
    EXPECT_LT(std::fabs(now - static_cast<double>(std::time(nullptr))), 2.0);
}

TEST(DateTime, TextIsTheLocalTimeAndAlwaysEndsWithinItsBuffer) {
    const double moment = 1'800'000'000.75; // 2027-01-15 08:00:00 UTC
    const std::time_t seconds = 1'800'000'000;
    const std::tm local = *std::localtime(&seconds);
    char expected[100];
    std::strftime(expected, sizeof expected, "%c", &local);

    char full[50];
    ASSERT_EQ(FormatDateTimeString(moment, "%c", full, sizeof full), 0);
    EXPECT_STREQ(full, expected);

    for (int size : {1, 2, 8, 20}) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(FormatDateTimeString(moment, "%c", buffer, size), 0);
        EXPECT_LT(std::strlen(buffer), static_cast<size_t>(size));
        EXPECT_EQ(std::string(expected).rfind(buffer, 0), 0u) << "a prefix of the whole text";
        EXPECT_EQ(buffer[size], 'x') << "nothing written past the buffer";
    }
}

TEST(DateTime, ShortenedTextNeverSplitsACharacter) {
    char buffer[4];
    ASSERT_EQ(FormatDateTimeString(0, "\xC3\xA9\xC3\xA9", buffer, sizeof buffer), 0); // "éé"
    EXPECT_STREQ(buffer, "\xC3\xA9");
}

double Utc(int year, int month, int day, int hour, int minute, double seconds) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
#ifdef _WIN32
    return static_cast<double>(_mkgmtime(&utc)) + seconds;
#else
    return static_cast<double>(timegm(&utc)) + seconds;
#endif
}

// The one text of a reading's time that the log, standard output and the broker all carry.
TEST(DateTime, UtcTextIsToTheNearestMillisecond) {
    const struct {
        double time;
        const char *text;
    } cases[] = {
        {Utc(2026, 12, 19, 1, 4, 59.712), "2026-12-19T01:04:59.712Z"},
        {Utc(2026, 12, 18, 14, 2, 59.9994), "2026-12-18T14:02:59.999Z"},
        // a time a hair short of the next second rounds up into it, and into the next year too
        {Utc(2026, 12, 31, 23, 59, 59.9996), "2027-01-01T00:00:00.000Z"},
        {0.0004, "1970-01-01T00:00:00.000Z"},
        {-0.25, "1969-12-31T23:59:59.750Z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char text[UTC_TIME_SIZE];
        ASSERT_EQ(FormatUtcDateTime(c.time, text, sizeof text), 0);
        EXPECT_STREQ(text, c.text);
    }
    char text[UTC_TIME_SIZE] = "x";
    EXPECT_LT(FormatUtcDateTime(NAN, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST(DateTime, BadArgumentsAreRefused) {
    char buffer[10];
    EXPECT_LT(FormatDateTimeString(0, "%c", buffer, 0), 0);
    EXPECT_LT(FormatDateTimeString(NAN, "%c", buffer, 10), 0);
    EXPECT_STREQ(buffer, "");
}

} // namespace
