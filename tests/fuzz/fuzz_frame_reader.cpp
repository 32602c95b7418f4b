// libFuzzer target for the sensor frame decoder. The input is what the sensor sends, cut into
// portions: each portion is fed to the decoder as a tick's reading feeds it what arrived, then
// every whole frame is handed out. Whatever arrives, these must hold after every tick:
//  - every reading is the number of a whole value frame that was sent (five bytes in the
//    sensor's number format, then CR or LF), bit for bit, and readings come in the order
//    their frames were sent;
//  - every sensor error is an error frame that was sent ("Err", two bytes, then CR or LF), with
//    the error text and the code byte of that frame;
//  - when everything sent so far is well-formed frames, every value frame received whole has
//    given its reading, and the last error frame of the tick reports its error;
//  - at the end, junk or not, every frame received whole that no other frame-like seven bytes
//    overlap from before (a value frame or an error frame) has given its reading or its error,
//    and every reading and error came from frame-like bytes, in order;
//  - everything fed is taken: between ticks the decoder never holds more than a frame's start.
//
// Input format: a length byte (its value modulo 16) then that many bytes, over and over;
// a length of 0 is a tick on a silent line.
#include "func.h"
#include "sensor_frames.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kFrameLength = 7;

Sensor_Frames g_decoder;

