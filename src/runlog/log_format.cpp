// Each format's header, row writer and row parser side by side, so that writing and reading a
// format cannot drift apart.
#include "runlog/log_format.h"

#include "platform/core/engine_core.h"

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

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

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

// --- Reading a row, as the writer wrote it ----------------------------------------------------

namespace {

// A sample number written as it is in every format: digits alone, up to INT64_MAX.
int64_t Sample_Number_Text(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    const long long sample = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && sample >= 0 ? static_cast<int64_t>(sample) : NO_SAMPLE;
}

// The sample number of a classic record: "<date>; <number>; <reading>;" CR LF. Its 19 columns
// hold any number up to INT64_MAX.
int64_t Classic_Sample_Number(const std::string &record) {
    const size_t reading = record.rfind("; ");
    if (reading == std::string::npos || reading == 0)
        return NO_SAMPLE;
    const size_t number = record.rfind("; ", reading - 1);
    if (number == std::string::npos)
        return NO_SAMPLE;
    return Sample_Number_Text(record.substr(number + 2, reading - number - 2));
}

// A CSV reading row: "<time>,<sample>,<celsius>,,,".
int64_t Csv_Sample_Number(const std::string &row) {
    const size_t first = row.find(',');
    const size_t second = first == std::string::npos ? first : row.find(',', first + 1);
    return second == std::string::npos ? NO_SAMPLE : Sample_Number_Text(row.substr(first + 1, second - first - 1));
}

// A JSON reading row: {"time":"<time>","sample":<sample>,"celsius":<celsius>}.
int64_t Json_Sample_Number(const std::string &row) {
    const std::string key = "\",\"sample\":";
    const size_t at = row.find(key);
    if (at == std::string::npos)
        return NO_SAMPLE;
    const size_t start = at + key.size();
    const size_t end = row.find(',', start);
    return end == std::string::npos ? NO_SAMPLE : Sample_Number_Text(row.substr(start, end - start));
}

} // namespace

int64_t Sample_Number_Of(const std::string &row, int format) {
    if (format == LOG_FORMAT_CSV)
        return Csv_Sample_Number(row);
    return format == LOG_FORMAT_JSONL ? Json_Sample_Number(row) : Classic_Sample_Number(row);
}


namespace {

bool Is_Utc_Time(const std::string &text) {
    const std::string pattern = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != pattern.size())
        return false;
    for (size_t at = 0; at < text.size(); ++at)
        if (pattern[at] == 'd' ? !Is_Digit(text[at]) : text[at] != pattern[at])
            return false;
    return true;
}

} // namespace

