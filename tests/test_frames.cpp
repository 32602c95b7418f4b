// The sensor frame reader, fed through a real pseudo-terminal.
#include "program_fixture.h"
#include "sensor_pty.h"
#include "support.h"

#include <cmath>

namespace {

constexpr int kPort = 6;
constexpr int RED = 0xFF0000;

class FrameReader : public ProgramPanels {
  protected:
    void SetUp() override {
        ProgramPanels::SetUp();
        ComPortNumber = kPort;
        ASSERT_EQ(OpenComConfig(kPort, sensor.path().c_str(), 1200, 0, 8, 1, 512, 512), 0);
        Timeout_Counter = 5;
    }
    void TearDown() override {
        CloseCom(kPort);
        ProgramPanels::TearDown();
    }

    // Sends bytes, waits until they are all in the queue, then polls once.
    int Poll(const std::string &bytes, float *T) {
        const int before = GetInQLen(kPort);
        sensor.send(bytes);
        const int expected = before + static_cast<int>(bytes.size());
        EXPECT_TRUE(RunEventsUntil([&] { return GetInQLen(kPort) == expected; }, 2000));
        return Get_T(T);
    }

    SensorPty sensor;
};

struct FrameCase {
    const char *name;
    std::string bytes;
    int result;
    float reading;       // when result is 1
    const char *status;  // error field afterwards; nullptr: untouched
};

TEST_F(FrameReader, DecodesEachKindOfFrame) {
    const FrameCase cases[] = {
        {"value frame", " 23.5\r\n", 1, 23.5f, nullptr},
        {"negative, LF at byte 5", "-12.3\n\r", 1, -12.3f, nullptr},
        {"three digits", "123.4\r\n", 1, 123.4f, nullptr},
        {"Err 1", "Err 1\r\n", 0, 0, "There was a short-circuit in the sensor detected"},
        {"Err 2", "Err 2\r\n", 0, 0, "No sensor is connected"},
        {"Err 3", "Err 3\r\n", 0, 0, "The data from the temperature sensor is corrupt"},
        {"Err 4", "Err 4\r\n", 0, 0, "The thermosensor was unexpectedly reseted"},
        {"Err 0", "Err 0\r\n", 0, 0, "undefined error!"},
        {"Err 9", "Err 9\r\n", 0, 0, "undefined error!"},
        {"Err x", "Err x\r\n", 0, 0, "undefined error!"},
        {"lower-case err is a value frame", "err 1\r\n", 1, 0.0f, nullptr},
        {"no number at all", "  abc\r\n", 1, 0.0f, nullptr},
        {"byte 5 neither CR nor LF", " 23.5xy", 0, 0, nullptr},
        {"too big for a float", " 9e99\r\n", 0, 0, nullptr},
        {"infinity", "  inf\r\n", 0, 0, nullptr},
        {"not a number", "  nan\r\n", 0, 0, nullptr},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetCtrlVal(panelHandle, STRING_ERR_MSG, "before");
        SetCtrlVal(panelHandle, STRING_T_VALUE, "before");
        float T = -1000;
        ASSERT_EQ(Poll(c.bytes, &T), c.result);
        EXPECT_EQ(Timeout_Counter, 0);
        EXPECT_EQ(GetInQLen(kPort), 0) << "the seven bytes are taken";
        if (c.result == 1) {
            EXPECT_FLOAT_EQ(T, c.reading);
        } else {
            EXPECT_EQ(T, -1000) << "nothing stored without a reading";
        }
        if (c.status) {
            EXPECT_EQ(Text(STRING_ERR_MSG), c.status);
            EXPECT_EQ(TextColour(STRING_ERR_MSG), RED);
            EXPECT_EQ(Text(STRING_T_VALUE), "--");
        } else {
            EXPECT_EQ(Text(STRING_ERR_MSG), "before");
            EXPECT_EQ(Text(STRING_T_VALUE), "before");
        }
    }
}

TEST_F(FrameReader, MoreThanOneFrameWaitingIsAllDiscarded) {
    for (const std::string &bytes : {std::string(" 23.5\r\nX"), std::string(" 23.5\r\n 23.6\r\n")}) {
        float T = -1000;
        EXPECT_EQ(Poll(bytes, &T), 0) << bytes.size();
        EXPECT_EQ(T, -1000);
        EXPECT_EQ(GetInQLen(kPort), 0);
        EXPECT_EQ(Timeout_Counter, 0);
    }
}

TEST_F(FrameReader, PartOfAFrameWaitsForTheRest) {
    float T = 0;
    for (int part = 1; part <= 6; ++part) {
        SCOPED_TRACE(part);
        const std::string frame = " 21.5\r\n";
        EXPECT_EQ(Poll(frame.substr(0, part), &T), 0);
        EXPECT_EQ(GetInQLen(kPort), part) << "left in the queue";
        EXPECT_EQ(Poll(frame.substr(part), &T), 1);
        EXPECT_FLOAT_EQ(T, 21.5f);
    }
}

TEST_F(FrameReader, SilentPollsAreCountedAndOneWaitingByteEndsTheCount) {
    Timeout_Counter = 0;
    float T = 0;
    for (int poll = 1; poll <= 11; ++poll) {
        EXPECT_EQ(Get_T(&T), 0);
        EXPECT_EQ(Timeout_Counter, poll);
    }
    EXPECT_EQ(Poll(" ", &T), 0);
    EXPECT_EQ(Timeout_Counter, 0);
    EXPECT_EQ(GetInQLen(kPort), 1) << "nothing read";
}

TEST_F(FrameReader, HungUpPortCountsAsSilent) {
    Timeout_Counter = 0;
    sensor.hangUp();
    ASSERT_TRUE(RunEventsUntil([] { return GetInQLen(kPort) < 0; }, 2000));
    float T = 0;
    for (int poll = 1; poll <= 3; ++poll) {
        EXPECT_EQ(Get_T(&T), 0);
        EXPECT_EQ(Timeout_Counter, poll);
    }
}

} // namespace
