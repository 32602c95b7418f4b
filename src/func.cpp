// The logger's logic, shared by the window and the terminal logger: the sensor frame reader,
// the log file and the sampling step with its silence rule. Nothing here knows a panel.
#include "func.h"

#include "broker_options.h"
#include "platform/core/engine_core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

bool Timer_Enabled = false;
int ComPortNumber = 0;
int ComErr = 0;
int Timeout_Counter = 0;
bool File_Open = false;
std::string file_name;
FILE *file_out = nullptr;
int64_t time_counter = 0;
char date_time_buff[256] = "";
char record_time[32] = "";

const char Unreadable_Input_Message[] = "bytes arrive but no frame: wrong device or speed?";
const char Clock_Set_Back_Event[] = "clock set back";

const char *const Temp_Sensor_Errors[6] = {
    "No Error",
    "There was a short-circuit in the sensor detected",
    "No sensor is connected",
    "The data from the temperature sensor is corrupt",
    "The thermosensor was unexpectedly reseted",
    "undefined error!",
};

namespace {

constexpr int SILENCE_LIMIT = 10;
constexpr int UNREADABLE_LIMIT = 10; // ticks of bytes that make no frame before it is told

Sensor_Frames sensor_frames;   // what the sensor sent that no frame has taken yet
bool sensor_port_gone = false; // the last poll found the port failed: its device went away

bool publishing = false;     // readings and states go to a broker
std::string published_state; // the state the broker was told last

// Bytes that make no frame, from the first tick that brought any after the last frame: the
// ticks counted since, whether bytes were dropped as no frame, and whether it has been told.
int ticks_without_frame = 0;
bool input_dropped = false;
bool unreadable_told = false;

void Forget_Unreadable_Input(void) {
    ticks_without_frame = 0;
    input_dropped = false;
    unreadable_told = false;
}

// Each frame, a reading or a sensor error, ends what bytes without one began; a dropped one does not.
void Note_Frame(int found) {
    if (found == FRAME_DROPPED)
        input_dropped = true;
    else
        Forget_Unreadable_Input();
}

// After a tick without a frame, which brought bytes or found the line silent.
void Watch_For_Unreadable_Input(const Sensor_Display *display, bool bytes_came) {
    if (ticks_without_frame == 0 && !bytes_came)
        return;
    if (ticks_without_frame < UNREADABLE_LIMIT)
        ++ticks_without_frame;
    if (bytes_came && ticks_without_frame == UNREADABLE_LIMIT && !unreadable_told) {
        unreadable_told = true;
        display->unreadable();
    }
}

// Frames dropped among good ones: a noisy line, or a device whose lines end in CR or LF alone,
// where each frame of seven bytes takes the next one's first byte and so costs every other frame.
// Counted tick by tick over the last minute; more than a quarter of at least eight frames dropped
// is told once, until the share falls again. The decoder drops junk up to the next good frame at
// once, so junk alone is one dropped frame: unreadable input, told as such.
constexpr int DROPS_WINDOW_TICKS = 120; // a minute of half-second ticks
constexpr int DROPS_MIN_FRAMES = 8;

struct Frame_Count {
    int frames;
    int dropped;
};
Frame_Count frames_of_tick[DROPS_WINDOW_TICKS]; // a ring; this tick's at drops_tick
int drops_tick = 0;
Frame_Count frames_of_minute; // the ring's sum
bool drops_told = false;

void Forget_Dropped_Frames(void) {
    for (Frame_Count &count : frames_of_tick)
        count = {0, 0};
    frames_of_minute = {0, 0};
    drops_tick = 0;
    drops_told = false;
}

void Count_Frame(int found) {
    const int dropped = found == FRAME_DROPPED ? 1 : 0;
    ++frames_of_tick[drops_tick].frames;
    frames_of_tick[drops_tick].dropped += dropped;
    ++frames_of_minute.frames;
    frames_of_minute.dropped += dropped;
}

bool Too_Many_Frames_Dropped(void) {
    const Frame_Count &minute = frames_of_minute;
    return minute.frames >= DROPS_MIN_FRAMES && 4 * minute.dropped > minute.frames;
}

// At the end of a tick: told when it begins, then the oldest tick leaves the minute.
void Watch_For_Dropped_Frames(const Sensor_Display *display) {
    if (!Too_Many_Frames_Dropped()) {
        drops_told = false;
    } else if (!drops_told) {
        drops_told = true;
        display->frames_dropped(frames_of_minute.dropped, frames_of_minute.frames);
    }
    drops_tick = (drops_tick + 1) % DROPS_WINDOW_TICKS;
    Frame_Count &oldest = frames_of_tick[drops_tick];
    frames_of_minute.frames -= oldest.frames;
    frames_of_minute.dropped -= oldest.dropped;
    oldest = {0, 0};
}

int log_file_error = 0; // what went wrong with the log file last
// What opening the log for appending cut off its end: a row cut short.
std::string torn_row_cut;
int log_format = LOG_FORMAT_CLASSIC; // of the open log

// The next sample number. A count at the top of int64_t (a log edited by hand; counting takes
// 146 billion years) stays there rather than turning negative.
void Count_Sample(void) {
    if (time_counter < INT64_MAX)
        ++time_counter;
}

bool Write_Header(void) {
    log_file_error = Write_Log_Header(file_out, log_format);
    return log_file_error == 0;
}

// A file emptied under us (logrotate's copytruncate) begins anew, as a new log does: with the
// header, and numbered from its start.
bool Begin_Again_If_Emptied(void) {
    if (!Log_Was_Emptied(file_out))
        return true;
    if (!Write_Header())
        return false;
    time_counter = 0;
    return true;
}

// Sensor errors and events have rows in a CSV or JSON-lines log only.
bool Writes_All_Rows(void) { return File_Open && log_format != LOG_FORMAT_CLASSIC; }

bool Write_Record(const Record &record) {
    log_file_error = Append_Log_Record(file_out, log_format, record);
    return log_file_error == 0;
}

bool Write_Row(const Record &record) { return !Writes_All_Rows() || Write_Record(record); }

// A record of the time just taken, for every output.
Record Record_Now(RecordKind kind) {
    Record record;
    record.kind = kind;
    record.time = record_time;
    record.date = date_time_buff;
    return record;
}

Record Event_Record(const char *event) {
    Record record = Record_Now(RECORD_EVENT);
    record.event = event;
    return record;
}
// The time of the last row, in milliseconds since 1970; the rows of a run follow it.
bool row_time_taken = false;
long long last_row_milliseconds = 0;
bool clock_set_back = false; // found by the last time taken, and not yet said
constexpr long long CLOCK_SET_BACK_MILLISECONDS = 1000;

// The time of the next row. A clock set back is first said by an event row of its own, with the
// time the clock now gives; the row itself comes 1 ms after it.
int Time_Next_Row(const Sensor_Display *display) {
    Get_Current_DataTime();
    if (!clock_set_back)
        return LOG_OK;
    const Record set_back = Event_Record(Clock_Set_Back_Event);
    if (!Write_Row(set_back))
        return LOG_WRITE_FAILED;
    clock_set_back = false;
    if (display && display->event)
        display->event(set_back);
    Get_Current_DataTime();
    return LOG_OK;
}

// The reading's record with the time and sample number of the record being written.
Record Reading_Record(float T) {
    Record reading = Record_Now(RECORD_READING);
    reading.sample = time_counter;
    reading.celsius = T;
    return reading;
}

Record Sensor_Error_Record(int index, char code) {
    Record sensor_error = Record_Now(RECORD_SENSOR_ERROR);
    sensor_error.error = index;
    sensor_error.code = code;
    sensor_error.text = Temp_Sensor_Errors[index];
    return sensor_error;
}

// Reading T logged, when a log is open, as *reading with its time and its sample number.
int Log_Reading(float T, const Sensor_Display *display, Record *reading) {
    if (File_Open && !Begin_Again_If_Emptied())
        return LOG_WRITE_FAILED;
    if (Time_Next_Row(display) != LOG_OK)
        return LOG_WRITE_FAILED;
    *reading = Reading_Record(T);
    // Each record goes to the system at once, so a crash or a power cut loses no readings.
    if (File_Open && !Write_Record(*reading))
        return LOG_WRITE_FAILED;
    Count_Sample();
    return LOG_OK;
}

int Log_Sensor_Error(int index, char code, const Sensor_Display *display, Record *sensor_error) {
    if (Writes_All_Rows() && !Begin_Again_If_Emptied())
        return LOG_WRITE_FAILED;
    if (Time_Next_Row(display) != LOG_OK)
        return LOG_WRITE_FAILED;
    *sensor_error = Sensor_Error_Record(index, code);
    return Write_Row(*sensor_error) ? LOG_OK : LOG_WRITE_FAILED;
}

// A record as it was logged goes to the broker: with its sample number and time.
void Publish_Record(const Record &record) {
    if (!publishing)
        return;
    if (record.kind == RECORD_READING)
        MqttPublishReading(Broker_Payload(record));
    else
        MqttPublishSensorError(Broker_Payload(record));
}

// The most bytes a row of the format takes with its line end: a classic record with the longest
// date, or a reading with the largest sample number and the sensor's five places, or the longest
// sensor error with the longest code byte written, one escaped (event rows are shorter).
size_t Longest_Row(int format) {
    if (format == LOG_FORMAT_CLASSIC)
        return sizeof date_time_buff - 1 + std::strlen("; ") + 19 + std::strlen("; ") + 7 + std::strlen(";\r\n");
    const char time[] = "2026-12-19T01:04:59.712Z";
    Record reading;
    reading.time = time;
    reading.sample = INT64_MAX;
    reading.celsius = -9999.0f;
    size_t longest = Log_Row(format, reading).size();
    for (int index = 0; index < 6; ++index)
        longest = std::max(longest, Sensor_Error_Row(format, time, index, '\xff').size());
    return longest + std::strlen(Line_End(format));
}

} // namespace

