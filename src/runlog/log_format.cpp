// Each format's header, row writer and row parser side by side, so that writing and reading a
// format cannot drift apart.
#include "runlog/log_format.h"

#include "platform/core/engine_core.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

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
