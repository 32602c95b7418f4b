// The logger's logic, shared by the window and the terminal logger: the sensor frame reader,
// the log file and the sampling step with its silence rule. Nothing here knows a panel.
#include "func.h"

#include "platform/engine_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

bool Timer_Enabled = false;
int ComPortNumber = 0;
int ComErr = 0;
int Timeout_Counter = 0;
bool File_Open = false;
std::string file_name;
FILE *file_out = nullptr;
int time_counter = 0;
char date_time_buff[256] = "";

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

// 0xB0 is the degree sign in Latin-1, as the log file has always been written.
const char LOG_HEADER[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                          "C;\r\n\r\n";

int Error_Index(char code) { return code >= '1' && code <= '4' ? code - '0' : 5; }

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

// The sensor writes its number in five places: blanks, an optional sign, digits, optionally a
// point and digits ('  2.5', '-12.3', ' 23.5', '  100'). Anything else is a damaged frame, and a
// damaged frame is no reading: '12abc' is not 12, a blank is not 0.
bool Is_Sensor_Number(const char *text, int length) {
    int at = 0;
    while (at < length && text[at] == ' ')
        ++at;
    if (at < length && (text[at] == '-' || text[at] == '+'))
        ++at;
    const int digits = at;
    while (at < length && Is_Digit(text[at]))
        ++at;
    if (at == digits)
        return false;
    if (at < length && text[at] == '.') {
        const int fraction = ++at;
        while (at < length && Is_Digit(text[at]))
            ++at;
        if (at == fraction)
            return false;
    }
    return at == length;
}

bool Is_Line_End(char c) { return c == '\r' || c == '\n'; }

bool Is_Error_Frame(const char *frame) { return frame[0] == 'E' && frame[1] == 'r' && frame[2] == 'r'; }

bool Is_Value_Frame(const char *frame) {
    return Is_Line_End(frame[NUMBER_LENGTH]) && Is_Sensor_Number(frame, NUMBER_LENGTH);
}

// What the sensor sent that no frame has taken yet: at most the rest of one frame between
// ticks, or a burst that waited while the program was held up.
char sensor_input[SENSOR_INPUT_SIZE];
int sensor_input_length = 0;
bool sensor_out_of_step = false; // bytes are dropped up to the next line end

void Drop_Sensor_Input(int count) {
    std::memmove(sensor_input, sensor_input + count, static_cast<size_t>(sensor_input_length - count));
    sensor_input_length -= count;
}

// Out of step (a byte lost or added on the line): the next frame starts after the next line end.
// Returns false when no line end has arrived yet.
bool Skip_To_Next_Frame(void) {
    int at = 0;
    while (at < sensor_input_length && !Is_Line_End(sensor_input[at]))
        ++at;
    const bool found = at < sensor_input_length;
    while (at < sensor_input_length && Is_Line_End(sensor_input[at]))
        ++at;
    Drop_Sensor_Input(at);
    sensor_out_of_step = !found;
    return found;
}

int log_file_error = 0; // what went wrong with the log file last

constexpr long NO_SAMPLE = -1; // so that the next is 0

// The sample number of a record: "<date>; <number>; <reading>;" CR LF.
long Sample_Number_Of(const std::string &record) {
    const size_t reading = record.rfind("; ");
    if (reading == std::string::npos || reading == 0)
        return NO_SAMPLE;
    const size_t number = record.rfind("; ", reading - 1);
    if (number == std::string::npos)
        return NO_SAMPLE;
    const std::string text = record.substr(number + 2, reading - number - 2);
    char *end = nullptr;
    const long sample = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && sample >= 0 ? sample : NO_SAMPLE;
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
long Last_Sample_Number(const char *path) {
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
    // A port that has failed (adapter pulled out, line hung up) is as silent as an empty one.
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

void Clear_Sensor_Input(void) {
    sensor_input_length = 0;
    sensor_out_of_step = false;
}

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
    float T = 0;
    int sensor_error = 0;
    for (int found; (found = Get_T(&T, &sensor_error)) != FRAME_NONE_LEFT;) {
        if (found == FRAME_SENSOR_ERROR)
            display->sensor_error(sensor_error);
        if (found != FRAME_READING)
            continue;
        display->reading(T);
        if (!File_Open) // logging to the screen only: the samples are counted all the same
            ++time_counter;
        else if (Write_Log_Record(T) != LOG_OK)
            return SAMPLE_WRITE_FAILED;
    }
    return SAMPLE_DONE;
}

int Open_Sensor_Port(const char *device) {
    ComErr = OpenComConfig(ComPortNumber, device, 1200, 0, 8, 1, 512, 512);
    if (ComErr < 0)
        return ComErr;
    FlushInQ(ComPortNumber);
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
    if (!file) // what cannot be read (a pipe, no permission) cannot be shown to be a log
        return errno == ENOENT ? LOG_FILE_NONE : LOG_FILE_FOREIGN;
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

int Open_Log_File(int mode) {
    const bool append = mode == LOG_APPEND;
    FILE *opened = OpenLogFile(file_name.c_str(), append, &log_file_error);
    if (!opened) // a file that is open already stays open
        return LOG_OPEN_FAILED;
    file_out = opened;
    File_Open = true;
    const long last = append ? Last_Sample_Number(file_name.c_str()) : NO_SAMPLE;
    time_counter = static_cast<int>(last + 1);
    if (!append || !Log_File_Has_Records(file_name.c_str()))
        return Write_Whole(LOG_HEADER) ? LOG_OK : LOG_WRITE_FAILED;
    // A record cut short (a power cut) keeps its bytes; the next one starts on a line of its own.
    if (Tail_Of(file_name.c_str(), 2) != "\r\n" && !Write_Whole("\r\n"))
        return LOG_WRITE_FAILED;
    return LOG_OK;
}

int Format_Log_Record(char *record, int size, float T) {
    return std::snprintf(record, static_cast<size_t>(size), "%20s; %19d; %7.1f;\r\n", date_time_buff, time_counter,
                         static_cast<double>(T));
}

int Write_Log_Record(float T) {
    char record[sizeof date_time_buff + 64];
    Get_Current_DataTime();
    Format_Log_Record(record, sizeof record, T);
    // Each record goes to the system at once, so a crash or a power cut loses no readings.
    if (!Write_Whole(record))
        return LOG_WRITE_FAILED;
    ++time_counter;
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