[[noreturn]] void Broken(const char *what, const std::string &waiting) {
    std::fprintf(stderr, "frame reader fault: %s; %zu bytes were waiting:", what, waiting.size());
    for (char c : waiting)
        std::fprintf(stderr, " %02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    std::fprintf(stderr, "\n");
    std::abort();
}

void Check(bool holds, const char *what, const std::string &waiting) {
    if (!holds)
        Broken(what, waiting);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The sensor's number: blanks, an optional sign, digits, optionally a point and digits.
bool IsSensorNumber(const std::string &text) {
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos)
        return false;
    if (text[at] == '-' || text[at] == '+')
        ++at;
    const size_t digits = at;
    while (at < text.size() && IsDigit(text[at]))
        ++at;
    if (at == digits)
        return false;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = ++at;
        while (at < text.size() && IsDigit(text[at]))
            ++at;
        if (at == fraction)
            return false;
    }
    return at == text.size();
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsValueFrameAt(const std::string &sent, size_t at) {
    return at + kFrameLength <= sent.size() && IsLineEnd(sent[at + 5]) && IsSensorNumber(sent.substr(at, 5));
}

// In step and after junk alike: "Err" without a line end after five bytes is junk.
bool IsErrorFrameAt(const std::string &sent, size_t at) {
    return at + kFrameLength <= sent.size() && sent.compare(at, 3, "Err") == 0 && IsLineEnd(sent[at + 5]);
}

// True when every whole seven bytes sent so far are a value frame or an error frame.
bool AllWellFormed(const std::string &sent) {
    for (size_t at = 0; at + kFrameLength <= sent.size(); at += kFrameLength)
        if (!IsValueFrameAt(sent, at) && !IsErrorFrameAt(sent, at))
            return false;
    return true;
}

const char *ExpectedErrorText(char code) { return Temp_Sensor_Errors[code >= '1' && code <= '4' ? code - '0' : 5]; }

float ReadingAt(const std::string &sent, size_t at) {
    return static_cast<float>(std::atof(sent.substr(at, 5).c_str()));
}

// A reading or a sensor error, as the reader handed it out.
struct Frame {
    bool reading;
    float T;
    int error;
    char code;
};

struct Received {
    std::string sent;            // every byte of this input so far
    size_t afterLastReading = 0; // where the frame of the last reading ended
    size_t readings = 0;
    std::vector<Frame> frames; // every reading and error of this input, in order
};

// The first value frame from `from` on that spells exactly this reading; npos when none does.
size_t FrameOfReading(const std::string &sent, size_t from, float T) {
    for (size_t at = from; at + kFrameLength <= sent.size(); ++at)
        if (IsValueFrameAt(sent, at)) {
            const float expected = ReadingAt(sent, at);
            if (std::memcmp(&expected, &T, sizeof T) == 0)
                return at;
        }
    return std::string::npos;
}

void CheckWellFormedStream(const Received &received, size_t errorsBefore, int lastErrorShown) {
    const std::string &sent = received.sent;
    size_t values = 0, lastError = std::string::npos;
    for (size_t at = 0; at + kFrameLength <= sent.size(); at += kFrameLength) {
        if (IsErrorFrameAt(sent, at))
            lastError = at;
        else
            ++values;
    }
    Check(received.readings == values, "a whole value frame gave no reading", sent);
    if (lastError != std::string::npos && lastError >= errorsBefore)
        Check(lastErrorShown >= 0 &&
                  std::strcmp(Temp_Sensor_Errors[lastErrorShown], ExpectedErrorText(sent[lastError + 4])) == 0,
              "wrong error text", sent);
    else
        Check(lastErrorShown < 0, "an error reported without an error frame", sent);
}

void Tick(Received &received, const std::string &portion) {
    const size_t wholeBefore = received.sent.size() / kFrameLength * kFrameLength;
    received.sent += portion;
    const int size = static_cast<int>(portion.size());
    Check(Feed_Sensor_Frames(&g_decoder, portion.data(), size) == size, "bytes fed were not taken", received.sent);
    float T = -1000.0f;
    int error = -1, lastErrorShown = -1;
    char code = 0;
    for (int found; (found = Next_Sensor_Frame(&g_decoder, &T, &error, &code)) != FRAME_NONE_LEFT; T = -1000.0f) {
        Check(found == FRAME_READING || found == FRAME_DROPPED || found == FRAME_SENSOR_ERROR, "result out of range",
              received.sent);
        if (found == FRAME_SENSOR_ERROR) {
            Check(error >= 1 && error <= 5, "error index out of range", received.sent);
            lastErrorShown = error;
            received.frames.push_back({false, 0.0f, error, code});
        }
        if (found != FRAME_READING) {
            Check(T == -1000.0f, "no reading, yet the value was changed", received.sent);
            continue;
        }
        const size_t at = FrameOfReading(received.sent, received.afterLastReading, T);
        Check(at != std::string::npos, "a reading that no frame sent in this order spells", received.sent);
        received.afterLastReading = at + kFrameLength;
        ++received.readings;
        received.frames.push_back({true, T, 0, 0});
    }
    Check(Sensor_Frames_Room(&g_decoder) > static_cast<int>(sizeof g_decoder.input - kFrameLength),
          "more than a frame's start is left between ticks", received.sent);
    if (AllWellFormed(received.sent))
        CheckWellFormedStream(received, wholeBefore, lastErrorShown);
}

// Seven bytes the reader may take for a frame.
bool IsFrameLikeAt(const std::string &sent, size_t at) { return IsValueFrameAt(sent, at) || IsErrorFrameAt(sent, at); }

// A frame the reader must find wherever it stands: well-formed, and no frame-like bytes begin
// within the six bytes before it, so that neither a frame in step nor the search after junk can
// take its first bytes.
bool StandsClearAt(const std::string &sent, size_t at) {
    if (!IsFrameLikeAt(sent, at))
        return false;
    for (size_t before = at >= kFrameLength - 1 ? at - (kFrameLength - 1) : 0; before < at; ++before)
        if (IsFrameLikeAt(sent, before))
            return false;
    return true;
}

bool Spells(const std::string &sent, size_t at, const Frame &frame) {
    if (at + kFrameLength > sent.size())
        return false;
    if (!frame.reading)
        return IsErrorFrameAt(sent, at) && frame.code == sent[at + 4] &&
               std::strcmp(Temp_Sensor_Errors[frame.error], ExpectedErrorText(sent[at + 4])) == 0;
    const float expected = ReadingAt(sent, at);
    return IsValueFrameAt(sent, at) && std::memcmp(&expected, &frame.T, sizeof expected) == 0;
}

// Whether the frames handed out can be laid on frame-like bytes, one after the other without
// overlapping, so that every frame that stands clear is among them.
void CheckEveryClearFrameWasFound(const Received &received) {
    const std::string &sent = received.sent;
    const size_t none = sent.size() + kFrameLength;       // past every frame
    std::vector<size_t> nextClear(sent.size() + 1, none); // the first clear frame at or after each place
    for (size_t at = sent.size(); at-- > 0;)
        nextClear[at] = StandsClearAt(sent, at) ? at : nextClear[at + 1];
    // The places where the last frame handed out so far may have stood, in order; before the
    // first, none.
    std::vector<size_t> possible;
    bool atStart = true;
    for (const Frame &frame : received.frames) {
        std::vector<size_t> next;
        size_t latest = 0; // of the possible places, how many end by `at`
        for (size_t at = 0; at < sent.size(); ++at) {
            while (latest < possible.size() && possible[latest] + kFrameLength <= at)
                ++latest;
            if (!Spells(sent, at, frame))
                continue;
            // The frame before ends before this one, and no clear frame lies between them; the
            // later the frame before, the fewer lie between.
            const size_t from = atStart ? 0 : latest > 0 ? possible[latest - 1] + kFrameLength : none;
            if (from != none && nextClear[from] >= at)
                next.push_back(at);
        }
        Check(!next.empty(), "a frame that stands clear was lost, or one was read that was not sent", sent);
        possible = next;
        atStart = false;
    }
    bool nothingLeft = atStart && nextClear[0] == none;
    if (!possible.empty())
        nothingLeft = nextClear[possible.back() + kFrameLength] == none;
    Check(nothingLeft, "a frame that stands clear after the last one was lost", sent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Clear_Sensor_Frames(&g_decoder);
    Received received;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at] % 16, size - at - 1);
        const std::string portion(reinterpret_cast<const char *>(data) + at + 1, length);
        at += 1 + length;
        Tick(received, portion);
    }
    CheckEveryClearFrameWasFound(received);
    return 0;
}
