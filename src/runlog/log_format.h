// The formats of a log. The end of a log's name chooses its format: ".csv" CSV with a header line,
// ".jsonl" JSON lines, anything else the classic format, with readings only. CSV and JSON lines are
// UTF-8 with LF line ends and hold a row for each reading, each sensor error and each event, all with
// UTC times; standard output writes the same rows.
#pragma once

#include "runlog/record.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

// --- Reading a row, as the writer wrote it -----------------------------------------------------

constexpr int64_t NO_SAMPLE = -1; // a row without a sample number; so that the next is 0
// The sample number of a row of the format (without its line end): a reading's; NO_SAMPLE for
// any other row.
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
