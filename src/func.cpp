// The logger's logic, shared by the window and the terminal logger: the sensor frame reader,
// the log file and the sampling step with its silence rule. Nothing here knows a panel.
#include "func.h"

#include "platform/engine_core.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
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

const char Unreadable_Input_Message[] = "bytes arrive but no frame: wrong device or speed?";

const char *const Temp_Sensor_Errors[6] = {
    "No Error",
    "There was a short-circuit in the sensor detected",
    "No sensor is connected",
    "The data from the temperature sensor is corrupt",
    "The thermosensor was unexpectedly reseted",
    "undefined error!",
};

namespace {

constexpr int FRAME_LENGTH = 7;  // five places of number or error text, a line end, one more byte
constexpr int NUMBER_LENGTH = 5;
// At 1200 baud a tick brings at most 60 bytes; a tick takes up to one serial queue's worth.
constexpr int SENSOR_READ_PER_TICK = 512;
constexpr int SENSOR_INPUT_SIZE = SENSOR_READ_PER_TICK + FRAME_LENGTH;
constexpr int SILENCE_LIMIT = 10;
constexpr int UNREADABLE_LIMIT = 10; // ticks of bytes that make no frame before it is told

// 0xB0 is the degree sign in Latin-1, as the log file has always been written.
const char LOG_HEADER[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                          "C;\r\n\r\n";

int Error_Index(char code) { return code >= '1' && code <= '4' ? code - '0' : 5; }

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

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

bool Is_Error_Frame(const char *frame) { return frame[0] == 'E' && frame[1] == 'r' && frame[2] == 'r'; }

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

// The same for an error frame as the sensor sends it: "Err", a blank, the code digit, a line end.
bool Could_Start_Error_Frame(const char *bytes, int length) {
    const char text[] = "Err ";
    for (int at = 0; at < std::min(length, NUMBER_LENGTH + 1); ++at) {
        const char c = bytes[at];
        const bool fits = at < 4 ? c == text[at] : at == 4 ? Is_Digit(c) : Is_Line_End(c);
        if (!fits)
            return false;
    }
    return true;
}

// Out of step, only a whole, well-formed frame is taken for one, so that junk cannot pass for a frame.
bool Could_Start_Frame(const char *bytes, int length) {
    const int frame = std::min(length, FRAME_LENGTH);
    return Could_Start_Value_Frame(bytes, frame) || Could_Start_Error_Frame(bytes, frame);
}

// What the sensor sent that no frame has taken yet: at most the rest of one frame between
// ticks, or a burst that waited while the program was held up.
char sensor_input[SENSOR_INPUT_SIZE];
int sensor_input_length = 0;
bool sensor_out_of_step = false; // after junk: the next frame is the first whole, well-formed one
bool sensor_port_gone = false;   // the last poll found the port failed: its device went away

void Drop_Sensor_Input(int count) {
    std::memmove(sensor_input, sensor_input + count, static_cast<size_t>(sensor_input_length - count));
    sensor_input_length -= count;
}

// Out of step (a byte lost, added or damaged on the line): the next frame starts at the earliest
// place where a whole, well-formed frame stands, so junk without a line end costs no good frame
// after it. The last bytes wait for the rest while they may still become a frame. Returns false
// when no whole frame stands yet.
bool Skip_To_Next_Frame(void) {
    int at = 0;
    while (at < sensor_input_length && !Could_Start_Frame(sensor_input + at, sensor_input_length - at))
        ++at;
    Drop_Sensor_Input(at);
    sensor_out_of_step = sensor_input_length < FRAME_LENGTH;
    return !sensor_out_of_step;
}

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

int log_file_error = 0; // what went wrong with the log file last

constexpr int64_t NO_SAMPLE = -1; // so that the next is 0

// The sample number of a record: "<date>; <number>; <reading>;" CR LF. Its 19 columns hold any
// number up to INT64_MAX.
int64_t Sample_Number_Of(const std::string &record) {
    const size_t reading = record.rfind("; ");
    if (reading == std::string::npos || reading == 0)
        return NO_SAMPLE;
    const size_t number = record.rfind("; ", reading - 1);
    if (number == std::string::npos)
        return NO_SAMPLE;
    const std::string text = record.substr(number + 2, reading - number - 2);
    char *end = nullptr;
    errno = 0;
    const long long sample = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && sample >= 0 ? static_cast<int64_t>(sample) : NO_SAMPLE;
}

// The next sample number. A count at the top of int64_t (a log edited by hand; counting takes
// 146 billion years) stays there rather than turning negative.
void Count_Sample(void) {
    if (time_counter < INT64_MAX)
        ++time_counter;
}

// The last bytes of a file, where its last records are.
std::string Tail_Of(const char *path, long bytes) {
    FILE *file = OpenFileForReading(path);
    if (!file)
        return "";
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, size > bytes ? size - bytes : 0, SEEK_SET);
    std::string tail(static_cast<size_t>(std::min(size > 0 ? size : 0, bytes)), '\0');
    tail.resize(std::fread(&tail[0], 1, tail.size(), file));
    std::fclose(file);
    return tail;
}

// The last record of a log file: the last line near its end that carries a sample number.
std::string Last_Record(const char *path) {
    const std::string tail = Tail_Of(path, 4096);
    for (size_t end = tail.size(); end > 0;) {
        const size_t line_end = tail.rfind("\r\n", end - 1);
        const size_t start = line_end == std::string::npos ? 0 : line_end + 2;
        const std::string line = tail.substr(start, end - start);
        if (Sample_Number_Of(line) != NO_SAMPLE)
            return line;
        end = line_end == std::string::npos ? 0 : line_end;
    }
    return "";
}

// The sample number of the last record of a log file, so that an appended run goes on from it.
int64_t Last_Sample_Number(const char *path) {
    const std::string record = Last_Record(path);
    return record.empty() ? NO_SAMPLE : Sample_Number_Of(record);
}

bool Write_Whole(const char *text) {
    log_file_error = WriteWhole(file_out, text, std::strlen(text));
    return log_file_error == 0;
}

} // namespace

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
    const int room = SENSOR_INPUT_SIZE - sensor_input_length;
    const int wanted = std::min(waiting, std::min(SENSOR_READ_PER_TICK, room));
    if (wanted <= 0)
        return;
    const int got = ComRd(ComPortNumber, sensor_input + sensor_input_length, wanted);
    if (got > 0)
        sensor_input_length += got;
}