// A first line of a JSON-lines log of ours: one of its rows, as Log_Row writes it.
bool Is_Our_Json_Row(const std::string &line) {
    const std::string start = "{\"time\":\"";
    const size_t time_end = start.size() + 24;
    if (line.compare(0, start.size(), start) != 0 || line.size() < time_end + 2 || line.back() != '}' ||
        !Is_Utc_Time(line.substr(start.size(), 24)))
        return false;
    const std::string rest = line.substr(time_end);
    for (const char *key : {"\",\"sample\":", "\",\"error\":", "\",\"event\":"})
        if (rest.rfind(key, 0) == 0)
            return true;
    return false;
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
    return point != std::string::npos && point > digits && point + 2 == text.size() && Is_Digit(text.back()) &&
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
bool Is_Whole_Classic_Record(const std::string &line) {
    if (line.empty() || line.back() != ';')
        return false;
    const size_t reading = line.rfind("; ");
    if (reading == std::string::npos || reading == 0)
        return false;
    const size_t sample = line.rfind("; ", reading - 1);
    if (sample == std::string::npos)
        return false;
    return Is_Date_Field(line.substr(0, sample)) &&
           Is_Padded(line.substr(sample + 2, reading - sample - 2), 19, Is_Sample_Text) &&
           Is_Padded(line.substr(reading + 2, line.size() - reading - 3), 7, Is_Celsius_Text);
}

// The fields of a CSV or JSON row, each empty where the row has none. A row of ours is a reading
// (time, sample, celsius), a sensor error (time, error, text; a sample and a code where the writer
// gives them) or an event (time, event). Texts keep their quotes.
struct Row_Fields {
    std::string time, sample, celsius, error, code, text, event;
};

bool Is_Hex_Digit(char c) { return Is_Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

bool Is_Our_Row(const Row_Fields &row) {
    if (!Is_Utc_Time(row.time))
        return false;
    const bool no_error = row.error.empty() && row.code.empty() && row.text.empty();
    if (!row.celsius.empty())
        return Is_Sample_Text(row.sample) && Is_Celsius_Text(row.celsius) && no_error && row.event.empty();
    if (!row.error.empty())
        return Is_Error_Index_Text(row.error) && Is_Quoted_Text(row.text) && row.event.empty() &&
               (row.sample.empty() || Is_Sample_Text(row.sample)) && (row.code.empty() || Is_Code_Text(row.code));
    return Is_Quoted_Text(row.event) && row.sample.empty() && no_error;
}

// A field of a row from `at`, bare or in quotes (a JSON escape in them taken whole), up to the
// separator or the end; npos past its end when it has no end.
size_t Field_End(const std::string &row, size_t at, char separator) {
    if (at < row.size() && row[at] == '"') {
        for (size_t in = at + 1; in < row.size(); ++in) {
            if (row[in] == '\\')
                ++in;
            else if (row[in] == '"')
                return in + 1;
        }
        return std::string::npos;
    }
    return std::min(row.find(separator, at), row.size());
}

// "<time>,<sample>,<celsius>,<error>,<text>,<event>", as Log_Row writes it.
bool Csv_Row_Fields(const std::string &row, Row_Fields *fields) {
    std::string *const in_order[] = {&fields->time,  &fields->sample, &fields->celsius,
                                     &fields->error, &fields->text,   &fields->event};
    size_t at = 0;
    for (size_t field = 0; field < 6; ++field, ++at) {
        const size_t end = Field_End(row, at, ',');
        if (end == std::string::npos || (end < row.size() && row[end] != ',') || (end == row.size()) != (field == 5))
            return false;
        *in_order[field] = row.substr(at, end - at);
        at = end;
    }
    return true;
}

std::string *Json_Member(Row_Fields *fields, const std::string &key) {
    if (key == "\"time\"")
        return &fields->time;
    const std::pair<const char *, std::string *> members[] = {
        {"\"sample\"", &fields->sample}, {"\"celsius\"", &fields->celsius}, {"\"error\"", &fields->error},
        {"\"code\"", &fields->code},     {"\"text\"", &fields->text},       {"\"event\"", &fields->event}};
    for (const auto &member : members)
        if (key == member.first)
            return member.second;
    return nullptr;
}

// A whole JSON object of our members: "time" first, in quotes; numbers bare; each member once.
bool Json_Row_Fields(const std::string &row, Row_Fields *fields) {
    if (row.size() < 2 || row.front() != '{' || row.back() != '}')
        return false;
    const std::string members = row.substr(1, row.size() - 2);
    for (size_t at = 0; at <= members.size(); ++at) {
        const size_t key_end = Field_End(members, at, ':');
        if (key_end == std::string::npos || key_end >= members.size() || members[key_end] != ':')
            return false;
        std::string *const value = Json_Member(fields, members.substr(at, key_end - at));
        if (!value || !value->empty() || (at == 0) != (value == &fields->time))
            return false;
        const size_t value_end = Field_End(members, key_end + 1, ',');
        if (value_end == std::string::npos || value_end == key_end + 1 ||
            (value_end < members.size() && members[value_end] != ','))
            return false;
        *value = members.substr(key_end + 1, value_end - key_end - 1);
        const bool quoted = value->front() == '"';
        if (quoted !=
            (value == &fields->time || value == &fields->code || value == &fields->text || value == &fields->event))
            return false;
        at = value_end;
    }
    fields->time = Is_Quoted_Text(fields->time) ? fields->time.substr(1, fields->time.size() - 2) : "";
    return true;
}

} // namespace

// A line that is one of our rows of the format, whole: every field, in the writer's own shapes.
bool Is_Whole_Row(int format, const std::string &line) {
    if (format == LOG_FORMAT_CLASSIC)
        return Is_Whole_Classic_Record(line);
    Row_Fields fields;
    const bool parsed = format == LOG_FORMAT_CSV ? Csv_Row_Fields(line, &fields) : Json_Row_Fields(line, &fields);
    return parsed && Is_Our_Row(fields);
}


// A classic record that lost the LF of its CR LF lacks only that.
std::string Without_Half_Line_End(int format, const std::string &line) {
    return format == LOG_FORMAT_CLASSIC && !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1)
                                                                                : line;
}

std::string Record_Date(int format, const std::string &record) {
    if (format == LOG_FORMAT_CSV)
        return record.substr(0, record.find(','));
    if (format == LOG_FORMAT_JSONL)
        return record.size() > 33 ? record.substr(9, 24) : ""; // {"time":"<24 characters>",...
    const size_t date_end = record.find(';');
    const size_t date_start = record.find_first_not_of(' ');
    if (date_end == std::string::npos || date_start >= date_end)
        return "";
    return LogTextAsUtf8(record.substr(date_start, date_end - date_start));
}
