// Writing a log: its header, one whole record at a time, and before a log is appended to, its end
// made a whole record. The open file and what the log is are given by the caller; the file is
// written through the engine's operations, each record handed to the system at once.
#pragma once

#include "runlog/log_format.h"
#include "runlog/record.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Each returns 0 or the engine's FILE_ERR_ of the failure, which GetLogFileErrorString words.
int Write_Log_Header(FILE *file, int format); // nothing for JSON lines, which have none
// A reading as the classic record, any record as a row of CSV or JSON lines, with its line end.
int Append_Log_Record(FILE *file, int format, const Record &record);
// A file emptied under us (logrotate's copytruncate) has nothing in it, not even its header.
bool Log_Was_Emptied(FILE *file);

// A log just opened at path, in the format its name chooses. Appended to, it is first made to end in
// a whole record (*cut: the row cut short that was cut off, "" for none) and its numbering goes on from
// its last record in *next_sample (0 without one); a new or empty file gets the header.
// longest_row: the most bytes a row of the log's writer takes, its line end with it.
int Begin_Log(FILE *file, const char *path, bool append, size_t longest_row, int64_t *next_sample, std::string *cut);
void Close_Log(FILE *file);

// --- What a file at a log's path holds --------------------------------------------------------

// What follows the last line end near a log's end: nothing; one of its rows that lacks only its line
// end; a row cut short (a power cut while it was written); or more bytes than any row has, which are
// no row of ours. *after: those bytes.
enum { END_CLEAN, END_WHOLE_ROW, END_CUT_SHORT, END_TOO_LONG };
int Log_End(const char *path, size_t longest_row, std::string *after);
// The last line near a log's end that carries a sample number; a row cut short at the end is none.
std::string Last_Log_Record(const char *path, size_t longest_row);
// What a file at a log's path is by its start alone (LOG_FILE_ of func.h); unreadable: foreign.
enum { LOG_FILE_NONE, LOG_FILE_OURS, LOG_FILE_FOREIGN };
int Log_Kind_By_Start(const char *path);
long Log_Size(const char *path); // -1 when it cannot be read