bool Sensor_Port_Gone(void) { return sensor_port_gone; }

void Clear_Sensor_Input(void) {
    sensor_input_length = 0;
    sensor_out_of_step = false;
    Forget_Unreadable_Input();
}

bool Sensor_Input_Unreadable(void) { return input_dropped || unreadable_told; }

int Get_T(float *T, int *sensor_error) {
    if (sensor_out_of_step && !Skip_To_Next_Frame())
        return FRAME_NONE_LEFT;
    if (sensor_input_length < FRAME_LENGTH)
        return FRAME_NONE_LEFT;
    char frame[FRAME_LENGTH + 1] = {};
    std::memcpy(frame, sensor_input, FRAME_LENGTH);
    if (Is_Error_Frame(frame)) {
        Drop_Sensor_Input(FRAME_LENGTH);
        *sensor_error = Error_Index(frame[4]);
        return FRAME_SENSOR_ERROR;
    }
    if (!Is_Value_Frame(frame)) {
        Drop_Sensor_Input(1); // the next frame may begin at any byte after this one
        Skip_To_Next_Frame();
        return FRAME_DROPPED;
    }
    Drop_Sensor_Input(FRAME_LENGTH);
    frame[NUMBER_LENGTH] = '\0';
    *T = static_cast<float>(std::atof(frame));
    return FRAME_READING;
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
    for (int found; (found = Get_T(&T, &sensor_error)) != FRAME_NONE_LEFT;) {
        Note_Frame(found);
        framed = framed || found != FRAME_DROPPED;
        if (found == FRAME_SENSOR_ERROR)
            display->sensor_error(sensor_error);
        if (found != FRAME_READING)
            continue;
        display->reading(T);
        if (!File_Open) // logging to the screen only: the samples are counted all the same
            Count_Sample();
        else if (Write_Log_Record(T) != LOG_OK)
            return SAMPLE_WRITE_FAILED;
    }
    if (!framed)
        Watch_For_Unreadable_Input(display, bytes_came);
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
    FormatDateTimeString(now, "%c", date_time_buff, sizeof date_time_buff);
}

