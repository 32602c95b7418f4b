// The run's history against its goals, on a generated 30-day log at two records a second
// (5,184,000 records in the classic format, C locale dates), side by side with a plain reading:
//  - opening the log and the whole run's statistics, against reading a file of the same records with
//    ISO dates and parsing them by hand on one thread;
//  - resident memory added by opening it (VmRSS and VmHWM before and after);
//  - a live week fed into the history at two records a second: memory after an hour and at the end;
//  - CSV export of one day and of all 30.
// Usage: bench_history [--days N] (30 unless told; CI makes a short run).
#include "bench_support.h"
#include "runlog/history.h"
#include "runlog/log_reader.h"

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr double kStart = static_cast<double>(kGeneratedLogStart);
constexpr int kPerSecond = kGeneratedPerSecond;
constexpr double kMiB = 1024.0 * 1024.0;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The floor: the file read in pieces, each record's ISO date and reading parsed by hand, the
// whole run's minimum, maximum and mean kept.
double PlainReading(const std::string &path, long long *records) {
    const double started = Now();
    std::FILE *file = std::fopen(path.c_str(), "rb");
    std::vector<char> buffer(1 << 20);
    std::size_t held = 0;
    double low = 1e300, high = -1e300, sum = 0, lastTime = 0;
    long long count = 0;
    for (std::size_t got; (got = std::fread(buffer.data() + held, 1, buffer.size() - held, file)) > 0;) {
        const std::size_t filled = held + got;
        std::size_t start = 0;
        for (const char *end;
             (end = static_cast<const char *>(std::memchr(buffer.data() + start, '\n', filled - start)));) {
            const char *line = buffer.data() + start;
            const std::size_t length = static_cast<std::size_t>(end - line);
            start += length + 1;
            const char *date = line;
            while (date < end && *date == ' ')
                ++date;
            if (end - date < 40 || date[4] != '-')
                continue;
            const auto number = [](const char *at, int digits) {
                int value = 0;
                for (int n = 0; n < digits; ++n)
                    value = value * 10 + (at[n] - '0');
                return value;
            };
            const int year = number(date, 4) - (number(date + 5, 2) <= 2 ? 1 : 0);
            const int month = number(date + 5, 2), day = number(date + 8, 2);
            const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
            const long long days = 365LL * year + year / 4 - year / 100 + year / 400 + dayOfYear - 719468;
            lastTime = static_cast<double>(days * 86400 + number(date + 11, 2) * 3600 + number(date + 14, 2) * 60 +
                                           number(date + 17, 2));
            const char *value = end - 3;
            while (value > line && value[-1] != ' ')
                --value;
            const bool negative = *value == '-';
            double celsius = 0, scale = 0;
            for (const char *c = value + (negative ? 1 : 0); c < end - 2; ++c) {
                if (*c == '.')
                    scale = 1;
                else {
                    celsius = celsius * 10 + (*c - '0');
                    scale *= 10;
                }
            }
            celsius = (negative ? -celsius : celsius) / (scale > 0 ? scale : 1);
            low = std::min(low, celsius);
            high = std::max(high, celsius);
            sum += celsius;
            ++count;
        }
        held = filled - start;
        std::memmove(buffer.data(), buffer.data() + start, held);
    }
    std::fclose(file);
    *records = count;
    const double elapsed = Now() - started;
    std::printf("  (plain reading: %lld records, %.1f .. %.1f, mean %.3f, last %.0f)\n", count, low, high,
                sum / static_cast<double>(count), lastTime);
    return elapsed;
}

void PrintRow(const char *label, double value, const char *unit, double goal, const char *goalText) {
    std::printf("  %-48s %10.2f %-4s %-14s%s\n", label, value, unit, goalText, value <= goal ? "" : "  << ABOVE");
}

long KiB(const char *field) { return StatusKiB("self", field); }
double MiBOf(long kib) { return static_cast<double>(kib) / 1024.0; }

} // namespace

