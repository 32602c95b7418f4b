// What the reader keeps between reads of a log, shared by the read into a History and by the range
// export, which take a log's rows apart alike: the row index, and the records of the lines read in
// file order, with the seconds of a classic log spread, a clock set back refused, and a record out of
// line with both its neighbours skipped.
#pragma once

#include "runlog/log_dates.h"
#include "runlog/log_pieces.h"
#include "runlog/log_reader.h"
#include "runlog/log_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Record lines of a file none of whose dates has read yet: after this many the file is refused
// without reading the rest.
constexpr std::uint64_t kUnreadableLimit = 100;

// A date of the file as a message shows it: UTF-8 (the file's Latin-1, or its UTF-8 in an older
// log), its control characters shown as LineForTerminal shows them, not too long.
std::string Shown(const char *text, std::size_t length);

// Opens a regular file for reading, with its size; false with errno when it cannot.
bool OpenForReading(const std::string &path, std::ifstream *file, std::uint64_t *size);

struct LogReader::State {
    struct Entry {
        std::uint64_t offset; // of a line that starts a second (classic) or of any record
        std::uint64_t line;   // the number of the line before it
        double time;
        double timeBefore; // the time of the record accepted before it
    };
    struct Pending {
        float celsius;
        bool breakBefore;
        std::uint64_t offset;
        std::uint64_t line;
    };
    // A record ready for the History, with where it came from.
    struct Record {
        double time;
        float celsius;
        bool breakBefore;
        bool startsSecond;
        double timeBefore;
        std::uint64_t offset;
        std::uint64_t line;
    };

    ClassicDates dates;

    std::uint64_t offset = 0; // the start of the next line to read
    std::uint64_t line = 0;   // lines before offset
    std::vector<Entry> index;
    std::uint64_t recordsSinceEntry = 0;
    std::vector<ParsedRow> lineRows; // of the line that take reads

    // Taking rows apart.
    double lastTime = kNaN; // of the last record accepted
    std::int64_t lastSample = -1;
    bool breakPending = false;
    bool datesRead = false;
    std::uint64_t unreadable = 0;
    std::uint64_t firstUnreadableLine = 0;
    std::string firstUnreadableDate;
    // Classic records of one second, spread over it once the next second comes.
    double pendingSecond = 0;
    std::vector<Pending> pending;
    // The second whose records a read that ended inside it added already (not following), NaN for none.
    double addedSecond = kNaN;
    std::vector<Record> ready;
    // The last record of ready came right after the one accepted before it: it is held back, as the next
    // record may show it out of line with both (a date in the future between two of today).
    bool lastMayStandOut = false;
    // A record earlier than the last one but not than the one before it, until a record after it tells
    // which of the two is out of line.
    bool hasContested = false;
    Record contested{};

    LogRow classicRow(const char *text, std::size_t length) {
        LogRow row;
        const char *date = nullptr;
        std::size_t dateLength = 0;
        if (!ClassicFields(text, length, &date, &dateLength, &row)) {
            if (length == 0)
                row.kind = ROW_BLANK;
            else if (StartsWith(text, length, kClassicHeaderStart))
                row.kind = ROW_HEADER;
            return row;
        }
        readDate(date, dateLength, &row);
        return row;
    }

    // A classic record's date, read in file order: the dates before it tell its hour.
    void readDate(const char *date, std::size_t dateLength, LogRow *row) {
        const double notBefore = std::isnan(lastTime) ? -1e300 : std::floor(lastTime);
        if (!dates.read(date, dateLength, notBefore, &row->time)) {
            row->kind = ROW_UNREADABLE_DATE;
            if (unreadable++ == 0)
                firstUnreadableDate = Shown(date, dateLength);
            return;
        }
        datesRead = true;
        row->kind = ROW_READING;
    }

    void accept(double time, float celsius, bool breakBefore, bool startsSecond, std::uint64_t at,
                std::uint64_t lineNumber, LogReadReport *report) {
        if (hasContested)
            settleContested(time >= lastTime, report);
        if (!std::isnan(lastTime) && time < lastTime) {
            if (lastMayStandOut && time >= ready.back().timeBefore) { // in line with the record before the last
                const double before = ready.back().timeBefore;
                contested = {time, celsius, breakBefore || breakPending, startsSecond, before, at, lineNumber};
                hasContested = true;
                breakPending = false;
                return;
            }
            skip(lineNumber, report); // the clock was set back: the chart's time runs one way
            breakPending = breakPending || breakBefore;
            lastMayStandOut = false;
            return;
        }
        lastMayStandOut = !std::isnan(lastTime);
        ready.push_back({time, celsius, breakBefore || breakPending, startsSecond, lastTime, at, lineNumber});
        breakPending = false;
        lastTime = time;
    }