long Log_File_Size(const char *path) {
    FILE *file = OpenFileForReading(path);
    if (!file)
        return -1;
    const long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    std::fclose(file);
    return size;
}

bool Log_File_Has_Records(const char *path) { return Log_File_Size(path) > 0; }

int Log_File_Kind(const char *path) {
    errno = 0;
    FILE *file = OpenFileForReading(path);
    // A file we may not read cannot be shown to be a log; a folder, a pipe or a device is no file
    // of anybody's, and opening it as the log says what it is.
    if (!file)
        return errno == EACCES || errno == EPERM ? LOG_FILE_FOREIGN : LOG_FILE_NONE;
    char start[sizeof LOG_HEADER - 1];
    const size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    if (got == 0)
        return LOG_FILE_NONE;
    return got == sizeof start && std::memcmp(start, LOG_HEADER, sizeof start) == 0 ? LOG_FILE_OURS
                                                                                     : LOG_FILE_FOREIGN;
}

std::string Last_Record_Date(const char *path) {
    const std::string record = Last_Record(path);
    const size_t date_end = record.find(';');
    const size_t date_start = record.find_first_not_of(' ');
    if (date_end == std::string::npos || date_start >= date_end)
        return "";
    return record.substr(date_start, date_end - date_start);
}

namespace {

// A log file just opened: the numbering goes on from its last record, and a new or empty file
// gets the header.
int Begin_Log_File(FILE *opened, bool append) {
    file_out = opened;
    File_Open = true;
    const int64_t last = append ? Last_Sample_Number(file_name.c_str()) : NO_SAMPLE;
    time_counter = last < INT64_MAX ? last + 1 : last;
    if (!append || !Log_File_Has_Records(file_name.c_str()))
        return Write_Whole(LOG_HEADER) ? LOG_OK : LOG_WRITE_FAILED;
    // A record cut short (a power cut) keeps its bytes; the next one starts on a line of its own.
    if (Tail_Of(file_name.c_str(), 2) != "\r\n" && !Write_Whole("\r\n"))
        return LOG_WRITE_FAILED;
    return LOG_OK;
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
    if (File_Open && path == file_name && IsSameFile(file_out, path))
        return LOG_OK; // nothing moved it away: the open file is the one the name means
    FILE *opened = OpenLogFile(path, 1, &log_file_error);
    if (!opened)
        return LOG_OPEN_FAILED;
    Close_Log_File();
    file_name = path;
    return Begin_Log_File(opened, true);
}

int Format_Log_Record(char *record, int size, float T) {
    return std::snprintf(record, static_cast<size_t>(size), "%20s; %19" PRId64 "; %7.1f;\r\n", date_time_buff,
                         time_counter, static_cast<double>(T));
}

int Write_Log_Record(float T) {
    // A file emptied under us (logrotate's copytruncate) begins anew, as a new log does: with the
    // header, and numbered from its start.
    if (LogFileLength(file_out) == 0) {
        if (!Write_Whole(LOG_HEADER))
            return LOG_WRITE_FAILED;
        time_counter = 0;
    }
    char record[sizeof date_time_buff + 64];
    Get_Current_DataTime();
    Format_Log_Record(record, sizeof record, T);
    // Each record goes to the system at once, so a crash or a power cut loses no readings.
    if (!Write_Whole(record))
        return LOG_WRITE_FAILED;
    Count_Sample();
    return LOG_OK;
}

const char *Log_File_Error(void) { return GetLogFileErrorString(log_file_error); }

void Close_Log_File(void) {
    if (!File_Open)
        return;
    std::fclose(file_out);
    file_out = nullptr;
    File_Open = false;
}
