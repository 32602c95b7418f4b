// Saved logs as the loggers write them, for the reader's tests: the three formats' headers and rows,
// the dates of the C locale and of the running one, and what the reader gives back.
#pragma once

#include "runlog/history.h"
#include "runlog/log_reader.h"
#include "support/log_bytes.h"

#include <string>
#include <vector>

constexpr double kStart = 1793527200.0; // 2026-11-01T02:00:00Z, a whole hour in every zone we meet
inline const std::string kClassicHeader = kClassicLogHeader;
inline const std::string kCsvHeader = kCsvLogHeader;

struct Reading {
    double time;
    float celsius;
};

void WriteFile(const std::string &path, const std::string &bytes, bool append = false);
std::string CelsiusText(float celsius);

// A classic record as the logger writes it: "%20s; %19d; %7.1f;" CR LF.
std::string ClassicRecord(const std::string &date, long long sample, float celsius);

// The date as the C locale's %c writes it, in local time.
std::string CLocaleDate(double time);

// The date as the logger writes it under the running locale: its %c, in Latin-1.
std::string RunningLocaleDate(double time);

std::string UtcTime(double time);
bool GermanLocale();

// The records the History holds, and a check that they are these.
std::vector<Reading> Records(const History &history);
void ExpectRecords(const History &history, const std::vector<Reading> &expected);

// What exportCsv writes, and what it should write of these records.
std::string ExportToText(const LogReader &reader, double from, double to, long long *rows);
std::string ExpectedExport(const std::vector<Reading> &records, double from, double to);

// The same ten readings, one a second, in each format; two sensor errors and an event in the
// middle of the CSV and JSON-lines logs, which have rows for them: in JSON lines one as earlier
// versions wrote it, one with the sensor's code.
struct FormatCase {
    const char *name;
    const char *file;
    bool german;
};

std::string LogOf(const FormatCase &format, const std::vector<Reading> &readings);

// Logs of one record at each of these times, in CSV and in the classic format of the C locale.
std::string CsvLog(const std::vector<double> &times);
std::string ClassicLog(const std::vector<double> &times);