std::string Sensor_Error_Row(int format, const char *time, int index, char code) {
    Record sensor_error = Sensor_Error_Record(index, code);
    sensor_error.time = time;
    return Log_Row(format, sensor_error);
}

int Write_Log_Event(const char *event, const Sensor_Display *display) {
    if (Writes_All_Rows() && !Begin_Again_If_Emptied())
        return LOG_WRITE_FAILED;
    if (Time_Next_Row(display) != LOG_OK)
        return LOG_WRITE_FAILED;
    return Write_Row(Event_Record(event)) ? LOG_OK : LOG_WRITE_FAILED;
}

void Take_Sensor_Input(void) {
    const int waiting = GetInQLen(ComPortNumber);
    // A port that has failed (adapter pulled out, line hung up) is as silent as an empty one; a
    // front end may take it as a loss at once.
    sensor_port_gone = waiting == COM_ERR_PORT_FAILED;
    if (waiting <= 0) {
        ++Timeout_Counter;
        return;
    }
    Timeout_Counter = 0;
    // A flood is taken in portions, one a tick, so that the window stays responsive.
    char bytes[SENSOR_READ_PER_TICK];
    const int wanted = std::min({waiting, static_cast<int>(SENSOR_READ_PER_TICK), Sensor_Frames_Room(&sensor_frames)});
    if (wanted <= 0)
        return;
    const int got = ComRd(ComPortNumber, bytes, wanted);
    if (got > 0)
        Feed_Sensor_Frames(&sensor_frames, bytes, got);
}

