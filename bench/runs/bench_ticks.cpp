// Drives the logger's sampling tick as fast as the machine goes: before each tick a frame is
// written to the sensor's side of a pseudo-terminal, then the panel's timer control ticks, the
// program's own callback reads the frame, shows and plots it and logs a record, and the
// window repaints. Prints key=value lines for the bench table.
//
//   bench_ticks [--ticks N] [--measure-from M] [--warm-up-without-repaint]
//
// Ticks from M on run inside Measured_Tick and Measured_Repaint, so that callgrind can count
// them alone (--toggle-collect).
#include "bench_support.h"
#include "func.h"
#include "platform/ui/engine.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/timer_control.h"
#include "frames.h"
#include "sensor_pty.h"
#include "zek640_logger.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kPort = 3;
constexpr int kFrameLength = 7;
using Clock = std::chrono::steady_clock;

struct Options {
    long ticks = 172'800; // 24 hours of half-second polls
    long measureFrom = 0;
    bool warmUpWithoutRepaint = false;
};

Options ParseOptions(int argc, char *argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool valueFollows = i + 1 < argc;
        if (valueFollows && std::strcmp(argv[i], "--ticks") == 0)
            options.ticks = std::atol(argv[++i]);
        else if (valueFollows && std::strcmp(argv[i], "--measure-from") == 0)
            options.measureFrom = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--warm-up-without-repaint") == 0)
            options.warmUpWithoutRepaint = true;
    }
    return options;
}

[[noreturn]] void Fail(const char *why) {
    std::fprintf(stderr, "bench_ticks: %s\n", why);
    std::exit(1);
}

long ResidentKiB(const char *field = "VmRSS:") { return StatusKiB("self", field); }

double Reading(long tick) { return 10.0 + static_cast<double>(tick % 400) / 10.0; }

void FeedFrame(SensorPty &sensor, long tick) {
    if (!sensor.send(ValueFrame(Reading(tick))))
        Fail("the pseudo-terminal took no frame");
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(2);
    while (GetInQLen(kPort) < kFrameLength)
        if (Clock::now() > limit)
            Fail("the frame did not arrive at the port");
}

__attribute__((noinline)) void Measured_Tick(TimerControl *timer) { emit timer->tick(); }
__attribute__((noinline)) void Measured_Repaint() { QCoreApplication::processEvents(); }

// Every record present, numbered in order, with the reading that was sent.
long CountGoodRecords(const std::string &path, long ticks) {
    std::ifstream log(path, std::ios::binary);
    std::string line;
    std::getline(log, line); // header
    std::getline(log, line); // empty line after it
    long good = 0;
    while (std::getline(log, line)) {
        long sample = -1;
        double value = 0;
        const size_t first = line.find("; ");
        if (first == std::string::npos || std::sscanf(line.c_str() + first + 2, "%ld; %lf;", &sample, &value) != 2)
            break;
        if (sample != good || sample >= ticks || std::fabs(value - Reading(sample)) > 0.051)
            break;
        ++good;
    }
    return good;
}

