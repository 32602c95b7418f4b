// The sensor frame reader: the decoder fed bytes directly, in portions as they come, and the
// sampling step's part of it fed through a real pseudo-terminal (on Linux; the decoder's part is
// run on Windows too).
#include "func.h"
#include "sensor_frames.h"
#ifndef _WIN32
#include "sensor_pty.h"
#include "support/waiting.h"
#endif

#include <gtest/gtest.h>

#include <vector>

namespace {

// What the decoder handed out for the bytes it was fed.
struct Frames {
    std::vector<float> readings;
    std::vector<int> sensorErrors; // indexes into Temp_Sensor_Errors
    std::string sensorCodes;       // the code byte of each sensor error
    int dropped = 0;
    int framesWithoutReading() const { return dropped + static_cast<int>(sensorErrors.size()); }
    void add(const Frames &more) {
        readings.insert(readings.end(), more.readings.begin(), more.readings.end());
        sensorErrors.insert(sensorErrors.end(), more.sensorErrors.begin(), more.sensorErrors.end());
        sensorCodes += more.sensorCodes;
        dropped += more.dropped;
    }
    bool operator==(const Frames &other) const {
        return readings == other.readings && sensorErrors == other.sensorErrors && sensorCodes == other.sensorCodes &&
               dropped == other.dropped;
    }
};

// Every whole frame the decoder holds, handed out in order.
Frames TakeFrames(Sensor_Frames *decoder, int (*next)(Sensor_Frames *, float *, int *, char *)) {
    Frames frames;
    float T = -1000;
    int error = -1;
    char code = 0;
    for (int found; (found = next(decoder, &T, &error, &code)) != FRAME_NONE_LEFT; T = -1000, error = -1, code = 0) {
        if (found == FRAME_READING) {
            frames.readings.push_back(T);
        } else if (found == FRAME_SENSOR_ERROR) {
            frames.sensorErrors.push_back(error);
            frames.sensorCodes.push_back(code);
        } else {
            ++frames.dropped;
        }
        EXPECT_TRUE(found == FRAME_READING || T == -1000) << "nothing stored without a reading";
        EXPECT_TRUE(found == FRAME_SENSOR_ERROR || (error == -1 && code == 0))
            << "no error code without an error frame";
    }
    return frames;
}

// The decoder as the sampling step drives it: fed what arrived in a tick, then emptied of its frames.
class Decoder {
  public:
    Decoder() { Clear_Sensor_Frames(&frames_); }
    Frames feed(const std::string &bytes) {
        EXPECT_EQ(Feed_Sensor_Frames(&frames_, bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()))
            << "a tick's bytes all fit";
        return TakeFrames(&frames_, Next_Sensor_Frame);
    }
    // The same bytes, one portion of `size` at a time.
    Frames feedInPortions(const std::string &bytes, size_t size) {
        Frames all;
        for (size_t at = 0; at < bytes.size(); at += size)
            all.add(feed(bytes.substr(at, size)));
        return all;
    }

