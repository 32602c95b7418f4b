// The export of a time range of a log's raw records as CSV: through the row index of what was read,
// or, from a log not read yet, from a start found by a bisection over the file's offsets.
#include "runlog/log_range_export.h"

#include "platform/core/engine_core.h"
#include "runlog/log_reader_state.h"

#include <algorithm>
#include <cerrno>
#include <functional>

namespace {

// What follows the last NUL byte of a line: a block of them (what a copytruncate leaves where a
// writer goes on at its old offset, or a power cut where a file had grown before its data was
// written) ends the line before it.
void AfterNulBlock(const char **text, std::size_t *length) {
    std::size_t last = *length;
    while (last > 0 && (*text)[last - 1] != '\0')
        --last;
    *text += last;
    *length -= last;
}

// What an export writes, in pieces of a fixed size.
class ChunkedOutput {
  public:
    explicit ChunkedOutput(std::function<bool(const char *, std::size_t)> write) : write_(std::move(write)) {
        chunk_.resize(1 << 16);
    }
    // Room for one row.
    char *room() {
        if (used_ + 64 > chunk_.size())
            flush();
        return chunk_.data() + used_;
    }
    void wrote(std::size_t bytes) { used_ += bytes; }
    bool flush() {
        if (used_ > 0 && ok_)
            ok_ = write_(chunk_.data(), used_);
        used_ = 0;
        return ok_;
    }

  private:
    std::function<bool(const char *, std::size_t)> write_;
    std::vector<char> chunk_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

} // namespace

// The records of [from, to] read again from the file: from the last index entry before `from`,
// taken apart as readInto took them (same dates, same seconds spread, same records refused), up
// to the first record after `to` or where the last read ended.
long long LogReader::exportRows(double from, double to,
                                const std::function<bool(const char *, std::size_t)> &write) const {
    const State &state = *state_;
    if (state.index.empty() || !(to >= from) || format_ == LOG_FORMAT_UNKNOWN)
        return scanRows({0, 0, kNaN}, 0, from, to, write, nullptr);
    auto entry = std::lower_bound(state.index.begin(), state.index.end(), from,
                                  [](const State::Entry &e, double time) { return e.time < time; });
    if (entry != state.index.begin())
        --entry;
    return scanRows({entry->offset, entry->line, entry->timeBefore}, state.offset, from, to, write, nullptr);
}

// The rows of [from, to] from the line at start.offset up to the offset end (no rows when end is
// not past it). What the lines held that was no record is counted in *found when given.
long long LogReader::scanRows(const ScanStart &start, std::uint64_t end, double from, double to,
                              const std::function<bool(const char *, std::size_t)> &write, LogReadReport *found) const {
    ChunkedOutput output(write);
    const char header[] = "time,celsius\n";
    std::memcpy(output.room(), header, sizeof header - 1);
    output.wrote(sizeof header - 1);
    long long rows = 0;
    if (!(to >= from))
        return output.flush() ? rows : -1;
    CsvRowWriter rowWriter;
    const bool read = scanRecords(start, end, found, [&](double time, float celsius, bool) {
        if (time > to)
            return false;
        if (time >= from) {
            output.wrote(rowWriter.write(time, celsius, output.room()));
            ++rows;
        }
        return true;
    });
    return read && output.flush() ? rows : -1;
}

// The records from the line at start.offset up to the offset end, each handed to take until it
// says stop. False on a read error.
bool LogReader::scanRecords(const ScanStart &start, std::uint64_t end, LogReadReport *found,
                            const RecordTaker &take) const {
    if (end <= start.offset || format_ == LOG_FORMAT_UNKNOWN)
        return true;
    std::ifstream file;
    std::uint64_t size = 0;
    errno = 0;
    if (!OpenForReading(path_, &file, &size) || !file.seekg(static_cast<std::streamoff>(start.offset)))
        return false;
    State scan;
    scan.dates = state_->dates.fresh();
    scan.datesRead = true;
    scan.lastTime = start.timeBefore;
    scan.line = start.line;
    LogReadReport ignored;
    LogReadReport *report = found ? found : &ignored;
    bool done = false;
    const auto drain = [&](bool atEnd) {
        const std::size_t count = scan.settled(atEnd);
        for (std::size_t at = 0; at < count && !done; ++at) {
            const State::Record &record = scan.ready[at];
            done = !take(record.time, record.celsius, record.breakBefore);
        }
        scan.takeSettled(count);
    };
    std::vector<char> buffer(kBufferBytes);
    std::uint64_t at = start.offset;
    std::size_t held = 0;
    while (!done && at + held < end && file) {
        const std::uint64_t left = end - at - held;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - held, left));
        file.read(buffer.data() + held, static_cast<std::streamsize>(wanted));
        const std::size_t got = static_cast<std::size_t>(file.gcount());
        if (got == 0)
            break;
        const std::size_t filled = held + got;
        std::size_t lineStart = 0;
        while (!done) {
            const char *lineEnd =
                static_cast<const char *>(std::memchr(buffer.data() + lineStart, '\n', filled - lineStart));
            if (!lineEnd)
                break;
            const std::size_t length = static_cast<std::size_t>(lineEnd - buffer.data()) - lineStart;
            scan.take(format_, buffer.data() + lineStart, length, at + lineStart, ++scan.line, report);
            lineStart += length + 1;
            drain(false);
        }
        held = filled - lineStart;
        if (held == buffer.size()) // a line longer than the buffer is no record
            held = 0;
        std::memmove(buffer.data(), buffer.data() + lineStart, held);
        at += lineStart;
    }
    if (file.bad())
        return false;
    if (!done) {
        scan.finish(report);
        drain(true);
    }
    report->dateNote = scan.dates.note();
    return true;
}