bool Sensor_Port_Gone(void) { return sensor_port_gone; }

void Clear_Sensor_Input(void) {
    Clear_Sensor_Frames(&sensor_frames);
    Forget_Unreadable_Input();
    Forget_Dropped_Frames();
}

bool Sensor_Input_Unreadable(void) { return input_dropped || unreadable_told; }

std::string Dropped_Frames_Message(int dropped, int frames) {
    return "dropped " + std::to_string(dropped) + " of " + std::to_string(frames) +
           " frames in the last minute: a noisy line, or lines that do not end in CR LF?";
}

std::string Dropped_Frames_Now(void) {
    return drops_told ? Dropped_Frames_Message(frames_of_minute.dropped, frames_of_minute.frames) : "";
}

int Get_T(float *T, int *sensor_error, char *sensor_code) {
    return Next_Sensor_Frame(&sensor_frames, T, sensor_error, sensor_code);
}

int Sample_Sensor(const Sensor_Display *display) {
    if (Timeout_Counter > SILENCE_LIMIT) {
        Timeout_Counter = 0;
        return SAMPLE_CONNECTION_LOST;
    }
    Take_Sensor_Input();
    const bool bytes_came = Timeout_Counter == 0;
    bool framed = false;
    float T = 0;
    int sensor_error = 0;
    char sensor_code = 0;
    for (int found; Timer_Enabled && (found = Get_T(&T, &sensor_error, &sensor_code)) != FRAME_NONE_LEFT;) {
        Note_Frame(found);
        Count_Frame(found);
        framed = framed || found != FRAME_DROPPED;
        // What reaches the display has reached the log: a record taken back is never shown.
        Record record;
        if (found == FRAME_SENSOR_ERROR) {
            if (Log_Sensor_Error(sensor_error, sensor_code, display, &record) != LOG_OK)
                return SAMPLE_WRITE_FAILED;
            Publish_Record(record);
            display->sensor_error(record);
        }
        if (found != FRAME_READING)
            continue;
        if (Log_Reading(T, display, &record) != LOG_OK)
            return SAMPLE_WRITE_FAILED;
        Publish_Record(record);
        display->reading(record);
    }
    if (!framed)
        Watch_For_Unreadable_Input(display, bytes_came);
    if (Timer_Enabled)
        Watch_For_Dropped_Frames(display);
    return SAMPLE_DONE;
}

