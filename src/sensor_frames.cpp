// The sensor's frames, decoded from the bytes it sent. Seven bytes make a frame, with CR or LF in
// its sixth byte and one byte more: a value frame holds the number in its first five places, an
// error frame "Err", a byte and its code.
#include "sensor_frames.h"

#include "cli/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int FRAME_LENGTH = SENSOR_FRAME_LENGTH;
constexpr int NUMBER_LENGTH = 5;
constexpr int CODE_AT = 4; // of an error frame
constexpr int INPUT_SIZE = static_cast<int>(sizeof Sensor_Frames::input);

int Error_Index(char code) { return code >= '1' && code <= '4' ? code - '0' : 5; }

// The sensor writes its number in five places: blanks, an optional sign, digits, optionally a
// point and digits ('  2.5', '-12.3', ' 23.5', '  100'). Anything else is a damaged frame, and a
// damaged frame is no reading: '12abc' is not 12, a blank is not 0. Of the first `length` places,
// how many more the number needs at least to be whole: 0 when it is, -1 when nothing can make it.
int Places_Still_Needed(const char *text, int length) {
    int at = 0;
    while (at < length && text[at] == ' ')
        ++at;
    if (at < length && (text[at] == '-' || text[at] == '+'))
        ++at;
    const int digits = at;
    while (at < length && Is_Digit(text[at]))
        ++at;
    if (at == length)
        return at == digits ? 1 : 0;
    if (at == digits || text[at] != '.')
        return -1;
    const int fraction = ++at;
    while (at < length && Is_Digit(text[at]))
        ++at;
    if (at < length)
        return -1;
    return at == fraction ? 1 : 0;
}

bool Is_Sensor_Number(const char *text, int length) { return Places_Still_Needed(text, length) == 0; }

bool Is_Line_End(char c) { return c == '\r' || c == '\n'; }

bool Is_Value_Frame(const char *frame) {
    return Is_Line_End(frame[NUMBER_LENGTH]) && Is_Sensor_Number(frame, NUMBER_LENGTH);
}

// Whether the first `length` bytes of a frame (at most seven) are, or may still become, a value
// frame: the number, then a line end.
bool Could_Start_Value_Frame(const char *bytes, int length) {
    const int number = std::min(length, NUMBER_LENGTH);
    const int needed = Places_Still_Needed(bytes, number);
    if (needed < 0 || needed > NUMBER_LENGTH - number)
        return false;
    return length <= NUMBER_LENGTH || Is_Line_End(bytes[NUMBER_LENGTH]);
}

// The same for an error frame: "Err", two bytes of any kind (the second its code), a line end.
// In step or not, it has this one shape: "Err" without its line end in place is no frame the
// sensor sent but bytes glued to a frame's start.
bool Could_Start_Error_Frame(const char *bytes, int length) {
    const char text[] = "Err";
    for (int at = 0; at < std::min(length, 3); ++at)
        if (bytes[at] != text[at])
            return false;
    return length <= NUMBER_LENGTH || Is_Line_End(bytes[NUMBER_LENGTH]);
}

bool Is_Error_Frame(const char *frame) { return Could_Start_Error_Frame(frame, FRAME_LENGTH); }

// Out of step, only a whole, well-formed frame is taken for one, so that junk cannot pass for a frame.
bool Could_Start_Frame(const char *bytes, int length) {
    const int frame = std::min(length, FRAME_LENGTH);
    return Could_Start_Value_Frame(bytes, frame) || Could_Start_Error_Frame(bytes, frame);
}

void Drop_Input(Sensor_Frames *frames, int count) {
    std::memmove(frames->input, frames->input + count, static_cast<size_t>(frames->length - count));
    frames->length -= count;
}

// Out of step (a byte lost, added or damaged on the line): the next frame starts at the earliest
// place where a whole, well-formed frame stands, so junk without a line end costs no good frame
// after it. The last bytes wait for the rest while they may still become a frame. Returns false
// when no whole frame stands yet.
bool Skip_To_Next_Frame(Sensor_Frames *frames) {
    int at = 0;
    while (at < frames->length && !Could_Start_Frame(frames->input + at, frames->length - at))
        ++at;
    Drop_Input(frames, at);
    frames->out_of_step = frames->length < FRAME_LENGTH;
    return !frames->out_of_step;
}

} // namespace

void Clear_Sensor_Frames(Sensor_Frames *frames) {
    frames->length = 0;
    frames->out_of_step = false;
}

int Sensor_Frames_Room(const Sensor_Frames *frames) { return INPUT_SIZE - frames->length; }

int Feed_Sensor_Frames(Sensor_Frames *frames, const char *bytes, int count) {
    const int taken = std::max(0, std::min(count, Sensor_Frames_Room(frames)));
    std::memcpy(frames->input + frames->length, bytes, static_cast<size_t>(taken));
    frames->length += taken;
    return taken;
}

int Next_Sensor_Frame(Sensor_Frames *frames, float *T, int *sensor_error, char *sensor_code) {
    if (frames->out_of_step && !Skip_To_Next_Frame(frames))
        return FRAME_NONE_LEFT;
    if (frames->length < FRAME_LENGTH)
        return FRAME_NONE_LEFT;
    char frame[FRAME_LENGTH + 1] = {};
    std::memcpy(frame, frames->input, FRAME_LENGTH);
    if (Is_Error_Frame(frame)) {
        Drop_Input(frames, FRAME_LENGTH);
        *sensor_error = Error_Index(frame[CODE_AT]);
        *sensor_code = frame[CODE_AT];
        return FRAME_SENSOR_ERROR;
    }
    if (!Is_Value_Frame(frame)) {
        Drop_Input(frames, 1); // the next frame may begin at any byte after this one
        Skip_To_Next_Frame(frames);
        return FRAME_DROPPED;
    }
    Drop_Input(frames, FRAME_LENGTH);
    frame[NUMBER_LENGTH] = '\0';
    *T = static_cast<float>(std::atof(frame));
    return FRAME_READING;
}
