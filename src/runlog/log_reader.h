// Reading a saved log into a History, in pieces of a megabyte, a few at a time, never the whole file in
// memory; the pieces' lines are taken apart on worker threads, their rows taken in file order here.
// The three formats the logger writes are told apart by their first line:
//  - the classic text log: its header, then "%20s; %19d; %7.1f;" CR LF records, whose date is the
//    writing locale's %c in Latin-1 (or UTF-8 in older files) in local time, whole seconds. The
//    file names no locale: each date is read as the C locale writes it, as the running locale
//    (LC_TIME) writes it, or as a locale of the table (locale_dates.h) does; a date that two
//    locales read differently is read as the first of them in that order, and dateNote says so.
//    Records that share a second are spread evenly over it in file order (two records of 10:00:01
//    are at 10:00:01.0 and 10:00:01.5). A sample number that starts again at 0 breaks the line (a
//    new run in the same file).
//  - CSV, "time,sample,celsius,error,text,event", and JSON lines, with UTC times to the
//    millisecond (2026-11-10T08:00:00.500Z). Sensor-error and event rows break the line.
// What is not a record (a foreign line, a record whose date or number does not read, a record
// earlier than the one before it: a clock set back) is skipped and counted, and the first such
// line is named; a record out of line with the records on both sides of it (later than both, the
// one after it no earlier than the one before it: a date in the future) is skipped alone, so the
// last record read is held back until the next one comes. A block of NUL bytes ends the line
// before it, which is skipped if anything of it came before the block; what follows the block is
// read. A last line without its line end (torn by a power cut, or still being written)
// is counted too and read again by the next read. A classic log none of whose dates reads either
// way is refused, naming the first record line (at once after 100 such lines, else at its end).
// A file whose first line does not end (empty, or a megabyte of NUL bytes) holds no records and is
// refused, as is what is no regular file.
// A local time that the end of summer time repeats is read as the one that does not go back,
// unless the date names its zone.
//
// A growing file is followed: each read goes on from where the last one ended. A file that
// became shorter (rotated, emptied) is read again from its start into an emptied History. Records
// of a second that a read without following ended inside come, when more of them are read later,
// after the ones added, spread over what is left of that second.
//
// The reader keeps a sparse row index (the offset and time of about every kIndexStep-th record)
// through which a time range of the raw records is read again from the file and exported as CSV.
//
// Not thread-safe: one thread at a time (a loading thread may read; the window waits for it).
#pragma once

#include "runlog/history.h"
#include "runlog/log_format.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct LogPiece;
class LineCutter;
class PieceWorkers;

enum LogReadResult {
    LOG_READ_OK = 0,
    LOG_READ_CANCELLED = 1,         // progress asked to stop; what was read so far stays
    LOG_READ_OPEN_FAILED = -1,      // the file cannot be opened or read (message says why)
    LOG_READ_NOT_A_LOG = -2,        // its first line is none of our logs'
    LOG_READ_UNREADABLE_DATES = -3, // a classic log whose dates read in neither locale
    LOG_READ_NO_RECORDS = -4,       // empty, or no first line that ends (a file of NUL bytes)
};

// What one read found. Counts are of this read alone.
struct LogReadReport {
    int result = LOG_READ_OK;
    std::string message;                // one line for the user when result is not LOG_READ_OK, else ""
    std::string dateNote;               // how a classic log's dates were read where they fit two locales, else ""
    std::uint64_t records = 0;          // readings added to the History
    std::uint64_t sensorErrors = 0;     // sensor-error rows (CSV, JSON lines)
    std::uint64_t events = 0;           // event rows (CSV, JSON lines)
    std::uint64_t skipped = 0;          // lines that are no record, no header, no error or event row
    std::uint64_t firstSkippedLine = 0; // its line number, from 1; 0 when none
    bool tornLastLine = false;          // the file ends inside a line, left for the next read
    bool restarted = false;             // the file had become shorter: read again from its start
};

// Called now and then with the fraction read (0..1); returns false to cancel.
using LogReadProgress = std::function<bool(double fraction)>;

class LogReader {
  public:
    static constexpr std::size_t kIndexStep = 4096;
    static constexpr std::size_t kBufferBytes = 1 << 20;

    explicit LogReader(std::string path);
    ~LogReader();
    LogReader(LogReader &&) noexcept;
    LogReader &operator=(LogReader &&) noexcept;