int Open_Sensor_Port(const char *device) {
    if (Reopen_Sensor_Port(device) < 0)
        return ComErr;
    FlushInQ(ComPortNumber);
    return 0;
}

int Reopen_Sensor_Port(const char *device) {
    ComErr = OpenComConfig(ComPortNumber, device, 1200, 0, 8, 1, 512, 512);
    if (ComErr < 0)
        return ComErr;
    Clear_Sensor_Input();
    SetComTime(ComPortNumber, 2.0);
    return 0;
}

void Get_Current_DataTime(void) {
    double now = 0;
    GetCurrentDateTime(&now);
    // Cut to the millisecond, never rounded up: 12:56:57.9996 is a time of second 57 in every output.
    long long milliseconds = static_cast<long long>(std::floor(now * 1000.0));
    if (row_time_taken && milliseconds <= last_row_milliseconds) {
        if (last_row_milliseconds - milliseconds > CLOCK_SET_BACK_MILLISECONDS)
            clock_set_back = true;
        else
            milliseconds = last_row_milliseconds + 1;
    }
    row_time_taken = true;
    last_row_milliseconds = milliseconds;
    const double row_time = static_cast<double>(milliseconds) / 1000.0;
    FormatUtcDateTime(row_time, record_time, sizeof record_time);
    // One file, one encoding: a date that Latin-1, the header's, cannot hold is the C locale's.
    FormatLatin1DateTimeString(row_time, "%c", date_time_buff, sizeof date_time_buff);
}

long Log_File_Size(const char *path) { return Log_Size(path); }

bool Log_File_Has_Records(const char *path) { return Log_File_Size(path) > 0; }

namespace {

bool Ends_In_More_Than_A_Row(const char *path) {
    std::string after;
    return Log_End(path, Longest_Row(Log_Format_Of(path)), &after) == END_TOO_LONG;
}

} // namespace

// A log of ours ends in a whole record or in a row cut short, never in more than a row.
int Log_File_Kind(const char *path) {
    const int kind = Log_Kind_By_Start(path);
    return kind == LOG_FILE_OURS && Ends_In_More_Than_A_Row(path) ? LOG_FILE_FOREIGN : kind;
}

bool Log_File_End_Is_Foreign(const char *path) {
    return Log_Kind_By_Start(path) == LOG_FILE_OURS && Ends_In_More_Than_A_Row(path);
}

std::string Torn_Last_Row(const char *path) {
    std::string after;
    return Log_End(path, Longest_Row(Log_Format_Of(path)), &after) == END_CUT_SHORT ? after : "";
}

std::string Torn_Row_Cut(void) { return torn_row_cut; }

std::string Log_Bytes_Shown(const std::string &bytes) {
    const std::string text = LogTextAsUtf8(bytes);
    std::string shown;
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        const bool c1_control = byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (byte >= 0x20 && byte != 0x7F && !c1_control) {
            shown += text[at];
            continue;
        }
        char code[8];
        if (c1_control)
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(text[++at]));
        else
            std::snprintf(code, sizeof code, "\\x%02X", byte);
        shown += code;
    }
    return shown;
}

