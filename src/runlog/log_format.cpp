// Each format's header, row writer and row parser side by side, so that writing and reading a
// format cannot drift apart.
#include "runlog/log_format.h"

#include "platform/core/engine_core.h"
#include "runlog/json_object_row.h"
#include "runlog/log_dates.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// 0xB0 is the degree sign in Latin-1, as the log file has always been written.
const char Classic_Log_Header[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                                  "C;\r\n\r\n";
const char Csv_Log_Header[] = "time,sample,celsius,error,text,event";

namespace {

bool Ends_With(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Lower_Case(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The shortest decimal that reads back as the same float: 23.5 stays 23.5, whatever the locale.
std::string Json_Number(float value) {
    if (!std::isfinite(value))
        return "null";
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string Csv_Row(const Record &record) {
    switch (record.kind) {
    case RECORD_READING:
        return record.time + "," + std::to_string(record.sample) + "," + Celsius_Text(record.celsius) + ",,,";
    case RECORD_SENSOR_ERROR:
        return record.time + ",,," + std::to_string(record.error) + "," + JsonString(record.text) + ",";
    case RECORD_EVENT:
        break;
    }
    return record.time + ",,,,," + JsonString(record.event);
}

// The members of a JSON row or payload: the time first, then what the record is.
std::string Json_Object(const Record &record, const std::string &celsius) {
    const std::string time = "{\"time\":" + JsonString(record.time);
    switch (record.kind) {
    case RECORD_READING:
        return time + ",\"sample\":" + std::to_string(record.sample) + ",\"celsius\":" + celsius + "}";
    case RECORD_SENSOR_ERROR:
        return time + ",\"error\":" + std::to_string(record.error) + ",\"text\":" + JsonString(record.text) +
               ",\"code\":" + JsonByteString(record.code) + "}";
    case RECORD_EVENT:
        break;
    }
    return time + ",\"event\":" + JsonString(record.event) + "}";
}

} // namespace

int Log_Format_Of(const char *path) {
    const std::string name = Lower_Case(path ? path : "");
    if (Ends_With(name, ".csv"))
        return LOG_FORMAT_CSV;
    return Ends_With(name, ".jsonl") ? LOG_FORMAT_JSONL : LOG_FORMAT_CLASSIC;
}

const char *Line_End(int format) { return format == LOG_FORMAT_CLASSIC ? "\r\n" : "\n"; }

std::string Log_Header(int format) {
    if (format == LOG_FORMAT_CLASSIC)
        return Classic_Log_Header;
    return format == LOG_FORMAT_CSV ? std::string(Csv_Log_Header) + "\n" : "";
}

std::string Celsius_Text(float T) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(T));
    return text;
}

std::string Classic_Record(const Record &record) {
    char text[512];
    const int length = std::snprintf(text, sizeof text, "%20s; %19" PRId64 "; %7.1f;\r\n", record.date.c_str(),
                                     record.sample, static_cast<double>(record.celsius));
    return length < 0 ? "" : std::string(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

std::string Log_Row(int format, const Record &record) {
    if (format == LOG_FORMAT_CSV)
        return Csv_Row(record);
    return Json_Object(record, Celsius_Text(record.celsius));
}

std::string Broker_Payload(const Record &record) { return Json_Object(record, Json_Number(record.celsius)); }

// --- Taking a row apart ------------------------------------------------------------------------

const char kClassicHeaderStart[] = "         Date & Time;";

namespace {

const char kJsonStart[] = "{\"time\":\"";

std::string_view View(const char *from, const char *to) { return {from, static_cast<size_t>(to - from)}; }

// The end of a field from `at`, bare or in quotes (a JSON escape in them taken whole): the separator
// or `end` after it; nullptr when its quotes are not closed.
const char *Field_End(const char *at, const char *end, char separator) {
    if (at < end && *at == '"') {
        for (const char *in = at + 1; in < end; ++in) {
            if (*in == '\\')
                ++in;
            else if (*in == '"')
                return in + 1;
        }
        return nullptr;
    }
    while (at < end && *at != separator) // fields are short: a loop beats a library call here
        ++at;
    return at;
}

// What a row's fields make: a reading where it has a value, else a sensor error where it has an
// error index, else an event where it has one.
RowKind Kind_Of(const Row_Fields &fields) {
    if (!fields.celsius.empty())
        return ROW_READING;
    if (!fields.error.empty())
        return ROW_SENSOR_ERROR;
    return fields.event.empty() ? ROW_FOREIGN : ROW_EVENT;
}

// Our member of that key, nullptr for another. Its length and first letter tell most keys apart.
std::string_view *Json_Member(Row_Fields *fields, const char *key, size_t length) {
    const auto is = [key, length](const char *name, size_t size) {
        return length == size && std::memcmp(key, name, size) == 0;
    };
    switch (length == 0 ? '\0' : key[0]) {
    case 't':
        return is("time", 4) ? &fields->time : is("text", 4) ? &fields->text : nullptr;
    case 's':
        return is("sample", 6) ? &fields->sample : nullptr;
    case 'c':
        return is("celsius", 7) ? &fields->celsius : is("code", 4) ? &fields->code : nullptr;
    case 'e':
        return is("error", 5) ? &fields->error : is("event", 5) ? &fields->event : nullptr;
    default:
        return nullptr;
    }
}

// The end of a JSON value from `at`: past its closing quote, or at the comma or `end` after a bare one;
// nullptr when its quotes are not closed. The values are short: a loop beats a library call here.
const char *Json_Value_End(const char *at, const char *end) {
    if (*at != '"') {
        while (at < end && *at != ',')
            ++at;
        return at;
    }
    for (++at; at < end; ++at) {
        if (*at == '\\')
            ++at;
        else if (*at == '"')
            return at + 1;
    }
    return nullptr;
}

bool Is_Quoted_Member(const Row_Fields &fields, const std::string_view *value) {
    return value == &fields.time || value == &fields.code || value == &fields.text || value == &fields.event;
}

} // namespace

namespace {

// Where a classic record's sample and value begin, each after its ';': told from the record's end,
// as its date may hold anything. False for a line that has not the record's three fields.
bool Classic_Field_Starts(const char *line, size_t length, const char **sample, const char **celsius) {
    if (length < 5 || line[length - 1] != ';')
        return false;
    const char *second = line + length - 1;
    while (second > line && second[-1] != ';')
        --second;
    if (second == line)
        return false;
    const char *first = second - 1;
    while (first > line && first[-1] != ';')
        --first;
    *sample = first;
    *celsius = second;
    return first != line;
}

} // namespace

Row_Fields Classic_Fields(const char *line, size_t length) {
    Row_Fields fields;
    const char *sample = nullptr, *celsius = nullptr;
    if (!Classic_Field_Starts(line, length, &sample, &celsius))
        return fields;
    fields.time = View(line, sample - 1);
    fields.sample = View(sample, celsius - 1);
    fields.celsius = View(celsius, line + length - 1);
    fields.kind = ROW_READING;
    return fields;
}

Row_Fields Csv_Fields(const char *line, size_t length) {
    Row_Fields fields;
    if (length == sizeof Csv_Log_Header - 1 && std::memcmp(line, Csv_Log_Header, length) == 0) {
        fields.kind = ROW_HEADER;
        return fields;
    }
    const char *end = line + length;
    const bool utc_time = length > 24 && line[24] == ','; // the time of our rows, told at once
    fields.time = utc_time ? View(line, line + 24) : std::string_view();
    const char *at = utc_time ? line + 25 : line;
    for (std::string_view *field : {&fields.time, &fields.sample, &fields.celsius, &fields.error, &fields.text}) {
        if (field == &fields.time && utc_time)
            continue;
        const char *field_end = Field_End(at, end, ',');
        if (!field_end || field_end == end || *field_end != ',') {
            fields = Row_Fields{};
            return fields;
        }
        *field = View(at, field_end);
        at = field_end + 1;
    }
    fields.event = View(at, end);
    fields.kind = Kind_Of(fields);
    return fields;
}

namespace {

// A reading of ours, {"time":"<24 characters>","sample":<digits>,"celsius":<value>}, told at once:
// nearly every row of a log is one. `end` is at its closing brace; where its sample and value begin
// (the time's place is fixed), which are left to whoever reads them.
bool Our_Reading_Starts(const char *line, const char *end, const char **sample, const char **celsius) {
    static const char kSample[] = "\",\"sample\":";
    static const char kCelsius[] = ",\"celsius\":";
    const char *time = line + sizeof kJsonStart - 1;
    *sample = time + 24 + sizeof kSample - 1;
    if (end - *sample < 1 || std::memcmp(time + 24, kSample, sizeof kSample - 1) != 0)
        return false;
    const char *sample_end = *sample;
    while (sample_end < end && IsDigit(*sample_end))
        ++sample_end;
    *celsius = sample_end + sizeof kCelsius - 1;
    return sample_end != *sample && *celsius < end && std::memcmp(sample_end, kCelsius, sizeof kCelsius - 1) == 0;
}

bool Our_Reading_Fields(const char *line, const char *end, Row_Fields *fields) {
    const char *sample = nullptr, *celsius = nullptr;
    if (!Our_Reading_Starts(line, end, &sample, &celsius))
        return false;
    const char *time = line + sizeof kJsonStart - 1;
    fields->time = View(time, time + 24);
    fields->sample = View(sample, celsius - (sizeof ",\"celsius\":" - 1));
    fields->celsius = View(celsius, end);
    fields->kind = ROW_READING;
    return true;
}

// The members of a JSON row into *fields; false when it is none of our rows' shape.
bool Take_Json_Fields(const char *line, size_t length, Row_Fields *fields) {
    if (!StartsWith(line, length, kJsonStart) || line[length - 1] != '}')
        return false;
    const char *end = line + length - 1;
    if (Our_Reading_Fields(line, end, fields))
        return true;
    for (const char *at = line + 1;; ++at) {
        if (at >= end || *at != '"')
            return false;
        const char *key_end = at + 1;
        while (key_end < end && *key_end != '"')
            ++key_end;
        if (key_end + 1 >= end || key_end[1] != ':')
            return false;
        std::string_view *const value = Json_Member(fields, at + 1, static_cast<size_t>(key_end - at - 1));
        if (!value || !value->empty() || (at == line + 1) != (value == &fields->time))
            return false;
        const char *value_at = key_end + 2;
        const char *value_end = Json_Value_End(value_at, end);
        if (!value_end || value_end == value_at || (value_end < end && *value_end != ',') ||
            (*value_at == '"') != Is_Quoted_Member(*fields, value))
            return false;
        *value = View(value_at, value_end);
        at = value_end;
        if (at == end)
            break;
    }
    fields->time = fields->time.substr(1, fields->time.size() - 2);
    fields->kind = Kind_Of(*fields);
    return true;
}

} // namespace

// One object returned, so that it is built in place: a row is taken apart millions of times a log.
Row_Fields Json_Fields(const char *line, size_t length) {
    Row_Fields fields;
    if (!Take_Json_Fields(line, length, &fields))
        fields = Row_Fields{};
    return fields;
}

Row_Fields Fields_Of(int format, const char *line, size_t length) {
    if (format == LOG_FORMAT_CSV)
        return Csv_Fields(line, length);
    return format == LOG_FORMAT_JSONL ? Json_Fields(line, length) : Classic_Fields(line, length);
}

void Trim(const char **text, size_t *length) {
    while (*length > 0 && IsSpace(**text)) {
        ++*text;
        --*length;
    }
    while (*length > 0 && IsSpace((*text)[*length - 1]))
        --*length;
}

bool ParseSample(const char *text, size_t length, int64_t *sample) {
    Trim(&text, &length);
    if (length == 0 || length > 19)
        return false;
    int64_t number = 0;
    for (size_t at = 0; at < length; ++at) {
        if (!IsDigit(text[at]) || number > (INT64_MAX - (text[at] - '0')) / 10)
            return false;
        number = number * 10 + (text[at] - '0');
    }
    *sample = number;
    return true;
}

bool ParseCelsius(const char *text, size_t length, float *celsius) {
    Trim(&text, &length);
    size_t at = 0;
    const bool negative = length > 0 && (text[0] == '-' || text[0] == '+');
    if (negative)
        at = 1;
    long long mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; at < length; ++at) {
        if (text[at] == '.' && !point) {
            point = true;
            continue;
        }
        if (!IsDigit(text[at]) || digits == 15)
            return false;
        mantissa = mantissa * 10 + (text[at] - '0');
        ++digits;
        decimals += point ? 1 : 0;
    }
    if (digits == 0)
        return false;
    static const double kPowers[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double value = static_cast<double>(mantissa) / kPowers[decimals];
    *celsius = static_cast<float>(text[0] == '-' ? -value : value);
    return true;
}

namespace {

// A row of CSV or JSON lines read from its fields: a record needs a UTC time, a reading its sample
// and value as numbers.
LogRow Row_Read(const Row_Fields &fields) {
    LogRow row;
    if (fields.kind == ROW_HEADER)
        row.kind = ROW_HEADER;
    if (fields.kind == ROW_HEADER || fields.kind == ROW_FOREIGN ||
        !ParseUtcTime(fields.time.data(), fields.time.size(), &row.time))
        return row;
    if (fields.kind == ROW_READING && !(ParseSample(fields.sample.data(), fields.sample.size(), &row.sample) &&
                                        ParseCelsius(fields.celsius.data(), fields.celsius.size(), &row.celsius)))
        return row;
    row.kind = fields.kind;
    return row;
}

} // namespace

// Below 2^63, the first double past INT64_MAX.
bool IsSampleNumber(double number) { return number >= 0 && number < 0x1p63 && std::floor(number) == number; }

LogRow JsonMembersRow(const JsonMembers &members) {
    LogRow row;
    if (members.time != MEMBER_READ)
        return row;
    row.time = members.utc;
    if (members.celsius != MEMBER_ABSENT) {
        if (members.celsius == MEMBER_READ && members.sample == MEMBER_READ) {
            row.kind = ROW_READING;
            row.sample = members.sampleNumber;
            row.celsius = static_cast<float>(members.value);
        }
        return row;
    }
    if (members.error != MEMBER_ABSENT)
        row.kind = members.error == MEMBER_READ ? ROW_SENSOR_ERROR : ROW_FOREIGN;
    else if (members.event == MEMBER_READ)
        row.kind = ROW_EVENT;
    return row;
}

// Our readings, "<time>,<sample>,<celsius>,,,", through their bounds alone, not Csv_Fields: nearly every
// line of a log is one.
LogRow CsvRow(const char *line, size_t length) {
    const char *end = line + length;
    const char *sample = line + 25;
    const char *sample_end = length > 28 && line[24] == ',' ? Field_End(sample, end - 3, ',') : nullptr;
    const char *celsius = sample_end ? sample_end + 1 : nullptr;
    LogRow reading;
    if (celsius && celsius < end - 3 && std::memcmp(end - 3, ",,,", 3) == 0 && ParseUtcTime(line, 24, &reading.time) &&
        ParseSample(sample, static_cast<size_t>(sample_end - sample), &reading.sample) &&
        ParseCelsius(celsius, static_cast<size_t>(end - 3 - celsius), &reading.celsius)) {
        reading.kind = ROW_READING;
        return reading;
    }
    return Row_Read(Csv_Fields(line, length));
}

// Our readings through their bounds alone, not Json_Fields: nearly every line of a log is one.
LogRow Our_Json_Row(const char *line, size_t length) {
    const char *sample = nullptr, *celsius = nullptr;
    LogRow reading;
    if (StartsWith(line, length, kJsonStart) && line[length - 1] == '}' &&
        Our_Reading_Starts(line, line + length - 1, &sample, &celsius) &&
        ParseUtcTime(line + sizeof kJsonStart - 1, 24, &reading.time) &&
        ParseSample(sample, static_cast<size_t>(celsius - (sizeof ",\"celsius\":" - 1) - sample), &reading.sample) &&
        ParseCelsius(celsius, static_cast<size_t>(line + length - 1 - celsius), &reading.celsius)) {
        reading.kind = ROW_READING;
        return reading;
    }
    return Row_Read(Json_Fields(line, length));
}

// The fields' bounds alone, not Classic_Fields: nearly every line of a classic log is a record.
bool ClassicFields(const char *line, size_t length, const char **date, size_t *dateLength, LogRow *row) {
    const char *sample = nullptr, *celsius = nullptr;
    if (!Classic_Field_Starts(line, length, &sample, &celsius) ||
        !ParseCelsius(celsius, static_cast<size_t>(line + length - 1 - celsius), &row->celsius) ||
        !ParseSample(sample, static_cast<size_t>(celsius - 1 - sample), &row->sample))
        return false;
    *date = line;
    *dateLength = static_cast<size_t>(sample - 1 - line);
    Trim(date, dateLength);
    return *dateLength > 0;
}

LogFormat Our_Format_Of_First_Line(const char **line, size_t *length) {
    for (; *length > 0 && **line == '\0'; --*length)
        ++*line;
    if (*length > 0 && (*line)[*length - 1] == '\r')
        --*length;
    if (StartsWith(*line, *length, kClassicHeaderStart))
        return LOG_FORMAT_CLASSIC;
    if (*length == sizeof Csv_Log_Header - 1 && std::memcmp(*line, Csv_Log_Header, *length) == 0)
        return LOG_FORMAT_CSV;
    if (StartsWith(*line, *length, kJsonStart))
        return LOG_FORMAT_JSONL;
    return LOG_FORMAT_UNKNOWN;
}

// --- The writer's questions about a row ---------------------------------------------------------

namespace {

// A sample number written as it is in every format: digits alone, up to INT64_MAX.
int64_t Sample_Number_Text(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    const long long sample = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && sample >= 0 ? static_cast<int64_t>(sample) : NO_SAMPLE;
}

Row_Fields Line_Fields(int format, const std::string &line) { return Fields_Of(format, line.data(), line.size()); }

} // namespace

int64_t Sample_Number_Of(const std::string &row, int format) {
    const Row_Fields fields = Line_Fields(format, row);
    const bool record = fields.kind == ROW_READING || fields.kind == ROW_SENSOR_ERROR;
    return record && !fields.sample.empty() ? Sample_Number_Text(std::string(fields.sample)) : NO_SAMPLE;
}

namespace {

bool Is_Utc_Time(const std::string &text) {
    const std::string pattern = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != pattern.size())
        return false;
    for (size_t at = 0; at < text.size(); ++at)
        if (pattern[at] == 'd' ? !IsDigit(text[at]) : text[at] != pattern[at])
            return false;
    return true;
}

} // namespace

// A first line of a JSON-lines log of ours: one of its rows, as Log_Row writes it.
bool Is_Our_Json_Row(const std::string &line) {
    const Row_Fields fields = Line_Fields(LOG_FORMAT_JSONL, line);
    return fields.kind != ROW_FOREIGN && Is_Utc_Time(std::string(fields.time));
}

namespace {

// A sample number as the writer writes it: digits without a leading zero, up to INT64_MAX.
bool Is_Sample_Text(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           (text.size() == 1 || text[0] != '0') && Sample_Number_Text(text) != NO_SAMPLE;
}

// A reading as Celsius_Text writes it: "23.5", "-3.0", "0.0".
bool Is_Celsius_Text(const std::string &text) {
    const size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
    const size_t point = text.find('.');
    return point != std::string::npos && point > digits && point + 2 == text.size() && IsDigit(text.back()) &&
           Is_Sample_Text(text.substr(digits, point - digits));
}

bool Has_Control_Bytes(const std::string &text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A date of the classic record: the locale's "%c" in at least 20 columns.
bool Is_Date_Field(const std::string &field) {
    return field.size() >= 20 && field.find_first_not_of(' ') != std::string::npos && !Has_Control_Bytes(field);
}

// A field that printf wrote with a width: the text right-aligned in `width` columns, or alone when wider.
bool Is_Padded(const std::string &field, size_t width, bool (*shape)(const std::string &)) {
    const size_t start = field.find_first_not_of(' ');
    return start != std::string::npos && field.size() == std::max(width, field.size() - start) &&
           shape(field.substr(start));
}

// A classic record without its line end, as Classic_Record writes it: "%20s; %19" PRId64 "; %7.1f;".
bool Is_Whole_Classic_Record(const Row_Fields &fields) {
    const auto padded = [](std::string_view field, size_t width, bool (*shape)(const std::string &)) {
        return !field.empty() && field[0] == ' ' && Is_Padded(std::string(field.substr(1)), width, shape);
    };
    return fields.kind == ROW_READING && Is_Date_Field(std::string(fields.time)) &&
           padded(fields.sample, 19, Is_Sample_Text) && padded(fields.celsius, 7, Is_Celsius_Text);
}

bool Is_Hex_Digit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The escape at `at` of a JSON string: \" or \\ or \u with four hex digits, as JsonString writes them;
// its length, 0 for none.
size_t Escape_Length(const std::string &text, size_t at) {
    if (text[at + 1] == '"' || text[at + 1] == '\\')
        return 2;
    if (text[at + 1] != 'u' || at + 6 > text.size())
        return 0;
    return std::all_of(text.begin() + static_cast<long>(at) + 2, text.begin() + static_cast<long>(at) + 6, Is_Hex_Digit)
               ? 6
               : 0;
}

// One of our texts, not empty, as a JSON string: in quotes, quotes and controls in it escaped.
bool Is_Quoted_Text(const std::string &field) {
    if (field.size() <= 2 || field.front() != '"' || field.back() != '"' || Has_Control_Bytes(field))
        return false;
    const size_t end = field.size() - 1;
    for (size_t at = 1; at < end;) {
        if (field[at] == '"')
            return false;
        const size_t length = field[at] == '\\' ? Escape_Length(field.substr(0, end), at) : 1;
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool Is_Error_Index_Text(const std::string &text) { return text.size() == 1 && text[0] >= '0' && text[0] <= '5'; }

// The sensor's code byte as the writer puts it: one byte in quotes, escaped where JSON wants it.
bool Is_Code_Text(const std::string &field) {
    for (int byte = 0; byte < 256; ++byte)
        if (field == JsonByteString(static_cast<char>(byte)))
            return true;
    return false;
}

// A row of ours is a reading (time, sample, celsius), a sensor error (time, error, text; a sample and
// a code where the writer gives them) or an event (time, event).
bool Is_Our_Row(const Row_Fields &fields) {
    const std::string time(fields.time), sample(fields.sample), celsius(fields.celsius), error(fields.error),
        code(fields.code), text(fields.text), event(fields.event);
    if (!Is_Utc_Time(time))
        return false;
    const bool no_error = error.empty() && code.empty() && text.empty();
    if (!celsius.empty())
        return Is_Sample_Text(sample) && Is_Celsius_Text(celsius) && no_error && event.empty();
    if (!error.empty())
        return Is_Error_Index_Text(error) && Is_Quoted_Text(text) && event.empty() &&
               (sample.empty() || Is_Sample_Text(sample)) && (code.empty() || Is_Code_Text(code));
    return Is_Quoted_Text(event) && sample.empty() && no_error;
}

} // namespace

// A line that is one of our rows of the format, whole: every field, in the writer's own shapes.
bool Is_Whole_Row(int format, const std::string &line) {
    const Row_Fields fields = Line_Fields(format, line);
    if (fields.kind == ROW_FOREIGN || fields.kind == ROW_HEADER)
        return false;
    return format == LOG_FORMAT_CLASSIC ? Is_Whole_Classic_Record(fields) : Is_Our_Row(fields);
}

// A classic record that lost the LF of its CR LF lacks only that.
std::string Without_Half_Line_End(int format, const std::string &line) {
    return format == LOG_FORMAT_CLASSIC && !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1)
                                                                                : line;
}

std::string Record_Date(int format, const std::string &record) {
    const Row_Fields fields = Line_Fields(format, record);
    if (fields.kind == ROW_FOREIGN || fields.kind == ROW_HEADER)
        return "";
    if (format != LOG_FORMAT_CLASSIC)
        return std::string(fields.time);
    const size_t date_start = fields.time.find_first_not_of(' ');
    return date_start == std::string_view::npos ? "" : LogTextAsUtf8(std::string(fields.time.substr(date_start)));
}
