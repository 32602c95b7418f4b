#include "runlog/log_reader.h"

#include "platform/core/engine_core.h"
#include "runlog/log_pieces.h"
#include "runlog/log_reader_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

std::string Shown(const char *text, std::size_t length) {
    constexpr std::size_t kShownDateLength = 40;
    return LineForTerminal(LogTextAsUtf8(std::string(text, std::min(length, kShownDateLength)))) +
           (length > kShownDateLength ? "..." : "");
}

bool OpenForReading(const std::string &path, std::ifstream *file, std::uint64_t *size) {
    std::error_code error;
    const auto name = std::filesystem::u8path(path);
    if (!std::filesystem::is_regular_file(name, error)) {
        errno = error ? error.value() : EINVAL;
        return false;
    }
    const auto bytes = std::filesystem::file_size(name, error);
    if (error) {
        errno = error.value();
        return false;
    }
    file->open(name, std::ios::binary);
    if (!*file)
        return false;
    *size = bytes;
    return true;
}

namespace {

std::string OpenFailedMessage(const std::string &path) {
    const std::string reason = std::strerror(errno ? errno : EIO);
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::u8path(path), error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return path + " is not a regular file"; // a folder, a FIFO, a device: nothing a logger wrote
    return "cannot read " + path + ": " + reason;
}

LogReadReport NoRecords(const std::string &path, const char *why) {
    LogReadReport report;
    report.result = LOG_READ_NO_RECORDS;
    report.message = path + " holds no records: " + why;
    return report;
}

// The first piece's lines foretell how many records the file holds: room for them at once, so that a
// month of records is not copied while it grows.
void ReserveForFile(History *history, std::uint64_t size, std::uint64_t linesEnd, std::uint64_t lines) {
    history->reserve(static_cast<std::size_t>(static_cast<double>(size) /
                                              (static_cast<double>(linesEnd) / static_cast<double>(lines)) * 1.02) +
                     1024);
}

// Tells the progress how far the read from start is; true when it asks to stop.
bool Cancelled(const LogReadProgress &progress, std::uint64_t start, std::uint64_t at, std::uint64_t size) {
    return progress && size > start &&
           !progress(std::min(1.0, static_cast<double>(at - start) / static_cast<double>(size - start)));
}

} // namespace

LogReader::LogReader(std::string path) : path_(std::move(path)), state_(std::make_unique<State>()) {
    state_->dates = ClassicDates::OfRunningLocale();
}

LogReader::~LogReader() = default;
LogReader::LogReader(LogReader &&) noexcept = default;
LogReader &LogReader::operator=(LogReader &&) noexcept = default;

// The file opened for a read that goes on from the last one; a file that became shorter is read
// again from its start into an emptied History.
bool LogReader::openForRead(std::ifstream *file, std::uint64_t *size, History *history, LogReadReport *report) {
    State &state = *state_;
    errno = 0;
    if (!OpenForReading(path_, file, size)) {
        report->result = LOG_READ_OPEN_FAILED;
        report->message = OpenFailedMessage(path_);
        return false;
    }
    if (*size < state.offset) { // rotated or emptied: what was read is no longer there
        ClassicDates dates = state.dates.fresh();
        state = State{};
        state.dates = std::move(dates);
        format_ = LOG_FORMAT_UNKNOWN;
        if (history)
            history->clear();
        report->restarted = true;
    }
    file->seekg(static_cast<std::streamoff>(state.offset));
    return true;
}

// The file's format, from the first line of its first piece; false when that line is none of a log's.
bool LogReader::learnFormat(const LogPiece &piece, LogReadReport *report) {
    const char *bytes = piece.bytes.data();
    const char *end = static_cast<const char *>(std::memchr(bytes, '\n', piece.bytes.size()));
    format_ = FormatOfFirstLine(bytes, static_cast<std::size_t>(end - bytes));
    if (format_ != LOG_FORMAT_UNKNOWN)
        return true;
    report->result = LOG_READ_NOT_A_LOG;
    report->message = path_ + " is no log of this program: its first line is none of a log's";
    return false;
}

// The rows of a piece taken apart, in file order. A line after one that refuses the file's dates is
// left, for the next read to begin with (the blank lines before it change nothing).
void LogReader::takePiece(const LogPiece &piece, LogReadReport *report) {
    State &state = *state_;
    const std::uint64_t linesBefore = state.line;
    std::uint32_t lastLine = 0;
    for (const ParsedRow &row : piece.rows) {
        if (row.line != lastLine && state.refusesDates()) {
            state.line = linesBefore + row.line - 1;
            state.offset = piece.at + row.at;
            return;
        }
        lastLine = row.line;
        state.takeRow(format_, row, piece.bytes.data(), piece.at, linesBefore + row.line, report);
    }
    state.line = linesBefore + piece.lines;
    state.offset = piece.at + piece.bytes.size();
}

