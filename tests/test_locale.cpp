// Run under a decimal-comma locale: numbers keep their decimal point, dates follow the user.
#include "platform/engine.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TEST(DecimalCommaLocale, NumbersKeepTheirDecimalPoint) {
    const char *time = std::setlocale(LC_TIME, nullptr);
    if (!time || std::strncmp(time, "de_DE", 5) != 0)
        GTEST_SKIP() << "the de_DE locale is not installed (scripts/setup makes it)";
    EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral(","));

    char text[32];
    std::snprintf(text, sizeof text, "%3.1f|%7.1f|%f", 23.5, -5.4, 0.25);
    EXPECT_STREQ(text, "23.5|   -5.4|0.250000");
    EXPECT_DOUBLE_EQ(std::atof(" 23.5"), 23.5);
    EXPECT_DOUBLE_EQ(std::atof("23,5"), 23.0);
}

TEST(DecimalCommaLocale, DateAndTimeFollowTheUsersLocale) {
    const char *time = std::setlocale(LC_TIME, nullptr);
    if (!time || std::strncmp(time, "de_DE", 5) != 0)
        GTEST_SKIP() << "the de_DE locale is not installed (scripts/setup makes it)";
    char text[50];
    ASSERT_EQ(FormatDateTimeString(1'797'580'800.0 + 12 * 3600, "%c", text, sizeof text), 0); // 2026-12-18
    EXPECT_NE(std::strstr(text, "Dez"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "Fr"), nullptr) << text;
}

} // namespace