// From the index entry before `from`, so that the record before the range comes too, to the first
// record after `to`.
long long LogReader::readRecords(double from, double to, const RecordTaker &take) const {
    const State &state = *state_;
    if (state.index.empty() || !(to >= from) || format_ == LOG_FORMAT_UNKNOWN)
        return 0;
    auto entry = std::lower_bound(state.index.begin(), state.index.end(), from,
                                  [](const State::Entry &e, double time) { return e.time < time; });
    if (entry != state.index.begin())
        --entry;
    long long records = 0;
    const bool read = scanRecords({entry->offset, entry->line, entry->timeBefore}, state.offset, nullptr,
                                  [&](double time, float celsius, bool breakBefore) {
                                      ++records;
                                      take(time, celsius, breakBefore);
                                      return time <= to;
                                  });
    return read ? records : -1;
}

long long LogReader::exportCsv(double from, double to, std::FILE *out) const {
    if (!out) {
        errno = EINVAL;
        return -1;
    }
    const long long rows = exportRows(from, to, [out](const char *bytes, std::size_t length) {
        return std::fwrite(bytes, 1, length, out) == length;
    });
    return rows >= 0 && std::fflush(out) == 0 ? rows : -1;
}

namespace {

using RowsTo = std::function<long long(const std::function<bool(const char *, std::size_t)> &write)>;

// A failed export leaves no file behind and the old one as it was: a part of the range must not
// pass for all of it. The log read is never the one written over.
long long WriteCsvFile(const std::string &outputPath, const std::string &log, const RowsTo &rowsTo,
                       std::string *problem) {
    std::string said;
    ExportFile *file = OpenExportFile(outputPath.c_str(), log.c_str(), &said);
    long long rows = -1;
    if (file) {
        std::FILE *out = ExportFileStream(file);
        rows = rowsTo(
            [out](const char *bytes, std::size_t length) { return std::fwrite(bytes, 1, length, out) == length; });
        if (rows < 0) {
            const int error = errno ? errno : EIO;
            said = PathForMessage(outputPath) + " cannot be written: " + std::strerror(error) + ".";
            DiscardExportFile(file);
            errno = error;
        } else if (!FinishExportFile(file, &said)) {
            rows = -1;
        }
    }
    if (rows < 0 && errno == 0)
        errno = EIO;
    if (problem)
        *problem = rows < 0 ? said : "";
    return rows;
}

// Probes read this much after their offset; a bisection stops when the range's start lies within it.
constexpr std::size_t kProbeBytes = 1 << 16;
// Before the start found, this much is read for a record later than it (a clock set back): about
// three hours of records at two a second, a few milliseconds of parsing.
constexpr std::size_t kLookBackBytes = 1 << 20;

// Adds the line ends in the file's first `bytes` to *lines.
bool AddLinesBefore(const std::string &path, std::uint64_t bytes, std::uint64_t *lines) {
    std::ifstream file;
    std::uint64_t size = 0;
    if (!OpenForReading(path, &file, &size))
        return false;
    std::vector<char> buffer(LogReader::kBufferBytes);
    while (bytes > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes));
        if (!file.read(buffer.data(), static_cast<std::streamsize>(wanted)))
            return false;
        *lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + wanted, '\n'));
        bytes -= wanted;
    }
    return true;
}

} // namespace

long long LogReader::exportCsv(double from, double to, const std::string &outputPath, std::string *problem) const {
    return WriteCsvFile(
        outputPath, path_,
        [&](const std::function<bool(const char *, std::size_t)> &write) { return exportRows(from, to, write); },
        problem);
}