long ExpectedLogBytes(long records) {
    const char header[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                          "C;\r\n\r\n";
    Get_Current_DataTime(); // the date text has one length in the C locale the bench runs in
    char record[sizeof date_time_buff + 64];
    const int recordLength = Format_Log_Record(record, sizeof record, 0.0f); // the sample number has a fixed width
    return static_cast<long>(std::strlen(header)) + records * recordLength;
}

// Loads the program's panels as main does and presses Start on the pseudo-terminal's port.
TimerControl *StartAcquisition(char *program, const SensorPty &sensor, const std::string &logPath) {
    static std::string mapping = "--com" + std::to_string(kPort) + "=" + sensor.path();
    static char *engineArgv[] = {program, mapping.data(), nullptr};
    if (!InitRTE(0, engineArgv, 0))
        Fail("no display");
    RegisterCallbacks(zek640_callbacks, zek640_callback_count);
    panelHandle = LoadPanel(0, "zek640_logger.uir", PANEL);
    panelWait = LoadPanel(0, "zek640_logger.uir", PANEL_WAIT);
    if (panelHandle <= 0 || panelWait <= 0 || DisplayPanel(panelHandle) != 0)
        Fail("the panels did not load");
    int error = 0;
    auto *timer = qobject_cast<TimerControl *>(engine::FindControl(panelHandle, TIMER_1, &error));
    if (!timer)
        Fail("no timer control");
    timer->setInterval(24 * 3600.0); // only the bench ticks
    SetCtrlVal(panelHandle, NUMERIC_COM_PORT, kPort);
    SetCtrlVal(panelHandle, STRING_FILE_NAME, logPath.c_str());
    Start();
    if (!Timer_Enabled)
        Fail("the acquisition did not start");
    QCoreApplication::processEvents();
    return timer;
}

struct RunFigures {
    long rssAfterStart = 0;
    long rssChartFull = 0;
    long rssEnd = 0;
    double seconds = 0;
    Clock::duration tickTime{};
    Clock::duration repaintTime{};
};

RunFigures RunTicks(const Options &options, SensorPty &sensor, TimerControl *timer) {
    RunFigures run;
    run.rssAfterStart = run.rssChartFull = ResidentKiB();
    const Clock::time_point began = Clock::now();
    for (long tick = 0; tick < options.ticks; ++tick) {
        FeedFrame(sensor, tick);
        const bool measured = tick >= options.measureFrom;
        const Clock::time_point t0 = Clock::now();
        if (measured)
            Measured_Tick(timer);
        else
            emit timer->tick();
        const Clock::time_point t1 = Clock::now();
        if (measured)
            Measured_Repaint();
        else if (!options.warmUpWithoutRepaint)
            QCoreApplication::processEvents();
        run.tickTime += t1 - t0;
        run.repaintTime += Clock::now() - t1;
        if (tick + 1 == 1200)
            run.rssChartFull = ResidentKiB(); // ten minutes in: the chart holds all it ever will
        if (!Timer_Enabled)
            Fail("the acquisition stopped");
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    run.rssEnd = ResidentKiB();
    return run;
}

void PrintFigures(const Options &options, const RunFigures &run, long records, const std::string &logPath) {
    const long logBytes = static_cast<long>(std::ifstream(logPath, std::ios::binary | std::ios::ate).tellg());
    const auto perTickMicros = [&](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(options.ticks);
    };
    std::printf("ticks=%ld\nrecords=%ld\ngood_records=%ld\n", options.ticks, records,
                CountGoodRecords(logPath, options.ticks));
    std::printf("log_bytes=%ld\nexpected_log_bytes=%ld\n", logBytes, ExpectedLogBytes(options.ticks));
    std::printf("rss_after_start_kib=%ld\nrss_chart_full_kib=%ld\nrss_end_kib=%ld\nrss_peak_kib=%ld\n",
                run.rssAfterStart, run.rssChartFull, run.rssEnd, ResidentKiB("VmHWM:"));
    std::printf("seconds=%.3f\nrecords_per_second=%.1f\n", run.seconds,
                static_cast<double>(options.ticks) / run.seconds);
    std::printf("tick_us=%.2f\nrepaint_us=%.2f\n", perTickMicros(run.tickTime), perTickMicros(run.repaintTime));
}

} // namespace

int main(int argc, char *argv[]) {
    const Options options = ParseOptions(argc, argv);
    SensorPty sensor;
    const std::string folder = MakeTempFolder();
    if (folder.empty())
        Fail("no temporary folder");
    const std::string logPath = folder + "/endurance_log.txt";
    TimerControl *timer = StartAcquisition(argv[0], sensor, logPath);
    const RunFigures run = RunTicks(options, sensor, timer);
    const long records = time_counter;
    Stop(); // closes the log
    PrintFigures(options, run, records, logPath);
    std::remove(logPath.c_str());
    rmdir(folder.c_str());
    DiscardPanel(panelHandle);
    DiscardPanel(panelWait);
    return 0;
}
