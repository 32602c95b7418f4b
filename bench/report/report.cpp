#include "report/report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.compare(0, 10, "model name") == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

double MiB(double kib) { return kib / 1024.0; }
double MiB(long kib) { return MiB(static_cast<double>(kib)); }

// What a figure of the logger is held to: its ratio to the floor's, or its own value.
struct Goal {
    double limit;
    bool onRatio;
};

const Goal kNoGoal = {0, false};
constexpr int kFigureColumn = 40;

// No ratio to a floor of zero: none is printed, and any figure of the logger above it is above any goal.
bool HasRatio(double floor) { return floor > 0; }

double Ratio(double logger, double floor) { return HasRatio(floor) ? logger / floor : 0.0; }

bool WithinGoal(double logger, double floor, Goal goal) {
    if (!goal.onRatio)
        return logger <= goal.limit;
    return HasRatio(floor) ? Ratio(logger, floor) <= goal.limit : logger <= 0;
}

void GoalRow(const char *what, double logger, double floor, const char *unit, int decimals, Goal goal) {
    std::printf("  %-*s %9.*f %-4s %9.*f %-4s", kFigureColumn, what, decimals, logger, unit, decimals, floor, unit);
    if (HasRatio(floor))
        std::printf(" %7.2f", Ratio(logger, floor));
    else
        std::printf(" %7s", "-");
    if (goal.limit > 0)
        std::printf("  <= %.*f%s", goal.onRatio ? 2 : 0, goal.limit,
                    WithinGoal(logger, floor, goal) ? "" : "  << ABOVE");
    std::printf("\n");
}

std::string ThreadList(const ThreadNames &names) {
    std::string list;
    for (const auto &[name, count] : names)
        list += (list.empty() ? "" : ", ") + (count > 1 ? std::to_string(count) + " x " : "") + name;
    return list;
}

constexpr size_t kLineWidth = 120;

// The names in `words` after `title`, wrapped below it.
void PrintWrapped(const std::string &title, const std::vector<std::string> &words) {
    std::string line = "  " + title;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string word = words[i] + (i + 1 < words.size() ? "," : "");
        if (line.size() + 1 + word.size() > kLineWidth) {
            std::printf("%s\n", line.c_str());
            line = "     ";
        }
        line += " " + word;
    }
    std::printf("%s\n", line.c_str());
}

std::vector<std::string> OnlyIn(const std::set<std::string> &these, const std::set<std::string> &those) {
    std::vector<std::string> only;
    std::set_difference(these.begin(), these.end(), those.begin(), those.end(), std::back_inserter(only));
    return only;
}

void PrintTheExtras(const WindowRun &logger, const WindowRun &floor) {
    std::printf("  threads of the logger: %s\n", ThreadList(logger.threadNames).c_str());
    std::printf("  threads of the floor:  %s\n", ThreadList(floor.threadNames).c_str());
    const std::vector<std::string> loggerOnly = OnlyIn(logger.run.sharedObjects, floor.run.sharedObjects);
    const std::vector<std::string> floorOnly = OnlyIn(floor.run.sharedObjects, logger.run.sharedObjects);
    PrintWrapped("shared objects only the logger maps (" + std::to_string(loggerOnly.size()) + "):", loggerOnly);
    PrintWrapped("shared objects only the floor maps (" + std::to_string(floorOnly.size()) + "):", floorOnly);
}

// A row of the table without a window: zek640-log, the C loop, the pyserial loop, zek640-log's ratio to the C loop.
void HeadlessRow(const char *what, double zekLog, double termiosLoop, double pyserialLoop, const char *unit,
                 int decimals) {
    std::printf("  %-*s %9.*f %-4s %9.*f %-4s %9.*f %-4s %7.2f", kFigureColumn, what, decimals, zekLog, unit, decimals,
                termiosLoop, unit, decimals, pyserialLoop, unit, Ratio(zekLog, termiosLoop));
}

// The goal column: "<= limit unit", marked when the figure is above it.
void GoalText(double limit, int decimals, const char *unit, bool within) {
    std::printf("  <= %.*f%s%s\n", decimals, limit, unit, within ? "" : "  << ABOVE");
}