// The first record line after the first line end at or after `offset` and before `end`: where it
// starts and its time, read with nothing known of the lines before it. With `latest`, every record
// line up to `end` (kLookBackBytes at most) is read and found->time is the latest of them instead.
bool LogReader::probeRecord(std::ifstream &file, std::uint64_t offset, std::uint64_t end, Probe *found,
                            bool latest) const {
    const std::size_t most = latest ? kLookBackBytes : kProbeBytes;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(most, end - offset)));
    file.clear();
    if (!file.seekg(static_cast<std::streamoff>(offset)) ||
        !file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
        return false;
    const char *lineEnd = static_cast<const char *>(std::memchr(buffer.data(), '\n', buffer.size()));
    State probe;
    probe.dates = state_->dates.fresh();
    bool any = false;
    while (lineEnd) {
        const char *text = lineEnd + 1;
        const std::size_t left = buffer.size() - static_cast<std::size_t>(text - buffer.data());
        lineEnd = static_cast<const char *>(std::memchr(text, '\n', left));
        if (!lineEnd)
            return any;
        std::size_t length = static_cast<std::size_t>(lineEnd - text);
        AfterNulBlock(&text, &length);
        if (length > 0 && text[length - 1] == '\r')
            --length;
        const LogRow row = format_ == LOG_FORMAT_CLASSIC ? probe.classicRow(text, length)
                           : format_ == LOG_FORMAT_CSV   ? CsvRow(text, length)
                                                         : JsonRow(text, length);
        if (row.kind == ROW_UNREADABLE_DATE)
            return false;
        if (row.kind == ROW_READING && (!any || row.time > found->time)) {
            *found = {offset + static_cast<std::uint64_t>(text - buffer.data()), row.time,
                      format_ == LOG_FORMAT_CLASSIC && probe.dates.ambiguous()};
            any = true;
        }
        if (any && !latest)
            return true;
    }
    return any;
}

// Where a scan for the records from `from` on may start in a log not read yet: at a record line
// earlier than `from` (a classic record's whole second before it, as its second's records are
// spread over that second) after which no record is earlier than it. False when that cannot be
// told without reading the file.
bool LogReader::findRangeStart(double from, ScanStart *start, std::uint64_t *end) {
    if (!std::isfinite(from) || state_->offset != 0 || format_ != LOG_FORMAT_UNKNOWN)
        return false;
    std::ifstream file;
    std::uint64_t size = 0;
    if (!OpenForReading(path_, &file, &size))
        return false;
    std::vector<char> first(kProbeBytes); // a longer first line is left to the whole read
    file.read(first.data(), static_cast<std::streamsize>(first.size()));
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    const char *firstEnd = static_cast<const char *>(std::memchr(first.data(), '\n', got));
    if (!firstEnd)
        return false;
    format_ = FormatOfFirstLine(first.data(), static_cast<std::size_t>(firstEnd - first.data()));
    const auto before = [this, from](double time) {
        return format_ == LOG_FORMAT_CLASSIC ? time + 1 <= from : time < from;
    };
    Probe low{};
    if (format_ == LOG_FORMAT_UNKNOWN || !probeRecord(file, 0, size, &low) || low.ambiguous)
        return false;
    *end = size;
    if (!before(low.time)) {
        *start = {0, 0, kNaN};
        return true;
    }
    std::uint64_t high = size;
    double highTime = std::numeric_limits<double>::infinity();
    while (high - low.offset > kProbeBytes) {
        const std::uint64_t middle = low.offset + (high - low.offset) / 2;
        Probe probe{};
        if (!probeRecord(file, middle, high, &probe) || probe.ambiguous || probe.time < low.time ||
            probe.time > highTime)
            return false;
        if (before(probe.time)) {
            low = probe;
        } else {
            high = middle;
            highTime = probe.time;
        }
    }
    // A clock set back shortly before: records just before the start that are later than it.
    Probe justBefore{};
    const std::uint64_t lookBack = low.offset - std::min<std::uint64_t>(low.offset, kLookBackBytes);
    if (probeRecord(file, lookBack, low.offset, &justBefore, true) && justBefore.time > low.time)
        return false;
    *start = {low.offset, 0, kNaN}; // its line's number is counted only when a skipped line is named
    return true;
}

LogReadReport LogReader::exportRange(double from, double to, const std::string &outputPath, long long *rows,
                                     std::string *problem) {
    ScanStart start{};
    std::uint64_t end = 0;
    const LogFormat known = format_;
    if (findRangeStart(from, &start, &end)) {
        LogReadReport report;
        *rows = WriteCsvFile(
            outputPath, path_,
            [&](const std::function<bool(const char *, std::size_t)> &write) {
                return scanRows(start, end, from, to, write, &report);
            },
            problem);
        // A skipped line is named by its number in the file: the lines before the scan are counted then.
        const bool named =
            report.skipped == 0 || start.offset == 0 || AddLinesBefore(path_, start.offset, &report.firstSkippedLine);
        if (*rows < 0 || named)
            return report;
    }
    format_ = known; // the whole read tells it again
    const LogReadReport report = readInto(nullptr);
    *rows = report.result < 0 ? 0 : exportCsv(from, to, outputPath, problem);
    return report;
}