  private:
    Sensor_Frames frames_;
};

Frames Decode(const std::string &bytes) { return Decoder().feed(bytes); }

struct FrameCase {
    const char *name;
    std::string bytes;
    bool reading;
    float value;        // when there is a reading
    const char *status; // the sensor error reported; nullptr: none
};

const FrameCase kFrameCases[] = {
    {"value frame", " 23.5\r\n", true, 23.5f, nullptr},
    {"negative, LF at byte 5", "-12.3\n\r", true, -12.3f, nullptr},
    {"three digits", "123.4\r\n", true, 123.4f, nullptr},
    {"whole number", "  100\r\n", true, 100.0f, nullptr},
    {"plus sign", "+12.5\r\n", true, 12.5f, nullptr},
    {"Err 1", "Err 1\r\n", false, 0, "There was a short-circuit in the sensor detected"},
    {"Err 2", "Err 2\r\n", false, 0, "No sensor is connected"},
    {"Err 3", "Err 3\r\n", false, 0, "The data from the temperature sensor is corrupt"},
    {"Err 4", "Err 4\r\n", false, 0, "The thermosensor was unexpectedly reseted"},
    {"Err 0", "Err 0\r\n", false, 0, "undefined error!"},
    {"Err 9", "Err 9\r\n", false, 0, "undefined error!"},
    {"Err x", "Err x\r\n", false, 0, "undefined error!"},
    // An error frame is "Err", two bytes of any kind, the second its code, and a line end.
    {"Err 2, LF at byte 5", "Err 2\n\r", false, 0, "No sensor is connected"},
    {"no blank before the code", "Err_4\r\n", false, 0, "The thermosensor was unexpectedly reseted"},
    {"a line end for the code", "Err \r\r\n", false, 0, "undefined error!"},
    {"a byte beyond ASCII for the code", "Err \xB0\r\n", false, 0, "undefined error!"},
    {"Err without a line end at byte 5", "Err 26.", false, 0, nullptr},
    {"Err with a blank at byte 5", "Err 1  ", false, 0, nullptr},
    // Bytes that are not the sensor's number are a damaged frame, never a reading.
    {"lower-case err", "err 1\r\n", false, 0, nullptr},
    {"letters", "  abc\r\n", false, 0, nullptr},
    {"blanks", "     \r\n", false, 0, nullptr},
    {"binary junk", std::string("\x01\x02\x00\xff\x7f\r\n", 7), false, 0, nullptr},
    {"escape code", "\x1b[2J \r\n", false, 0, nullptr},
    {"hexadecimal", " 0x1F\r\n", false, 0, nullptr},
    {"trailing letters", "12abc\r\n", false, 0, nullptr},
    {"exponent", " 9e37\r\n", false, 0, nullptr},
    {"infinity", "  inf\r\n", false, 0, nullptr},
    {"not a number", "  nan\r\n", false, 0, nullptr},
    {"point without digits after", "  12.\r\n", false, 0, nullptr},
    {"point without digits before", "  -.5\r\n", false, 0, nullptr},
    {"blank inside", "12 .5\r\n", false, 0, nullptr},
    {"trailing blank", "23.5 \r\n", false, 0, nullptr},
    {"sign alone", "    -\r\n", false, 0, nullptr},
    {"byte 5 neither CR nor LF", " 23.5x\n", false, 0, nullptr},
};

TEST(FrameDecoder, DecodesEachKindOfFrame) {
    for (const FrameCase &c : kFrameCases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        const Frames frames = decoder.feed(c.bytes);
        if (c.reading) {
            ASSERT_EQ(frames.readings.size(), 1u);
            EXPECT_FLOAT_EQ(frames.readings[0], c.value);
        } else {
            EXPECT_TRUE(frames.readings.empty());
            EXPECT_EQ(frames.framesWithoutReading(), 1);
        }
        if (c.status) {
            ASSERT_EQ(frames.sensorErrors.size(), 1u);
            EXPECT_STREQ(Temp_Sensor_Errors[frames.sensorErrors[0]], c.status);
            EXPECT_EQ(frames.sensorCodes, c.bytes.substr(4, 1)) << "the code as the sensor sent it";
        } else {
            EXPECT_TRUE(frames.sensorErrors.empty());
        }
        // Whatever the frame was, the next one is read in step.
        const Frames next = decoder.feed(" 20.0\r\n");
        ASSERT_EQ(next.readings.size(), 1u);
        EXPECT_FLOAT_EQ(next.readings[0], 20.0f);
    }
}

struct StreamCase {
    const char *name;
    std::string bytes;
    std::vector<float> readings;
    int withoutReading; // sensor errors and dropped frames
};

const StreamCase kStreamCases[] = {
    {"two frames", " 23.5\r\n 23.6\r\n", {23.5f, 23.6f}, 0},
    {"five frames", " 20.1\r\n 20.2\r\n 20.3\r\n 20.4\r\n 20.5\r\n", {20.1f, 20.2f, 20.3f, 20.4f, 20.5f}, 0},
    {"an error between readings", " 21.0\r\nErr 3\r\n 21.5\r\n", {21.0f, 21.5f}, 1},
    {"a stray byte between frames costs only itself", " 23.5\r\nX 23.6\r\n 23.7\r\n", {23.5f, 23.6f, 23.7f}, 1},
    {"a lost byte costs only its own frame", " 235\r\n 23.6\r\n 23.7\r\n", {23.6f, 23.7f}, 1},
    {"a lost line end costs only the frame it broke", " 23.5 23.6\r\n 23.7\r\n", {23.6f, 23.7f}, 1},
    {"junk for a line end", " 23.5xy 23.6\r\n 23.7\r\n", {23.6f, 23.7f}, 1},
    {"a line end in front", "\r\n 22.0\r\n", {22.0f}, 1},
    // "Err" glued to the start of a frame is no error frame, and costs no reading.
    {"Err glued to a frame", "Err 26.0\r\n 26.1\r\n", {26.0f, 26.1f}, 1},
};

TEST(FrameDecoder, EveryWholeFrameFedIsHandedOutInOrder) {
    for (const StreamCase &c : kStreamCases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        const Frames frames = decoder.feed(c.bytes);
        EXPECT_EQ(frames.readings, c.readings);
        EXPECT_EQ(frames.framesWithoutReading(), c.withoutReading);
        EXPECT_EQ(decoder.feed("").readings.size(), 0u) << "nothing is left over";
    }
}

TEST(FrameDecoder, PartOfAFrameWaitsForTheRest) {
    const std::string frame = " 21.5\r\n";
    Decoder decoder;
    for (size_t part = 1; part <= 6; ++part) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(decoder.feed(frame.substr(0, part)).readings.empty());
        EXPECT_EQ(decoder.feed(frame.substr(part)).readings, std::vector<float>{21.5f});
    }
    // In three portions, and a frame and a half together.
    EXPECT_TRUE(decoder.feed(" 2").readings.empty());
    EXPECT_TRUE(decoder.feed("2.").readings.empty());
    EXPECT_EQ(decoder.feed("5\r\n").readings, std::vector<float>{22.5f});
    EXPECT_EQ(decoder.feed(" 23.5\r\n 23").readings, std::vector<float>{23.5f});
    EXPECT_EQ(decoder.feed(".6\r\n").readings, std::vector<float>{23.6f});
}