std::string Last_Record_Date(const char *path) {
    const int format = Log_Format_Of(path);
    return Record_Date(format, Last_Log_Record(path, Longest_Row(format)));
}

namespace {

// A log file just opened: the numbering goes on from its last record, and a new or empty file
// gets the header.
int Begin_Log_File(FILE *opened, bool append) {
    file_out = opened;
    File_Open = true;
    log_format = Log_Format_Of(file_name.c_str());
    log_file_error =
        Begin_Log(file_out, file_name.c_str(), append, Longest_Row(log_format), &time_counter, &torn_row_cut);
    return log_file_error == 0 ? LOG_OK : LOG_WRITE_FAILED;
}

} // namespace

int Open_Log_File(int mode) {
    const bool append = mode == LOG_APPEND;
    FILE *opened = OpenLogFile(file_name.c_str(), append, &log_file_error);
    if (!opened) // a file that is open already stays open
        return LOG_OPEN_FAILED;
    return Begin_Log_File(opened, append);
}

int Reopen_Log_File(const char *path) {
    if (File_Open && path == file_name && IsSameFile(file_out, path)) {
        torn_row_cut.clear(); // nothing moved it away: the open file is the one the name means
        return LOG_OK;
    }
    FILE *opened = OpenLogFile(path, 1, &log_file_error);
    if (!opened)
        return LOG_OPEN_FAILED;
    Close_Log_File();
    file_name = path;
    return Begin_Log_File(opened, true);
}

int Format_Log_Record(char *record, int size, float T) {
    return std::snprintf(record, static_cast<size_t>(size), "%s", Classic_Record(Reading_Record(T)).c_str());
}

int Write_Log_Record(float T) {
    Record reading;
    return Log_Reading(T, nullptr, &reading);
}

const char *Log_File_Error(void) { return GetLogFileErrorString(log_file_error); }

void Close_Log_File(void) {
    if (!File_Open)
        return;
    Close_Log(file_out);
    file_out = nullptr;
    File_Open = false;
}

int Open_Publishing(const std::string &device, MqttSettings *broker, std::string *problem) {
    Describe_Sensor_For_Broker(device, broker);
    const int opened = MqttOpen(broker, problem);
    publishing = opened == 0;
    published_state.clear();
    return opened;
}

bool Publishing(void) { return publishing; }

void Publish_State(const char *state) {
    if (!publishing || published_state == state)
        return;
    MqttPublishState(state);
    published_state = state;
}

void Close_Publishing(const char *final_state) {
    if (!publishing)
        return;
    MqttClose(published_state == final_state ? nullptr : final_state);
    publishing = false;
}

int Start_Acquisition(const char *device, int log_mode, const Sensor_Display *display) {
    Timer_Enabled = true;
    time_counter = 0;
    Timeout_Counter = 0;
    if (Open_Sensor_Port(device) < 0)
        return ComErr;
    if (log_mode != LOG_NONE) {
        const int opened = Open_Log_File(log_mode);
        if (opened != LOG_OK)
            return opened;
    }
    if (Write_Log_Event("start", display) != LOG_OK)
        return LOG_WRITE_FAILED;
    Publish_State("acquiring");
    return 0;
}

int Sample_Acquisition(const Sensor_Display *display) {
    const int sampled = Sample_Sensor(display);
    return sampled == SAMPLE_DONE && Sensor_Port_Gone() ? SAMPLE_PORT_GONE : sampled;
}

int Note_Connection_Lost(const Sensor_Display *display) {
    const int logged = Write_Log_Event("connection lost", display);
    Publish_State("connection lost");
    return logged;
}

int Resume_Acquisition(const Sensor_Display *display) {
    Publish_State("acquiring");
    if (Write_Log_Event("connection back", display) != LOG_OK)
        return LOG_WRITE_FAILED;
    Timeout_Counter = 0;
    Timer_Enabled = true;
    return LOG_OK;
}

int Stop_Acquisition(const Sensor_Display *display) {
    Timer_Enabled = false;
    // The records are in already: a stop row that does not fit takes none away.
    const int logged = Write_Log_Event("stop", display);
    Close_Log_File();
    CloseCom(ComPortNumber);
    if (published_state == "acquiring")
        Publish_State("stopped");
    return logged;
}

double Monotonic_Seconds(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
