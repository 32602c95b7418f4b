// The formats of a log. The end of a log's name chooses its format: ".csv" CSV with a header line,
// ".jsonl" JSON lines, anything else the classic format, with readings only. CSV and JSON lines are
// UTF-8 with LF line ends and hold a row for each reading, each sensor error and each event, all with
// UTC times; standard output writes the same rows.
#pragma once

#include "runlog/record.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

enum LogFormat { LOG_FORMAT_UNKNOWN = -1, LOG_FORMAT_CLASSIC, LOG_FORMAT_CSV, LOG_FORMAT_JSONL };

// The format that the end of a log's name chooses, in any case: "temp.CSV" is CSV.
int Log_Format_Of(const char *path);
const char *Line_End(int format); // CR LF in the classic log, LF in the others

// What a new log begins with: the classic header's bytes (Latin-1, with a blank line), the CSV
// header line with its line end, nothing in JSON lines.
extern const char Classic_Log_Header[];
extern const char Csv_Log_Header[]; // "time,sample,celsius,error,text,event", without its line end
std::string Log_Header(int format);

// A reading's number as the files and standard output write it: one decimal place, "23.0".
std::string Celsius_Text(float T);

// --- Writing ---------------------------------------------------------------------------------

// The classic record of a reading, with its line end: "%20s; %19" PRId64 "; %7.1f;" CR LF.
std::string Classic_Record(const Record &record);
// The row of a record in CSV or JSON lines, without its line end, as standard output writes it too.
// Texts are JSON strings, quoted and escaped as the broker's are; a sensor error's row in JSON lines
// also has the code byte the sensor sent as the string "code".
std::string Log_Row(int format, const Record &record);
// The broker's payload of a reading or a sensor error: JSON, its number the shortest that reads back
// as the same float ("23", "23.5").
std::string Broker_Payload(const Record &record);

// --- Taking a row apart ------------------------------------------------------------------------
// One parser per format, over a line's bytes without its line end: the reader takes its records from
// it, the writer its whole rows, sample numbers and dates, so that what is written is what is read.

enum RowKind { ROW_READING, ROW_SENSOR_ERROR, ROW_EVENT, ROW_HEADER, ROW_BLANK, ROW_FOREIGN, ROW_UNREADABLE_DATE };

// A line's fields as its bytes hold them, each empty where the row has none: a row's UTC time (out of
// its quotes) or a classic record's date in its columns, the numbers as written, the texts as JSON
// strings in their quotes.
struct Row_Fields {
    RowKind kind = ROW_FOREIGN; // ROW_HEADER, ROW_FOREIGN or the kind of record the fields make
    std::string_view time, sample, celsius, error, code, text, event;
};

// The classic record "%20s; %19" PRId64 "; %7.1f;", taken apart from its end: a date may hold anything.
Row_Fields Classic_Fields(const char *line, size_t length);
// "time,sample,celsius,error,text,event", the text and the event quoted.
Row_Fields Csv_Fields(const char *line, size_t length);
// A JSON object as Log_Row writes it: "time" first, our members only, nothing between them.
Row_Fields Json_Fields(const char *line, size_t length);
Row_Fields Fields_Of(int format, const char *line, size_t length);

// What the reader takes from a row: its kind, and a reading's time, sample and value.
struct LogRow {
    RowKind kind = ROW_FOREIGN;
    double time = 0; // UTC; a classic record's whole second
    float celsius = 0;
    int64_t sample = 0;
};

extern const char kClassicHeaderStart[];

inline bool StartsWith(const char *text, size_t length, const char *start) {
    const size_t size = std::strlen(start);
    return length >= size && std::memcmp(text, start, size) == 0;
}

void Trim(const char **text, size_t *length);

// A whole number, as the logs write the sample number: no sign, up to INT64_MAX as the writer writes it.
bool ParseSample(const char *text, size_t length, int64_t *sample);
// A reading as the logs write it ("-5.4", "23.5", "100"), always with a point whatever the locale.
bool ParseCelsius(const char *text, size_t length, float *celsius);

// A CSV row read.
LogRow CsvRow(const char *line, size_t length);
// A JSON-lines row read: ours in its own shape at once, any other JSON object through a JSON parser,
// as a tool that rewrote the log leaves it (members in another order, blanks, numbers as 2.35e1).
LogRow JsonRow(const char *line, size_t length);
// A classic record's fields read but for its date, which is left to the reader, as it knows the
// dates before it.
bool ClassicFields(const char *line, size_t length, const char **date, size_t *dateLength, LogRow *row);

// The format of a log, told from its first line; LOG_FORMAT_UNKNOWN when it is none of a log's.
LogFormat FormatOfFirstLine(const char *line, size_t length);

// --- The writer's questions about a row ---------------------------------------------------------

constexpr int64_t NO_SAMPLE = -1; // a row without a sample number; so that the next is 0
// The sample number of a row of the format (without its line end): a reading's, or a sensor error's
// that has one; NO_SAMPLE for any other row.
int64_t Sample_Number_Of(const std::string &row, int format);
// A first line of a JSON-lines log of ours: one of its rows, as Log_Row writes it.
bool Is_Our_Json_Row(const std::string &line);
// A line that is one of our rows of the format, whole: every field, in the writer's own shapes.
bool Is_Whole_Row(int format, const std::string &line);
// A classic record that lost the LF of its CR LF lacks only that.
std::string Without_Half_Line_End(int format, const std::string &line);
// The date of a record of the format, as a message names it: a row's UTC time, a classic record's
// local date as UTF-8; "" for none.
std::string Record_Date(int format, const std::string &record);