TEST(FrameDecoder, BytesOutOfStepAreDroppedUpToTheNextWholeFrame) {
    // Junk with no line end is dropped as it comes, however long, and the reader keeps in step.
    Decoder decoder;
    for (int portion = 0; portion < 4; ++portion)
        EXPECT_TRUE(decoder.feed("garbage!").readings.empty());
    EXPECT_TRUE(decoder.feed("more junk\r\n").readings.empty());
    EXPECT_EQ(decoder.feed(" 19.5\r\n").readings, std::vector<float>{19.5f});
}

struct JunkCase {
    const char *name;
    std::vector<std::string> portions; // what arrives, portion by portion
    std::vector<float> readings;
    std::vector<int> sensorErrors;
};

// After junk the next frame starts where a whole, well-formed frame stands: junk without a line
// end costs none of the good frames after it, and nothing in the junk passes for a frame.
const JunkCase kJunkCases[] = {
    {"seven bytes of junk, a frame a tick later", {" 23.5AB", " 21.0\r\n"}, {21.0f}, {}},
    {"the simulator's garbage", {"#######", " 21.0\r\n"}, {21.0f}, {}},
    {"junk glued to frames", {"AB 21.0\r\n 21.1\r\n"}, {21.0f, 21.1f}, {}},
    {"junk in front of every frame", {"#### 21.0\r\n#### 21.1\r\n#### 21.2\r\n"}, {21.0f, 21.1f, 21.2f}, {}},
    {"lone line ends", {"\r 21.0\r\n", "\n\n 21.1\r\n"}, {21.0f, 21.1f}, {}},
    {"half a number in front", {" 23 21.0\r\n"}, {21.0f}, {}},
    {"a frame cut short", {" 23.", " 21.0\r\n 21.1\r\n"}, {21.0f, 21.1f}, {}},
    {"junk, then a frame in portions", {"garbage!", " 2", "1.0", "\r\n"}, {21.0f}, {}},
    {"junk that ends like the start of a frame", {"xx 23", ".5yy 21.0\r\n"}, {21.0f}, {}},
    {"junk before an error frame", {"xyErr 2\r\n", " 21.0\r\n"}, {21.0f}, {2}},
    // Digits, points and line ends in junk make no frame of their own.
    {"digits and line ends", {"1.2.3\r\n", " 21.0\r\n"}, {21.0f}, {}},
    {"a long number", {"#12345678 21.0\r\n"}, {21.0f}, {}},
    {"an error frame's look-alike", {"#Errx3 \r\n 21.0\r\n"}, {21.0f}, {}},
    // An error frame has one shape, in step and after junk.
    {"an error frame without a blank after junk", {"#Errx3\r\n 21.0\r\n"}, {21.0f}, {3}},
    {"an error frame with a letter for its code after junk", {"#Err X\r\n 21.0\r\n"}, {21.0f}, {5}},
    {"Err, and a frame a second later", {"Err", " 26.0\r\n"}, {26.0f}, {}},
    {"Err glued to a frame after junk", {"#Err 26.0\r\n"}, {26.0f}, {}},
    {"Err glued to an error frame", {"ErrErr 2\r\n"}, {}, {2}},
};

