// Date and time texts.
#include "platform/engine_core.h"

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
    std::time_t seconds = 1'800'000'000;
    std::tm local{};
    localtime_r(&seconds, &local);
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

TEST(DateTime, BadArgumentsAreRefused) {
    char buffer[10];
    EXPECT_LT(FormatDateTimeString(0, "%c", buffer, 0), 0);
    EXPECT_LT(FormatDateTimeString(NAN, "%c", buffer, 10), 0);
    EXPECT_STREQ(buffer, "");
}

} // namespace