int main(int argc, char **argv) {
    int days = 30;
    if (argc == 3 && std::strcmp(argv[1], "--days") == 0)
        days = std::max(1, std::atoi(argv[2]));
    const std::string folder = MakeTempFolder();
    if (folder.empty())
        return 1;
    const std::string classic = folder + "/month.txt", iso = folder + "/month-iso.txt";
    std::printf("The run's history: a generated %d-day log, %d records a second (%lld records), C locale\n", days,
                kPerSecond, static_cast<long long>(days) * 86400 * kPerSecond);

    // A live week first, while the process is small: the history's own growth after its first hour.
    {
        History live(History::LIVE);
        const long long week = 7LL * 86400 * kPerSecond, hour = 3600LL * kPerSecond;
        long rssHour = 0;
        std::size_t bytesHour = 0;
        for (long long at = 0; at < week; ++at) {
            live.append(kStart + static_cast<double>(at) / kPerSecond, GeneratedReading(at));
            if (at + 1 == hour) {
                rssHour = KiB("VmRSS:");
                bytesHour = live.byteCount();
            }
        }
        const long rssEnd = KiB("VmRSS:");
        std::printf("\n  Live: 7 days fed at 2 records a second (%zu records)\n", live.size());
        std::printf("  %-48s %10.2f MiB / %.2f MiB\n", "resident memory after 1 h / at the end", MiBOf(rssHour),
                    MiBOf(rssEnd));
        std::printf("  %-48s %10.2f MiB / %.2f MiB\n", "the history's own bytes after 1 h / at the end",
                    static_cast<double>(bytesHour) / kMiB, static_cast<double>(live.byteCount()) / kMiB);
        PrintRow("growth from 1 h to the end, resident", MiBOf(rssEnd - rssHour), "MiB", 2.0, "<= 2.0 MiB");
    }
    malloc_trim(0);

    double started = Now();
    if (!WriteGeneratedLog(classic, days) || !WriteGeneratedLog(iso, days, true)) {
        std::fprintf(stderr, "bench_history: cannot write the logs in %s\n", folder.c_str());
        return 1;
    }
    std::printf("\n  (the two logs written in %.1f s)\n", Now() - started);

    // Opening the log and the whole run's statistics.
    const long rssBefore = KiB("VmRSS:"), peakBefore = KiB("VmHWM:");
    started = Now();
    LogReader reader(classic);
    History history;
    const LogReadReport report = reader.readInto(&history);
    const HistoryStats stats = history.statsFor(history.firstTime(), history.lastTime());
    const double opened = Now() - started;
    const long rssAfter = KiB("VmRSS:"), peakAfter = KiB("VmHWM:");
    if (report.result != LOG_READ_OK) {
        std::fprintf(stderr, "bench_history: %s\n", report.message.c_str());
        return 1;
    }
    long long plainRecords = 0;
    const double plain = PlainReading(iso, &plainRecords);
    std::printf("\n  Opening the log: %llu records, %.1f .. %.1f degrees, mean %.3f, %zu gaps\n",
                static_cast<unsigned long long>(report.records), stats.min, stats.max, stats.mean, stats.gaps);
    PrintRow("open and whole-run statistics", opened, "s", 2.0, "<= 2.0 s");
    std::printf("  %-48s %10.2f s    (ours %.1f times it)\n", "plain reading, ISO dates by hand, one thread", plain,
                opened / plain);
    PrintRow("resident memory added (VmRSS)", MiBOf(rssAfter - rssBefore), "MiB", 100, "<= 100 MiB");
    PrintRow("peak resident memory added (VmHWM)", MiBOf(peakAfter - std::max(peakBefore, rssBefore)), "MiB", 100,
             "<= 100 MiB");
    std::printf("  %-48s %10.2f MiB (%.1f bytes a record)\n", "the history's own bytes",
                static_cast<double>(history.byteCount()) / kMiB,
                static_cast<double>(history.byteCount()) / static_cast<double>(history.size()));

    // Exports: one day from the middle, and the whole run.
    const double dayFrom = kStart + 86400.0 * (days / 2);
    started = Now();
    const long long dayRows = reader.exportCsv(dayFrom, dayFrom + 86400 - 0.001, folder + "/day.csv");
    const double dayTime = Now() - started;
    started = Now();
    const long long allRows = reader.exportCsv(history.firstTime(), history.lastTime(), folder + "/all.csv");
    const double allTime = Now() - started;
    std::printf("\n  CSV export (%lld and %lld rows)\n", dayRows, allRows);
    PrintRow("one day", dayTime, "s", 0.5, "<= 0.5 s");
    PrintRow(days == 30 ? "all 30 days" : "the whole run", allTime, "s", 3.0, "<= 3.0 s");

    for (const char *name : {"/month.txt", "/month-iso.txt", "/day.csv", "/all.csv"})
        std::remove((folder + name).c_str());
    std::remove(folder.c_str());
    return dayRows > 0 && allRows == static_cast<long long>(history.size()) ? 0 : 1;
}