TEST(FrameDecoder, JunkCostsNoGoodFrameAfterIt) {
    for (const JunkCase &c : kJunkCases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        Frames all;
        for (const std::string &bytes : c.portions)
            all.add(decoder.feed(bytes));
        EXPECT_EQ(all.readings, c.readings);
        EXPECT_EQ(all.sensorErrors, c.sensorErrors);
        EXPECT_EQ(decoder.feed(" 20.0\r\n").readings, std::vector<float>{20.0f}) << "in step again";
    }
}

// However the line cuts the bytes into portions, from single bytes to all at once, the same
// frames come out: a frame never depends on where a tick happened to fall.
TEST(FrameDecoder, TheSameFramesWhateverThePortions) {
    std::vector<std::pair<std::string, std::string>> streams; // name, bytes
    for (const FrameCase &c : kFrameCases)
        streams.emplace_back(c.name, c.bytes + " 20.0\r\n");
    for (const StreamCase &c : kStreamCases)
        streams.emplace_back(c.name, c.bytes);
    for (const JunkCase &c : kJunkCases) {
        std::string bytes;
        for (const std::string &portion : c.portions)
            bytes += portion;
        streams.emplace_back(c.name, bytes + " 20.0\r\n");
    }
    for (const auto &[name, bytes] : streams) {
        SCOPED_TRACE(name);
        const Frames whole = Decode(bytes);
        for (size_t size = 1; size < bytes.size(); ++size) {
            SCOPED_TRACE(size);
            EXPECT_EQ(Decoder().feedInPortions(bytes, size), whole);
        }
    }
}

// More than a tick's worth waiting is taken as far as there is room, and the rest once frames
// have made room again: nothing is lost in between.
TEST(FrameDecoder, TakesWhatFitsAndTheRestOnceFramesMadeRoom) {
    std::string flood;
    for (int i = 0; i < 100; ++i)
        flood += " 21.5\r\n";
    Sensor_Frames decoder;
    Clear_Sensor_Frames(&decoder);
    const int room = Sensor_Frames_Room(&decoder);
    ASSERT_LT(room, static_cast<int>(flood.size()));
    EXPECT_EQ(Feed_Sensor_Frames(&decoder, flood.data(), static_cast<int>(flood.size())), room);
    EXPECT_EQ(Sensor_Frames_Room(&decoder), 0);
    Frames frames = TakeFrames(&decoder, Next_Sensor_Frame);
    const std::string rest = flood.substr(static_cast<size_t>(room));
    EXPECT_EQ(Feed_Sensor_Frames(&decoder, rest.data(), static_cast<int>(rest.size())), static_cast<int>(rest.size()));
    frames.add(TakeFrames(&decoder, Next_Sensor_Frame));
    EXPECT_EQ(frames.readings, std::vector<float>(100, 21.5f));
    EXPECT_EQ(frames.dropped, 0);
}

