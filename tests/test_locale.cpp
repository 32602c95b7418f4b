// Run under a decimal-comma locale (de_DE): the log file and the frame reader keep the decimal
// point the sensor and the file format use; only the date follows the user.
#include "func.h"
#include "platform/ui/engine.h"
#include "sensor_pty.h"
#include "support/log_bytes.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cstring>

namespace {

constexpr int kPort = 8;
const std::string kHeader = kClassicLogHeader;

bool GermanLocale() {
    const char *time = std::setlocale(LC_TIME, nullptr);
    return time && std::strncmp(time, "de_DE", 5) == 0;
}

class DecimalCommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!GermanLocale())
            GTEST_SKIP() << "the de_DE locale is not installed (scripts/setup makes it)";
        ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(",")) << "the user's locale reaches Qt";
    }
};

TEST_F(DecimalCommaLocale, RecordsKeepTheirDecimalPoint) {
    TempFolder folder;
    file_name = folder.path("de.txt");
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    ASSERT_EQ(Write_Log_Record(-5.4f), LOG_OK);
    const std::string date = date_time_buff;
    ASSERT_EQ(Write_Log_Record(23.5f), LOG_OK);
    Close_Log_File();
    const std::string padded = date.size() >= 20 ? date : std::string(20 - date.size(), ' ') + date;
    const std::string file = ReadFileBytes(file_name);
    ASSERT_EQ(file.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(file.substr(kHeader.size(), padded.size() + 33), padded + ";                   0;    -5.4;\r\n");
    EXPECT_EQ(file.substr(file.size() - 11), "    23.5;\r\n");
}

TEST_F(DecimalCommaLocale, FramesAreReadWithTheSensorsDecimalPoint) {
    SensorPty sensor;
    ComPortNumber = kPort;
    ASSERT_EQ(Open_Sensor_Port(sensor.path().c_str()), 0);
    sensor.send(" 23.5\r\n-12.3\r\n");
    ASSERT_TRUE(RunEventsUntil([] { return GetInQLen(kPort) == 14; }, 2000));
    Take_Sensor_Input();
    float T = 0;
    int error = 0;
    char code = 0;
    ASSERT_EQ(Get_T(&T, &error, &code), FRAME_READING);
    EXPECT_EQ(T, 23.5f);
    ASSERT_EQ(Get_T(&T, &error, &code), FRAME_READING);
    EXPECT_EQ(T, -12.3f);
    CloseCom(kPort);
}

TEST_F(DecimalCommaLocale, DateAndTimeFollowTheUsersLocale) {
    char text[256];
    ASSERT_EQ(FormatDateTimeString(1'797'580'800.0 + 12 * 3600, "%c", text, sizeof text), 0); // 2026-12-18
    EXPECT_NE(std::strstr(text, "Dez"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "Fr"), nullptr) << text;
}

} // namespace