// The records that no later line can change, into the row index and the History.
void LogReader::addSettled(History *history, bool atEnd, LogReadReport *report) {
    State &state = *state_;
    const std::size_t count = state.settled(atEnd);
    for (std::size_t at = 0; at < count; ++at) {
        const State::Record &record = state.ready[at];
        if (record.startsSecond && (state.index.empty() || state.recordsSinceEntry >= kIndexStep)) {
            state.index.push_back({record.offset, record.line - 1, record.time, record.timeBefore});
            state.recordsSinceEntry = 0;
        }
        ++state.recordsSinceEntry;
        ++report->records;
        if (history) {
            if (record.breakBefore)
                history->breakLine();
            history->append(record.time, record.celsius);
        }
    }
    state.takeSettled(count);
}

// What the read found once the file's end is reached: a file that is no log or whose dates none
// read, a torn last line, and without following what was held back.
void LogReader::endRead(std::uint64_t size, bool torn, History *history, LogReadReport *report) {
    State &state = *state_;
    if (format_ == LOG_FORMAT_UNKNOWN) {
        *report = NoRecords(path_, size == 0 ? "it is empty" : "it has no line end");
        return;
    }
    if (!state.datesRead && state.unreadable > 0) {
        report->result = LOG_READ_UNREADABLE_DATES;
        report->message = "line " + std::to_string(state.firstUnreadableLine) + " of " + path_ +
                          " has a date that no locale known here writes (neither the C locale, this system's, nor " +
                          "any of the others): \"" + state.firstUnreadableDate + "\"";
        return;
    }
    report->dateNote = state.dates.note();
    if (torn) { // a line without its end, read again next time
        report->tornLastLine = true;
        State::skip(state.line + 1, report);
    }
    if (!following_) { // what was held back for more of its second, or for the record after it
        const double second = state.pending.empty() ? kNaN : state.pendingSecond;
        state.finish(report);
        state.addedSecond = second;
        addSettled(history, true, report);
    }
}

// The next piece of the file, taken apart: by the workers when there are, else here. Null at the end
// of the file.
std::unique_ptr<LogPiece> LogReader::nextPiece(LineCutter *cutter, PieceWorkers *workers,
                                               std::unique_ptr<LogPiece> *alone) {
    if (workers)
        return workers->takeOldest();
    std::unique_ptr<LogPiece> piece = std::move(*alone);
    if (!piece)
        piece = std::make_unique<LogPiece>();
    if (!cutter->next(piece.get()))
        return nullptr;
    ParsePiece(format_, piece.get());
    return piece;
}

LogReadReport LogReader::readInto(History *history, const LogReadProgress &progress) {
    LogReadReport report;
    std::ifstream file;
    std::uint64_t size = 0;
    if (!openForRead(&file, &size, history, &report))
        return report;
    State &state = *state_;
    const std::uint64_t start = state.offset;
    const ReadSpread &spread = TheReadSpread();
    LineCutter cutter(file, start, spread.pieceBytes);
    std::unique_ptr<LogPiece> first;
    if (format_ == LOG_FORMAT_UNKNOWN) { // the workers need the format: the first piece tells it
        first = std::make_unique<LogPiece>();
        if (!cutter.next(first.get())) {
            if (cutter.firstLineTooLong()) // a log's first line is its header, a short one
                return NoRecords(path_, "its first megabyte has no line end");
            endRead(size, cutter.torn(), history, &report);
            return report;
        }
        if (!learnFormat(*first, &report))
            return report;
        ParsePiece(format_, first.get());
    }
    // Pieces in flight: each worker's and as many cut ahead. A read of one piece starts no thread.
    std::unique_ptr<PieceWorkers> workers;
    if (spread.workers > 1 && size - start > spread.pieceBytes)
        workers = std::make_unique<PieceWorkers>(spread.workers, format_, &cutter, spread.workers + 2);
    std::unique_ptr<LogPiece> alone = std::make_unique<LogPiece>();
    for (;;) {
        std::unique_ptr<LogPiece> piece = first ? std::move(first) : nextPiece(&cutter, workers.get(), &alone);
        if (!piece)
            break;
        takePiece(*piece, &report);
        if (history && start == 0 && piece->at == 0 && state.line > 0)
            ReserveForFile(history, size, state.offset, state.line);
        addSettled(history, false, &report);
        if (state.refusesDates())
            break;
        const std::uint64_t readTo = piece->readTo;
        if (workers)
            workers->giveBack(std::move(piece));
        else
            alone = std::move(piece);
        if (Cancelled(progress, start, readTo, size)) {
            report.result = LOG_READ_CANCELLED;
            return report;
        }
    }
    workers.reset(); // the cutter is done with the file
    endRead(size, cutter.torn(), history, &report);
    return report;
}