#ifndef _WIN32
// --- The sampling step's part: the port ----------------------------------------------------------

constexpr int kPort = 6;

class FrameReader : public ::testing::Test {
  protected:
    void SetUp() override {
        ComPortNumber = kPort;
        ASSERT_EQ(OpenComConfig(kPort, sensor.path().c_str(), 1200, 0, 8, 1, 512, 512), 0);
        Clear_Sensor_Input();
        Timeout_Counter = 5;
    }
    void TearDown() override {
        CloseCom(kPort);
        Clear_Sensor_Input();
        Timer_Enabled = false;
        Timeout_Counter = 0;
    }

    // Sends bytes and waits until they are all in the queue.
    void Send(const std::string &bytes) {
        const int before = GetInQLen(kPort);
        sensor.send(bytes);
        const int expected = before + static_cast<int>(bytes.size());
        EXPECT_TRUE(WaitUntil([&] { return GetInQLen(kPort) == expected; }, 2000));
    }

    // One tick's worth of reading: what arrived is taken, and every whole frame in it handed out.
    static Frames ReadTick() {
        Take_Sensor_Input();
        return TakeFrames(nullptr,
                          [](Sensor_Frames *, float *T, int *error, char *code) { return Get_T(T, error, code); });
    }
    Frames Poll(const std::string &bytes) {
        Send(bytes);
        return ReadTick();
    }

    SensorPty sensor;
};

// Take_Sensor_Input takes everything waiting and Get_T hands out what the decoder makes of it.
TEST_F(FrameReader, WhatWaitsAtThePortIsTakenAndDecoded) {
    std::vector<std::pair<std::string, std::string>> streams; // name, bytes
    for (const FrameCase &c : kFrameCases)
        streams.emplace_back(c.name, c.bytes);
    for (const StreamCase &c : kStreamCases)
        streams.emplace_back(c.name, c.bytes);
    for (const auto &[name, bytes] : streams) {
        SCOPED_TRACE(name);
        Clear_Sensor_Input();
        Timeout_Counter = 5;
        EXPECT_EQ(Poll(bytes), Decode(bytes));
        EXPECT_EQ(Timeout_Counter, 0);
        EXPECT_EQ(GetInQLen(kPort), 0) << "the bytes are taken";
    }
}

// What the sampling step tells the display, tick by tick.
std::vector<int> g_unreadableToldAt;
int g_tick = 0;
void IgnoreRecord(const Record &) {}
void NoteUnreadable() { g_unreadableToldAt.push_back(g_tick); }
std::vector<std::pair<int, std::string>> g_dropsToldAt; // tick, and the message said
void NoteFramesDropped(int dropped, int frames) {
    g_dropsToldAt.emplace_back(g_tick, Dropped_Frames_Message(dropped, frames));
}
const Sensor_Display kWatchingDisplay = {IgnoreRecord, IgnoreRecord, NoteUnreadable, NoteFramesDropped, nullptr};

std::vector<std::string> Ticks(std::initializer_list<std::vector<std::string>> parts, int times = 1) {
    std::vector<std::string> ticks;
    for (int time = 0; time < times; ++time)
        for (const std::vector<std::string> &part : parts)
            ticks.insert(ticks.end(), part.begin(), part.end());
    return ticks;
}