std::vector<std::string> QtLibraries(const std::set<std::string> &objects) {
    std::vector<std::string> qt;
    std::copy_if(objects.begin(), objects.end(), std::back_inserter(qt),
                 [](const std::string &name) { return name.compare(0, 5, "libQt") == 0; });
    return qt;
}

// At most 3.5 MiB and twice the C loop's CPU time, no Qt library mapped, and as many records as the C loop.
constexpr double kHeadlessPeakMiB = 3.5;
constexpr double kHeadlessCpuToFloor = 2.0;

} // namespace

void PrintTitle() {
    std::printf("ZEK640 Logger benchmarks on %s, %ld cores\n", CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
}

// The goals: start-up and memory within a tenth of the floor's, CPU within a quarter, context switches within
// half as many again, and no more than four threads.
void PrintUnderXvfb(double loggerStartMs, double floorStartMs, int starts, const WindowRun &logger,
                    const WindowRun &floor, const WindowRun &loggerIdle, const WindowRun &floorIdle) {
    std::printf("\n  %-*s %14s %14s %7s  %s\n", kFigureColumn, "Under Xvfb, 1 frame/s from the simulator", "logger",
                "floor", "ratio", "goal");
    GoalRow(("start-up to window mapped, median of " + std::to_string(starts)).c_str(), loggerStartMs, floorStartMs,
            "ms", 1, {1.10, true});
    std::printf("  acquiring over %d s, both logging (%ld and %ld records)\n", logger.seconds, logger.run.records,
                floor.run.records);
    GoalRow("  CPU time, every thread (schedstat)", logger.run.figures.cpuSeconds, floor.run.figures.cpuSeconds, "s", 2,
            {1.25, true});
    GoalRow("  resident memory, peak", MiB(logger.run.figures.rssPeakKiB), MiB(floor.run.figures.rssPeakKiB), "MiB", 1,
            {1.10, true});
    GoalRow("  resident memory, at the end", MiB(logger.run.figures.rssEndKiB), MiB(floor.run.figures.rssEndKiB), "MiB",
            1, kNoGoal);
    GoalRow("  threads, most at once", logger.mostThreads, floor.mostThreads, "", 0, {4, false});
    GoalRow("  context switches per second", logger.switchesPerSecond, floor.switchesPerSecond, "", 1, {1.5, true});
    std::printf("  idle over %d s, the window shown and nothing started\n", loggerIdle.seconds);
    GoalRow("  context switches per second", loggerIdle.switchesPerSecond, floorIdle.switchesPerSecond, "", 1,
            {1.5, true});
    PrintTheExtras(logger, floor);
    std::fflush(stdout);
}

void PrintWithoutWindow(int seconds, const LoggerRun &zekLog, const LoggerRun &termiosLoop,
                        const LoggerRun &pyserialLoop) {
    const double perMinute = 60.0 / seconds;
    const std::string title = "Without a window, 1 frame/s over " + std::to_string(seconds) + " s";
    std::printf("\n  %-*s %14s %14s %14s %7s  %s\n", kFigureColumn, title.c_str(), "zek640-log", "C loop",
                "pyserial loop", "ratio", "goal");
    // A record either side is the timing of the runs' ends; cheaper with records missing would be no gain.
    const bool asManyRecords = zekLog.records + 1 >= termiosLoop.records;
    std::printf("  %-*s %9ld %-4s %9ld %-4s %9ld %-4s %7s  as many%s\n", kFigureColumn, "records written",
                zekLog.records, "", termiosLoop.records, "", pyserialLoop.records, "", "",
                asManyRecords ? "" : "  << RECORDS MISSING");
    const double cpu = zekLog.figures.cpuSeconds * perMinute, floorCpu = termiosLoop.figures.cpuSeconds * perMinute;
    HeadlessRow("CPU time per minute", cpu, floorCpu, pyserialLoop.figures.cpuSeconds * perMinute, "s", 3);
    GoalText(kHeadlessCpuToFloor, 2, "", HasRatio(floorCpu) && Ratio(cpu, floorCpu) <= kHeadlessCpuToFloor);
    const double peak = MiB(zekLog.figures.rssPeakKiB);
    HeadlessRow("resident memory, peak", peak, MiB(termiosLoop.figures.rssPeakKiB),
                MiB(pyserialLoop.figures.rssPeakKiB), "MiB", 1);
    GoalText(kHeadlessPeakMiB, 1, " MiB", peak <= kHeadlessPeakMiB);
    const std::vector<std::string> qt = QtLibraries(zekLog.sharedObjects);
    std::printf("  %-*s %9zu %-4s %9s %-4s %9s %-4s %7s  none%s\n", kFigureColumn, "Qt libraries zek640-log maps",
                qt.size(), "", "", "", "", "", "", qt.empty() ? "" : "  << ABOVE");
    if (!qt.empty())
        PrintWrapped("  ", qt);
    const std::vector<std::string> beyond = OnlyIn(zekLog.sharedObjects, termiosLoop.sharedObjects);
    PrintWrapped("shared objects zek640-log maps beyond the C loop's (" + std::to_string(beyond.size()) + "):", beyond);
    std::printf("  ratio: zek640-log to the C loop\n");
    std::fflush(stdout);
}

namespace {

// The goals: publishing's added CPU (with --mqtt, less without) within 1.2 times the bare publisher's CPU for
// the same messages, and at most 2.5 MiB more memory; the medians of the runs are held to them.
constexpr double kPublishingCpuToBare = 1.2;
constexpr double kPublishingAddedMiB = 2.5;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double AddedCpu(const PublishingRun &run) { return run.publishing.figures.cpuSeconds - run.plain.figures.cpuSeconds; }

double AddedMiB(const PublishingRun &run) {
    return MiB(run.publishing.figures.rssPeakKiB) - MiB(run.plain.figures.rssPeakKiB);
}

double CpuToBare(const PublishingRun &run) {
    const double bare = run.bare.figures.cpuSeconds;
    return HasRatio(bare) ? AddedCpu(run) / bare : 0.0;
}

void PrintPublishingRun(int number, const PublishingRun &run) {
    const std::string name = "run " + std::to_string(number) + ": ";
    std::printf("  %-*s %9ld %-4s %9ld %-4s %9s %-4s %9ld\n", kFigureColumn,
                (name + "records (bare: acknowledged)").c_str(), run.plain.records, "", run.publishing.records, "", "",
                "", run.bare.records);
    std::printf("  %-*s %9.3f %-4s %9.3f %-4s %+9.3f %-4s %9.3f %-4s %6.2f  <= %.2f%s\n", kFigureColumn,
                (name + "CPU time").c_str(), run.plain.figures.cpuSeconds, "s", run.publishing.figures.cpuSeconds, "s",
                AddedCpu(run), "s", run.bare.figures.cpuSeconds, "s", CpuToBare(run), kPublishingCpuToBare,
                CpuToBare(run) <= kPublishingCpuToBare ? "" : "  << ABOVE");
    std::printf("  %-*s %9.1f %-4s %9.1f %-4s %+9.1f %-4s %9.1f %-4s %6s  <= +%.1f MiB%s\n", kFigureColumn,
                (name + "resident memory, peak").c_str(), MiB(run.plain.figures.rssPeakKiB), "MiB",
                MiB(run.publishing.figures.rssPeakKiB), "MiB", AddedMiB(run), "MiB", MiB(run.bare.figures.rssPeakKiB),
                "MiB", "", kPublishingAddedMiB, AddedMiB(run) <= kPublishingAddedMiB ? "" : "  << ABOVE");
}

} // namespace

void PrintPublishing(int seconds, int framesPerSecond, const std::vector<PublishingRun> &runs) {
    const std::string title =
        "Publishing, " + std::to_string(framesPerSecond) + " frames/s over " + std::to_string(seconds) + " s";
    std::printf("\n  %-*s %14s %14s %14s %14s %6s  %s\n", kFigureColumn, title.c_str(), "without", "--mqtt", "added",
                "bare", "ratio", "goal");
    std::vector<double> ratios, added;
    std::string oneByOne;
    for (size_t i = 0; i < runs.size(); ++i) {
        PrintPublishingRun(static_cast<int>(i + 1), runs[i]);
        ratios.push_back(CpuToBare(runs[i]));
        added.push_back(AddedMiB(runs[i]));
        char figure[32];
        std::snprintf(figure, sizeof figure, "%s%.3f", i ? ", " : "", runs[i].bareOneByOne.figures.cpuSeconds);
        oneByOne += figure;
    }
    const double ratio = Median(ratios), addedMiB = Median(added);
    std::printf("  %-*s %14s %14s %+9.1f %-4s %14s %6.2f  <= %.2f and +%.1f MiB%s\n", kFigureColumn,
                "median of the runs", "", "", addedMiB, "MiB", "", ratio, kPublishingCpuToBare, kPublishingAddedMiB,
                ratio <= kPublishingCpuToBare && addedMiB <= kPublishingAddedMiB ? "" : "  << ABOVE");
    std::printf("  added: --mqtt less without; ratio: added CPU to the bare publisher's (peers/bare_publisher.c:\n"
                "  the same messages at QoS 1 on libmosquitto's own loop, handed over as many at once as\n"
                "  zek640-log's half-second poll brings); the bare publisher handing each over as it comes: %s s\n",
                oneByOne.c_str());
    std::fflush(stdout);
}

bool PrintEndurance(Figures e) {
    const double growthKiB = e["rss_end_kib"] - e["rss_chart_full_kib"];
    const bool complete = e["good_records"] == e["ticks"] && e["log_bytes"] == e["expected_log_bytes"];
    std::printf("\n  Endurance: %.0f ticks (%.1f h of half-second polls), a frame before each, offscreen\n", e["ticks"],
                e["ticks"] / 7200.0);
    std::printf("  %-44s %.0f of %.0f%s\n", "records in the log, in order and exact", e["good_records"], e["ticks"],
                complete ? "" : "  << RECORDS MISSING");
    std::printf("  %-44s %.0f of %.0f expected\n", "log bytes", e["log_bytes"], e["expected_log_bytes"]);
    std::printf("  %-44s %.1f / %.1f / %.1f MiB\n", "resident memory after Start / 10 min / end",
                MiB(e["rss_after_start_kib"]), MiB(e["rss_chart_full_kib"]), MiB(e["rss_end_kib"]));
    std::printf("  %-44s %+.0f KiB (limit 1024 KiB) %s\n", "growth from 10 min to the end", growthKiB,
                growthKiB < 1024 ? "flat" : "<< GROWS");
    std::printf("  %-44s %.0f\n", "records per second sustained", e["records_per_second"]);
    std::printf("  %-44s %.0f us + %.0f us\n", "time per tick: callback + repaint", e["tick_us"], e["repaint_us"]);
    std::fflush(stdout);
    return complete && growthKiB < 1024;
}

void PrintPerTick(const TickInstructions &per, int measured) {
    std::printf("\n  Per tick with the chart full (callgrind, mean of %d ticks)\n", measured);
    std::printf("  %-44s %.2f M instructions\n", "callback: read, show, plot, log", per.tick / 1e6);
    std::printf("  %-44s %.2f M instructions\n", "repaint of the window", per.repaint / 1e6);
}

// The goals: a repaint within 8 ms at the median and 16 ms at the 99th percentile, four points a pixel column.
// The times are printed against their goals and never judged: a loaded machine makes them longer. The run is
// judged by what was drawn: every record of the month, every step taken, at most four points a column.
bool PrintDrawing(Figures d) {
    std::printf("\n  Drawing: %.0f records (30 days at 2 a second, %.0f MiB of history) at %.0f px, %.0f steps\n",
                d["records"], d["history_mib"], d["width"], d["steps"]);
    std::printf("  (zoom by 2x, pan by half a view, a resize, from the whole month down to %.0f s), offscreen\n",
                d["smallest_span_seconds"]);
    const bool complete = d["records"] == d["expected_records"] && d["steps"] == d["expected_steps"];
    const bool points = d["max_points_per_column"] <= 4;
    if (!complete)
        std::printf("  %.0f of %.0f records, %.0f of %.0f steps  << INCOMPLETE\n", d["records"], d["expected_records"],
                    d["steps"], d["expected_steps"]);
    std::printf("  %-44s %.2f ms", "a step's repaint, median", d["median_ms"]);
    GoalText(8, 0, " ms", d["median_ms"] <= 8);
    std::printf("  %-44s %.2f ms", "a step's repaint, 99th percentile", d["p99_ms"]);
    GoalText(16, 0, " ms", d["p99_ms"] <= 16);
    std::printf("  %-44s %.0f", "most points handed to a pixel column", d["max_points_per_column"]);
    GoalText(4, 0, "", points);
    std::fflush(stdout);
    return complete && points;
}
