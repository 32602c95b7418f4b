#include "runlog/log_pieces.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kMostWorkers = 8;

ParsedRow RowOf(const LogRow &row, std::size_t at, std::uint32_t line) {
    return {row.time, row.sample, row.celsius, static_cast<std::uint32_t>(at), line, 0, 0, row.kind};
}

// One piece of a line between NUL blocks, without its CR.
void ParseText(LogFormat format, const char *piece, std::size_t at, std::size_t length, std::uint32_t line,
               std::vector<ParsedRow> *rows) {
    const char *text = piece + at;
    if (length > 0 && text[length - 1] == '\r')
        --length;
    if (format == LOG_FORMAT_CSV) {
        rows->push_back(RowOf(CsvRow(text, length), at, line));
        return;
    }
    if (format == LOG_FORMAT_JSONL) {
        rows->push_back(RowOf(JsonRow(text, length), at, line));
        return;
    }
    LogRow row;
    const char *date = nullptr;
    std::size_t dateLength = 0;
    if (ClassicFields(text, length, &date, &dateLength, &row)) {
        ParsedRow parsed = RowOf(row, at, line);
        parsed.dateAt = static_cast<std::uint32_t>(date - piece);
        parsed.dateLength = static_cast<std::uint32_t>(dateLength);
        rows->push_back(parsed);
        return;
    }
    if (length == 0)
        return;
    row.kind = StartsWith(text, length, kClassicHeaderStart) ? ROW_HEADER : ROW_FOREIGN;
    rows->push_back(RowOf(row, at, line));
}

// The last line end in bytes[from, size), or null.
const char *LastLineEnd(const std::vector<char> &bytes, std::size_t from) {
    for (std::size_t at = bytes.size(); at > from; --at)
        if (bytes[at - 1] == '\n')
            return bytes.data() + at - 1;
    return nullptr;
}

ReadSpread SpreadOfEnvironment() {
    const unsigned cores = std::thread::hardware_concurrency();
    ReadSpread spread{std::max(1u, std::min(cores, kMostWorkers)), kLongestLine};
    const char *setting = std::getenv("ZEK640_READ_WORKERS");
    if (!setting || !*setting)
        return spread;
    char *end = nullptr;
    const unsigned long workers = std::strtoul(setting, &end, 10);
    if (workers >= 1 && workers <= kMostWorkers)
        spread.workers = static_cast<unsigned>(workers);
    if (*end == ',') {
        const unsigned long long bytes = std::strtoull(end + 1, nullptr, 10);
        if (bytes >= 1 && bytes <= kLongestLine)
            spread.pieceBytes = static_cast<std::size_t>(bytes);
    }
    return spread;
}

} // namespace

void ParseLine(LogFormat format, const char *piece, std::size_t at, std::size_t length, std::uint32_t line,
               std::vector<ParsedRow> *rows) {
    const char *text = piece + at;
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', length));
    if (!nul) {
        ParseText(format, piece, at, length, line, rows);
        return;
    }
    const char *end = text + length;
    for (const char *part = text; part < end;) {
        const char *partEnd = nul ? nul : end;
        if (partEnd > part)
            ParseText(format, piece, static_cast<std::size_t>(part - piece), static_cast<std::size_t>(partEnd - part),
                      line, rows);
        for (part = partEnd; part < end && *part == '\0';)
            ++part;
        nul = static_cast<const char *>(std::memchr(part, '\0', static_cast<std::size_t>(end - part)));
    }
}

void ParsePiece(LogFormat format, LogPiece *piece) {
    piece->rows.clear();
    const char *bytes = piece->bytes.data();
    const std::size_t size = piece->bytes.size();
    std::uint32_t line = 0;
    for (std::size_t at = 0; at < size;) {
        const char *end = static_cast<const char *>(std::memchr(bytes + at, '\n', size - at));
        const std::size_t length = static_cast<std::size_t>(end - bytes) - at;
        ++line;
        if ((line == 1 && piece->overlongFirst) || length >= kLongestLine)
            piece->rows.push_back({0, 0, 0, static_cast<std::uint32_t>(at), line, 0, 0, ROW_FOREIGN});
        else
            ParseLine(format, bytes, at, length, line, &piece->rows);
        at += length + 1;
    }
    piece->lines = line;
}