// Ten ticks (five seconds) of bytes that make no frame, a wrong device or speed, are told once;
// a reading or a sensor error ends it. A tick of silence counts on, but only bytes are told.
TEST_F(FrameReader, BytesThatMakeNoFrameForFiveSecondsAreToldOnceUntilTheNextFrame) {
    const std::vector<std::string> junk{"#######"}, good{" 21.0\r\n"}, silence{""};
    const std::vector<std::string> nine = Ticks({junk}, 9), ten = Ticks({junk}, 10);
    const struct {
        const char *name;
        std::vector<std::string> ticks; // what arrives before each tick
        std::vector<int> toldAt;        // the ticks at which it is told, from 1
        bool unreadable;                // at the end: what came since the last frame was dropped
    } cases[] = {
        {"seven junk bytes a tick, never a line end", Ticks({junk}, 12), {10}, true},
        {"dropped frames", Ticks({{" nan \r\n"}, {" 1e30\r\n"}}, 6), {10}, true},
        {"junk every other tick", Ticks({junk, silence}, 7), {11}, true},
        {"a reading before the tenth tick", Ticks({nine, good, ten}), {20}, true},
        {"a sensor error before the tenth tick", Ticks({nine, {"Err 2\r\n"}, nine}), {}, true},
        {"told again after a reading", Ticks({ten, good, ten}), {10, 21}, true},
        {"half a frame, then silence", Ticks({{" 2"}, Ticks({silence}, 10)}), {}, false},
        {"frames in two portions", Ticks({{" 21"}, {".0\r\n"}}, 8), {}, false},
    };
    Timer_Enabled = true; // the sampling step is an acquisition's
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Clear_Sensor_Input();
        Timeout_Counter = 0;
        g_unreadableToldAt.clear();
        for (g_tick = 1; g_tick <= static_cast<int>(c.ticks.size()); ++g_tick) {
            const std::string &bytes = c.ticks[static_cast<size_t>(g_tick - 1)];
            if (!bytes.empty())
                Send(bytes);
            ASSERT_EQ(Sample_Sensor(&kWatchingDisplay), SAMPLE_DONE) << "the acquisition goes on";
        }
        EXPECT_EQ(g_unreadableToldAt, c.toldAt);
        EXPECT_EQ(Sensor_Input_Unreadable(), c.unreadable);
    }
    Timer_Enabled = false;
}

std::string Repeated(const std::string &frame, int times) {
    std::string bytes;
    for (int time = 0; time < times; ++time)
        bytes += frame;
    return bytes;
}

