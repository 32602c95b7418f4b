// A saved log cut into pieces at line ends and each piece's lines taken apart on worker threads:
// the part of a read that needs nothing of the lines before it. What depends on the order (a classic
// date turned into UTC, the seconds spread, the records refused) is left to the reader, which takes
// the pieces' rows in file order.
#pragma once

#include "runlog/log_format.h"
#include "runlog/log_reader.h"
#include "runlog/log_format.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One row of a line, taken apart. A classic record's date is left as text (dateLength > 0), for the
// reader to read in order.
struct ParsedRow {
    double time; // UTC, of a CSV or JSON row
    std::int64_t sample;
    float celsius;
    std::uint32_t at;         // in the piece's bytes, of the row's first byte
    std::uint32_t line;       // of the piece, from 1
    std::uint32_t dateAt;     // in the piece's bytes
    std::uint32_t dateLength; // 0 unless a classic date waits to be read
    RowKind kind;
};

// Whole lines of the file, from the offset at, and their rows once taken apart.
struct LogPiece {
    std::uint64_t at = 0;
    std::uint64_t readTo = 0;   // how far the file had been read when the piece was cut
    bool overlongFirst = false; // its first line is the end of a line too long to be a record
    std::vector<char> bytes;    // ends with a line end
    std::vector<ParsedRow> rows;
    std::uint32_t lines = 0;
    bool parsed = false;
};

// The rows of a line without its line end, at the piece's offset `at`, appended to *rows. A block of
// NUL bytes ends a line too: what comes before and after it are rows of the same line. Blank lines of
// a classic log give no row.
void ParseLine(LogFormat format, const char *piece, std::size_t at, std::size_t length, std::uint32_t line,
               std::vector<ParsedRow> *rows);

// Every line of a piece taken apart.
void ParsePiece(LogFormat format, LogPiece *piece);

// A line of at least this many bytes is no record (a log's lines are short) and is skipped as one.
constexpr std::size_t kLongestLine = LogReader::kBufferBytes;

// How a read is spread: the workers (as many as the machine's cores, at most 8) and the bytes a
// piece is cut after. ZEK640_READ_WORKERS=N or N,BYTES (read once) sets them, for the tests, which
// cut pieces as small as one line.
struct ReadSpread {
    unsigned workers;
    std::size_t pieceBytes;
};
const ReadSpread &TheReadSpread();

// The file from where it is open, cut after the last line end of each piece.
class LineCutter {
  public:
    LineCutter(std::ifstream &file, std::uint64_t at, std::size_t pieceBytes)
        : file_(file), at_(at), readTo_(at), pieceBytes_(pieceBytes) {}

    // The next piece of whole lines; false at the end of the file, or at a first line of the file
    // that is too long (firstLineTooLong).
    bool next(LogPiece *piece);
    // The file ends inside a line.
    bool torn() const { return !carry_.empty() || overlong_; }
    bool firstLineTooLong() const { return overlong_ && lineAt_ == 0; }

  private:
    std::size_t readMore(std::vector<char> *bytes);

    std::ifstream &file_;
    std::uint64_t at_;         // of carry_'s first byte
    std::uint64_t readTo_;     // of the next byte read
    std::uint64_t lineAt_ = 0; // of the line overlong_ is in
    std::size_t pieceBytes_;
    std::vector<char> carry_; // a line begun in the last piece
    bool overlong_ = false;   // inside a line too long to be a record: dropped up to its end
};

// Threads that take the pieces apart while the reader takes their rows, the oldest first: one cuts the
// file into pieces, at most inFlight of them ahead of the reader, and count workers take them apart.
class PieceWorkers {
  public:
    PieceWorkers(unsigned count, LogFormat format, LineCutter *cutter, std::size_t inFlight);
    ~PieceWorkers();
    PieceWorkers(const PieceWorkers &) = delete;
    PieceWorkers &operator=(const PieceWorkers &) = delete;

    // The oldest piece once it is taken apart; null at the end of the file (the cutter is done then).
    std::unique_ptr<LogPiece> takeOldest();
    // A piece the reader is done with, to be cut again.
    void giveBack(std::unique_ptr<LogPiece> piece);

  private:
    void cut();
    void work();

    LogFormat format_;
    LineCutter *cutter_;
    std::size_t inFlight_;
    std::mutex mutex_;
    std::condition_variable added_;
    std::condition_variable parsed_;
    std::condition_variable taken_;
    std::deque<std::unique_ptr<LogPiece>> pieces_;
    std::vector<std::unique_ptr<LogPiece>> spare_;
    std::size_t claimed_ = 0; // of pieces_, from the oldest
    bool cutAll_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
