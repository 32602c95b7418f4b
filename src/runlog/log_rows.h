// The rows of the three formats a log is written in, taken apart as the reader reads them: a line's
// bytes, without its line end, into a reading, a sensor error, an event, a header or what is none
// of a log's. A classic record's date is left to the reader, which knows the dates before it.
#pragma once

#include "runlog/log_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern const char kClassicHeaderStart[];

inline bool StartsWith(const char *text, std::size_t length, const char *start) {
    const std::size_t size = std::strlen(start);
    return length >= size && std::memcmp(text, start, size) == 0;
}

void Trim(const char **text, std::size_t *length);

// What follows the last NUL byte of a line: a block of them (what a copytruncate leaves where a
// writer goes on at its old offset, or a power cut where a file had grown before its data was
// written) ends the line before it.
void AfterNulBlock(const char **text, std::size_t *length);

// A whole number, as the logs write the sample number; no sign, at most 18 digits.
bool ParseSample(const char *text, std::size_t length, std::int64_t *sample);

// A reading as the logs write it ("-5.4", "23.5", "100"), always with a point whatever the locale.
bool ParseCelsius(const char *text, std::size_t length, float *celsius);

enum RowKind { ROW_READING, ROW_SENSOR_ERROR, ROW_EVENT, ROW_HEADER, ROW_BLANK, ROW_FOREIGN, ROW_UNREADABLE_DATE };

struct Row {
    RowKind kind = ROW_FOREIGN;
    double time = 0; // UTC; a classic record's whole second
    float celsius = 0;
    std::int64_t sample = 0;
};

// CSV: "time,sample,celsius,error,text,event"; the text and event fields are quoted and last.
Row CsvRow(const char *line, std::size_t length);

// JSON lines as the logger writes them: {"time":"...","sample":N,"celsius":X}, {"time":"...",
// "error":N,"text":"..."} or {"time":"...","event":"..."}.
Row JsonRow(const char *line, std::size_t length);

// The classic record "%20s; %19d; %7.1f;" taken apart from its end: a date may hold anything.
bool ClassicFields(const char *line, std::size_t length, const char **date, std::size_t *dateLength, Row *row);

// The format of a log, told from its first line; LOG_FORMAT_UNKNOWN when it is none of a log's.
LogFormat FormatOfFirstLine(const char *line, std::size_t length);