// Frames dropped among good ones, more than a quarter of at least eight in the last minute (120
// ticks), are told once with their counts, until their share falls again. Junk alone is unreadable
// input, told as such: after a good frame, junk up to the next one is one dropped frame.
TEST_F(FrameReader, FramesDroppedAmongGoodOnesAreToldOnceWhileTheyLast) {
    const std::string good = " 21.0\r\n", bad = " nan \r\n", goodBad = good + bad;
    const std::string threeOfEight = Repeated(goodBad, 3) + good + good;
    const std::vector<std::string> silence{""};
    const std::vector<std::string> minuteLess2 = Ticks({silence}, 118), minuteLess1 = Ticks({silence}, 119);
    const struct {
        const char *name;
        std::vector<std::string> ticks;                // what arrives before each tick
        std::vector<std::pair<int, std::string>> told; // the ticks at which it is told, from 1, and what
        bool lasting;                                  // at the end: too many are dropped still
    } cases[] = {
        // Each frame takes the next one's first byte: from the second tick on, one of two is lost.
        {"lines that end in CR alone", Ticks({{" 21.0\r 21.1\r"}}, 8), {{5, Dropped_Frames_Message(4, 9)}}, true},
        {"lines that end in LF alone", Ticks({{" 21.0\n 21.1\n"}}, 8), {{5, Dropped_Frames_Message(4, 9)}}, true},
        {"more than a quarter of eight", {threeOfEight}, {{1, Dropped_Frames_Message(3, 8)}}, true},
        {"a quarter", {Repeated(goodBad, 2) + Repeated(good, 4)}, {}, false},
        {"fewer than eight", {Repeated(goodBad, 3) + good}, {}, false},
        {"junk alone", Ticks({{bad}}, 12), {}, false},
        {"once while it lasts",
         Ticks({{threeOfEight}, Ticks({{goodBad}}, 6)}),
         {{1, Dropped_Frames_Message(3, 8)}},
         true},
        {"again after the share fell",
         {threeOfEight, Repeated(good, 4), Repeated(bad + good, 2)},
         {{1, Dropped_Frames_Message(3, 8)}, {3, Dropped_Frames_Message(5, 16)}},
         true},
        {"a minute holds 120 ticks",
         Ticks({{Repeated(bad + good, 2)}, minuteLess2, {bad + Repeated(good, 4)}}),
         {{120, Dropped_Frames_Message(3, 9)}},
         true},
        {"and no more", Ticks({{Repeated(bad + good, 2)}, minuteLess1, {bad + Repeated(good, 4)}}), {}, false},
    };
    Timer_Enabled = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Clear_Sensor_Input();
        g_dropsToldAt.clear();
        for (g_tick = 1; g_tick <= static_cast<int>(c.ticks.size()); ++g_tick) {
            const std::string &bytes = c.ticks[static_cast<size_t>(g_tick - 1)];
            if (!bytes.empty())
                Send(bytes);
            Timeout_Counter = 0; // a silent minute, without the silence rule's loss
            ASSERT_EQ(Sample_Sensor(&kWatchingDisplay), SAMPLE_DONE);
        }
        EXPECT_EQ(g_dropsToldAt, c.told);
        EXPECT_EQ(Dropped_Frames_Now().empty(), !c.lasting) << Dropped_Frames_Now();
    }
    Timer_Enabled = false;
}

TEST_F(FrameReader, AFloodIsTakenInPortionsAndNothingIsLost) {
    std::string flood;
    std::vector<float> sent;
    for (int i = 0; i < 140; ++i) { // 980 bytes, more than one tick takes
        char frame[8];
        std::snprintf(frame, sizeof frame, "%5.1f\r\n", 10.0 + i / 10.0);
        flood += frame;
        sent.push_back(static_cast<float>(10.0 + i / 10.0));
    }
    Send(flood);
    std::vector<float> read = ReadTick().readings;
    EXPECT_LT(read.size(), sent.size()) << "one tick takes a bounded portion";
    EXPECT_GT(read.size(), 0u);
    for (int tick = 0; tick < 3; ++tick)
        for (float T : ReadTick().readings)
            read.push_back(T);
    ASSERT_EQ(read.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_FLOAT_EQ(read[i], sent[i]) << i;
}

TEST_F(FrameReader, SilentPollsAreCountedAndOneWaitingByteEndsTheCount) {
    Timeout_Counter = 0;
    for (int poll = 1; poll <= 11; ++poll) {
        EXPECT_TRUE(ReadTick().readings.empty());
        EXPECT_EQ(Timeout_Counter, poll);
    }
    EXPECT_TRUE(Poll(" ").readings.empty());
    EXPECT_EQ(Timeout_Counter, 0);
    // A tick that finds nothing new is silent, even while the start of a frame waits.
    EXPECT_TRUE(ReadTick().readings.empty());
    EXPECT_EQ(Timeout_Counter, 1);
    EXPECT_EQ(Poll("23.5\r\n").readings, std::vector<float>{23.5f});
}

TEST_F(FrameReader, HungUpPortCountsAsSilent) {
    Timeout_Counter = 0;
    sensor.hangUp();
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(kPort) < 0; }, 2000));
    for (int poll = 1; poll <= 3; ++poll) {
        EXPECT_TRUE(ReadTick().readings.empty());
        EXPECT_EQ(Timeout_Counter, poll);
    }
}

#endif

} // namespace