    // The record after the last one is earlier than it and in line with the one before it: one of the
    // two is out of line. A record after them no earlier than the last shows the contested one out of
    // line (earlier than both its neighbours); else, and at the end, the last one is (later than both).
    void settleContested(bool nextAfterLast, LogReadReport *report) {
        hasContested = false;
        if (nextAfterLast) {
            skip(contested.line, report);
            breakPending = breakPending || contested.breakBefore;
            lastMayStandOut = false;
            return;
        }
        const Record last = ready.back();
        ready.pop_back();
        skip(last.line, report);
        contested.breakBefore = contested.breakBefore || last.breakBefore;
        ready.push_back(contested);
        lastTime = contested.time;
        lastMayStandOut = !std::isnan(contested.timeBefore);
    }

    // At the end of what is read: the second held back for more of its records, and a contested record.
    void finish(LogReadReport *report) {
        if (!pending.empty())
            flushSecond(report);
        if (hasContested)
            settleContested(false, report);
    }

    // The records of ready that no later record can change: all of them at the end of what is read, and
    // when the records of the second taken next come after the last one.
    std::size_t settled(bool atEnd) const {
        if (atEnd)
            return ready.size();
        const bool nextInLine = !pending.empty() && (continuesAddedSecond() || pendingSecond >= lastTime);
        return ready.size() - (hasContested || (lastMayStandOut && !nextInLine) ? 1 : 0);
    }

    void takeSettled(std::size_t count) {
        ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(count));
        lastMayStandOut = lastMayStandOut && !ready.empty();
    }

    // Spread over their second; records of a second whose first ones were added already come after
    // them, spread over what is left of it.
    bool continuesAddedSecond() const {
        return pendingSecond == addedSecond && lastTime >= pendingSecond && lastTime < pendingSecond + 1;
    }

    void flushSecond(LogReadReport *report) {
        const double count = static_cast<double>(pending.size());
        const bool addedBefore = continuesAddedSecond();
        const double step = addedBefore ? (pendingSecond + 1 - lastTime) / (count + 1) : 1.0 / count;
        const double first = addedBefore ? lastTime + step : pendingSecond;
        for (std::size_t at = 0; at < pending.size(); ++at) {
            const Pending &record = pending[at];
            accept(first + static_cast<double>(at) * step, record.celsius, record.breakBefore, at == 0 && !addedBefore,
                   record.offset, record.line, report);
        }
        pending.clear();
        addedSecond = kNaN;
    }

    // None of the dates read so far reads, and there were too many of them to read on.
    bool refusesDates() const { return !datesRead && unreadable >= kUnreadableLimit; }

    static void skip(std::uint64_t lineNumber, LogReadReport *report) {
        if (report->skipped++ == 0 || lineNumber < report->firstSkippedLine)
            report->firstSkippedLine = lineNumber;
    }

    // One line, without its line end, taken apart here (the range export reads line by line).
    void take(LogFormat format, const char *text, std::size_t length, std::uint64_t at, std::uint64_t lineNumber,
              LogReadReport *report) {
        lineRows.clear();
        ParseLine(format, text, 0, length, 1, &lineRows);
        for (const ParsedRow &row : lineRows)
            takeRow(format, row, text, at, lineNumber, report);
    }

    // A row of a line taken apart (see ParseLine), in file order; piece holds its bytes, from the file's
    // offset pieceAt.
    void takeRow(LogFormat format, const ParsedRow &parsed, const char *piece, std::uint64_t pieceAt,
                 std::uint64_t lineNumber, LogReadReport *report) {
        const bool hadDates = datesRead;
        LogRow row;
        row.kind = parsed.kind;
        row.time = parsed.time;
        row.celsius = parsed.celsius;
        row.sample = parsed.sample;
        if (parsed.dateLength > 0)
            readDate(piece + parsed.dateAt, parsed.dateLength, &row);
        if (!hadDates && datesRead && unreadable > 0) { // the lines before were no records after all
            report->skipped += unreadable;
            if (report->firstSkippedLine == 0 || firstUnreadableLine < report->firstSkippedLine)
                report->firstSkippedLine = firstUnreadableLine;
        }
        switch (row.kind) {
        case ROW_BLANK:
            return;
        case ROW_HEADER: // a log begun again in the same file
        case ROW_SENSOR_ERROR:
        case ROW_EVENT:
            if (row.kind == ROW_SENSOR_ERROR)
                ++report->sensorErrors;
            if (row.kind == ROW_EVENT)
                ++report->events;
            if (!pending.empty())
                flushSecond(report);
            breakPending = true;
            return;
        case ROW_FOREIGN:
            skip(lineNumber, report);
            return;
        case ROW_UNREADABLE_DATE:
            if (unreadable == 1)
                firstUnreadableLine = lineNumber;
            if (datesRead)
                skip(lineNumber, report);
            return;
        case ROW_READING:
            break;
        }
        const bool startsAgain = row.sample == 0 && lastSample >= 0;
        lastSample = row.sample;
        const std::uint64_t at = pieceAt + parsed.at;
        if (format != LOG_FORMAT_CLASSIC) {
            accept(row.time, row.celsius, startsAgain, true, at, lineNumber, report);
            return;
        }
        if (!pending.empty() && row.time != pendingSecond)
            flushSecond(report);
        pendingSecond = row.time;
        pending.push_back({row.celsius, startsAgain, at, lineNumber});
    }
};