const ReadSpread &TheReadSpread() {
    static const ReadSpread spread = SpreadOfEnvironment();
    return spread;
}

std::size_t LineCutter::readMore(std::vector<char> *bytes) {
    const std::size_t old = bytes->size();
    const std::size_t wanted = old < pieceBytes_ ? pieceBytes_ - old : pieceBytes_;
    bytes->resize(old + wanted);
    file_.read(bytes->data() + old, static_cast<std::streamsize>(wanted));
    const std::size_t got = static_cast<std::size_t>(file_.gcount());
    bytes->resize(old + got);
    readTo_ += got;
    return got;
}

bool LineCutter::next(LogPiece *piece) {
    std::vector<char> &bytes = piece->bytes;
    bytes.assign(carry_.begin(), carry_.end());
    carry_.clear();
    piece->overlongFirst = false;
    for (;;) {
        const std::size_t old = bytes.size();
        if (readMore(&bytes) == 0) {
            carry_.swap(bytes);
            return false;
        }
        if (overlong_) { // what is left of the long line is dropped; its line end is the piece's first line
            const char *end = static_cast<const char *>(std::memchr(bytes.data(), '\n', bytes.size()));
            if (!end) {
                at_ += bytes.size();
                bytes.clear();
                continue;
            }
            const std::size_t dropped = static_cast<std::size_t>(end - bytes.data());
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dropped));
            at_ += dropped;
            overlong_ = false;
            piece->overlongFirst = true;
        }
        const char *last = LastLineEnd(bytes, piece->overlongFirst ? 0 : old);
        if (!last && !piece->overlongFirst) {
            if (bytes.size() < kLongestLine)
                continue;
            overlong_ = true;
            lineAt_ = at_;
            at_ += bytes.size();
            bytes.clear();
            if (lineAt_ == 0)
                return false;
            continue;
        }
        const std::size_t whole = static_cast<std::size_t>(last - bytes.data()) + 1;
        carry_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end());
        bytes.resize(whole);
        piece->at = at_;
        piece->readTo = readTo_;
        at_ += whole;
        return true;
    }
}

PieceWorkers::PieceWorkers(unsigned count, LogFormat format, LineCutter *cutter, std::size_t inFlight)
    : format_(format), cutter_(cutter), inFlight_(inFlight) {
    threads_.emplace_back([this] { cut(); });
    for (unsigned at = 0; at < count; ++at)
        threads_.emplace_back([this] { work(); });
}

PieceWorkers::~PieceWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    added_.notify_all();
    taken_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
}

std::unique_ptr<LogPiece> PieceWorkers::takeOldest() {
    std::unique_lock<std::mutex> lock(mutex_);
    parsed_.wait(lock, [this] { return pieces_.empty() ? cutAll_ : pieces_.front()->parsed; });
    if (pieces_.empty())
        return nullptr;
    std::unique_ptr<LogPiece> oldest = std::move(pieces_.front());
    pieces_.pop_front();
    --claimed_;
    lock.unlock();
    taken_.notify_one(); // room for the next piece
    return oldest;
}

void PieceWorkers::giveBack(std::unique_ptr<LogPiece> piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(piece));
}

void PieceWorkers::cut() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        taken_.wait(lock, [this] { return stopping_ || pieces_.size() < inFlight_; });
        if (stopping_)
            return;
        std::unique_ptr<LogPiece> piece;
        if (spare_.empty()) {
            piece = std::make_unique<LogPiece>();
        } else {
            piece = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        const bool more = cutter_->next(piece.get());
        lock.lock();
        if (!more) {
            cutAll_ = true;
            parsed_.notify_all();
            return;
        }
        piece->parsed = false;
        pieces_.push_back(std::move(piece));
        added_.notify_one();
    }
}

void PieceWorkers::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        added_.wait(lock, [this] { return stopping_ || claimed_ < pieces_.size(); });
        if (stopping_)
            return;
        LogPiece *piece = pieces_[claimed_++].get();
        lock.unlock();
        ParsePiece(format_, piece);
        lock.lock();
        piece->parsed = true;
        parsed_.notify_all();
    }
}
