// The engine's errors: one value each, whichever family, and one accessor that words any of them.
#include "platform/core/engine_core.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Family {
    const char *name;
    std::vector<int> codes;
    const char *(*ownWords)(int code); // the family's own accessor; null: none
};

const Family kFamilies[] = {
    {"panels",
     {UI_ERR_NOT_INITIALISED, UI_ERR_NO_RESOURCE, UI_ERR_BAD_RESOURCE, UI_ERR_NO_SUCH_PANEL, UI_ERR_UNKNOWN_CALLBACK,
      UI_ERR_BAD_PANEL, UI_ERR_BAD_CONTROL, UI_ERR_BAD_ATTRIBUTE, UI_ERR_WRONG_TYPE, UI_ERR_BAD_ARGUMENT},
     nullptr},
    {"serial ports",
     {COM_ERR_BAD_PORT_NUMBER, COM_ERR_NOT_OPEN, COM_ERR_NO_DEVICE, COM_ERR_PERMISSION, COM_ERR_IN_USE,
      COM_ERR_NOT_SERIAL, COM_ERR_SETTINGS, COM_ERR_OPEN_FAILED, COM_ERR_PORT_FAILED, COM_ERR_MAPPED_BY_COMMAND_LINE},
     GetRS232ErrorString},
    {"log files",
     {FILE_ERR_OPEN_FAILED, FILE_ERR_NOT_REGULAR, FILE_ERR_LOCKED, FILE_ERR_WRITE_FAILED, FILE_ERR_GONE},
     GetLogFileErrorString},
    {"broker", {MQTT_ERR_BAD_SETTINGS, MQTT_ERR_ALREADY_OPEN, MQTT_ERR_NOT_OPEN, MQTT_ERR_START_FAILED}, nullptr},
};

// An int says which failure it was, from whichever operation it came, and each failure has words
// of its own: those of its family's accessor where it has one.
TEST(EngineErrors, EachIsOneValueOfItsOwnWordedByOneAccessor) {
    std::set<int> seen;
    for (const Family &family : kFamilies) {
        SCOPED_TRACE(family.name);
        std::set<std::string> texts;
        for (const int code : family.codes) {
            SCOPED_TRACE(code);
            EXPECT_LT(code, 0);
            EXPECT_TRUE(seen.insert(code).second) << "the value is another failure's too";
            const std::string text = GetEngineErrorString(code);
            EXPECT_TRUE(texts.insert(text).second) << "two failures worded alike: " << text;
            EXPECT_NE(text, "Unknown error.");
            if (family.ownWords) {
                EXPECT_EQ(text, family.ownWords(code));
            }
        }
    }
    EXPECT_STREQ(GetEngineErrorString(0), "No error.");
    EXPECT_STREQ(GetEngineErrorString(-1000), "Unknown error.");
}

// A port that cannot be opened is worded with its device, through the one accessor too.
TEST(EngineErrors, ThePortThatFailedIsNamed) {
    TempFolder folder;
    const std::string device = folder.path("no-such-device");
    const int failed = OpenComConfig(3, device.c_str(), 1200, 0, 8, 1, 512, 512);
    ASSERT_EQ(failed, COM_ERR_NO_DEVICE);
    EXPECT_NE(std::string(GetEngineErrorString(failed)).find(device), std::string::npos)
        << GetEngineErrorString(failed);
}

} // namespace