    const std::string &path() const { return path_; }
    LogFormat format() const { return format_; }

    // Reads what the file holds beyond the last read (the whole file the first time) and appends
    // its records to *history (history may be null: the row index alone, for an export of a
    // log that another History shows). Records of the last second read are held back while
    // following, since more of that second may still come; without following they are added.
    LogReadReport readInto(History *history, const LogReadProgress &progress = {});
    void setFollowing(bool following) { following_ = following; }

    // The raw records inside [from, to] (both ends included) as CSV: a "time,celsius" header,
    // then one row a record, its UTC time to the millisecond (2026-11-10T08:00:00.500Z) and its
    // reading with one decimal (23.5). A classic log's times are those its History holds: its whole
    // seconds, spread over the records that share one (the second that a read without following ended
    // inside is spread here over all its records at once). Only what readInto has read is exported,
    // and exactly the records it added (a skipped line is skipped here too). Returns the rows
    // written, or -1 on a read or write error (errno says which). To a path, through an export file
    // (engine_core.h): a failed export leaves no file behind and the old one as it was, and one onto
    // this log or a log being written is refused; *problem (when given) says why in a sentence.
    long long exportCsv(double from, double to, std::FILE *out) const;
    long long exportCsv(double from, double to, const std::string &outputPath, std::string *problem = nullptr) const;

    // The same CSV of [from, to] from a log not read yet (a report made by cron), without reading
    // the whole file: the range's start is found by a bisection over the file's offsets, each probe
    // reading the time of the first record after a line end, so a day of a month costs about a
    // day's reading. The rows are those of readInto then exportCsv; where the bisection cannot be
    // trusted (probes whose times are out of order, a record in the megabyte before the start that
    // is later than it, an hour that the end of summer time repeats, a line whose date does not
    // read, no `from`) the whole file is read as readInto reads it. A clock set back long before
    // the range's start that no probe lands across is not seen. The report is readInto's; after a
    // bisection its counts are those of the stretch read (the lines skipped there, named by their
    // line numbers in the file). *rows and *problem are what exportCsv gives.
    LogReadReport exportRange(double from, double to, const std::string &outputPath, long long *rows,
                              std::string *problem = nullptr);

    // The raw records around [from, to] read again from the file through the row index, as readInto
    // added them (same times, same records skipped), each with whether the line breaks before it:
    // from the index entry before `from` (so the record before the range comes too) up to the first
    // record after `to`. Only what readInto has read. Returns the records handed to take, or -1 on
    // a read error. Safe on another thread while nothing reads into this reader.
    using RecordTaker = std::function<bool(double time, float celsius, bool breakBefore)>;
    long long readRecords(double from, double to, const RecordTaker &take) const;

  private:
    struct State;
    struct ScanStart {
        std::uint64_t offset; // of a line
        std::uint64_t line;   // the number of the line before it
        double timeBefore;    // of the record accepted before it; NaN for none
    };
    struct Probe {
        std::uint64_t offset; // of a record line
        double time;
        bool ambiguous; // its hour is one that the end of summer time repeats
    };
    bool openForRead(std::ifstream *file, std::uint64_t *size, History *history, LogReadReport *report);
    bool learnFormat(const LogPiece &piece, LogReadReport *report);
    void takePiece(const LogPiece &piece, LogReadReport *report);
    std::unique_ptr<LogPiece> nextPiece(LineCutter *cutter, PieceWorkers *workers, std::unique_ptr<LogPiece> *alone);
    void addSettled(History *history, bool atEnd, LogReadReport *report);
    void endRead(std::uint64_t size, bool torn, History *history, LogReadReport *report);
    long long exportRows(double from, double to, const std::function<bool(const char *, std::size_t)> &write) const;
    long long scanRows(const ScanStart &start, std::uint64_t end, double from, double to,
                       const std::function<bool(const char *, std::size_t)> &write, LogReadReport *found) const;
    bool scanRecords(const ScanStart &start, std::uint64_t end, LogReadReport *found, const RecordTaker &take) const;
    bool findRangeStart(double from, ScanStart *start, std::uint64_t *end);
    bool probeRecord(std::ifstream &file, std::uint64_t offset, std::uint64_t end, Probe *found,
                     bool latest = false) const;
    std::string path_;
    LogFormat format_ = LOG_FORMAT_UNKNOWN;
    bool following_ = false;
    std::unique_ptr<State> state_;
};
