// Runs the logger's benchmarks and prints one table: start-up and running cost (CPU, memory, threads, context
// switches) beside a floor program (peers/floor_window: a bare main window with a label and one chart view that
// reads and logs the sensor too), both under a virtual display of our own; the logger without a window
// (zek640-log) beside its own floor, a C termios loop (peers/termios_loop.c), and a plain pyserial loop
// (peers/pyserial_loop.py); publishing to a broker against not and against a bare libmosquitto publisher
// (peers/bare_publisher.c); 24 hours of sampling ticks driven flat out; and the cost of one tick, counted by
// callgrind; a month of records drawn on the whole run's chart. The runs are in runs/, the table in report/.
//
//   zek640-bench [--runs N] [--seconds S] [--ticks T]
#include "report/report.h"
#include "runs/children.h"
#include "runs/runs.h"
#include "runs/services.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    // Start-ups measured per program, after one not counted. Making the application alone takes 17 to 37 ms
    // from one start to the next, in the logger and the floor alike (the X server, D-Bus); the median of 9
    // moved the ratio by a tenth between runs of the same programs.
    int runs = 21;
    int seconds = 60;     // of acquisition for the running cost
    long ticks = 172'800; // 24 hours of half-second polls
};

// Publishing is measured at a rate where its cost stands out of the noise (at one frame a second it does not),
// in runs of its own, at most three: as many as the start-ups when fewer are asked for, as in a short run.
constexpr int kPublishingFramesPerSecond = 10;
constexpr int kPublishingRuns = 3;
// zek640-log polls every half second and publishes what each poll brought.
constexpr int kReadingsAPoll = kPublishingFramesPerSecond / 2;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Options ParseOptions(int argc, char *argv[]) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            options.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--ticks") == 0)
            options.ticks = std::max(1201L, std::atol(argv[i + 1]));
        else
            Fail(std::string("unknown option ") + argv[i]);
    }
    return options;
}

// The floor is built only where Qt Charts and Qt SerialPort are installed; FLOOR_PATH is empty otherwise.
bool FloorBuilt() { return FLOOR_PATH[0] != '\0'; }

// The window's start-up and running cost beside its floor's, measured and printed.
void MeasureTheWindowBesideItsFloor(const Options &options) {
    StartUpMs(LOGGER_PROBE_PATH); // the first start of each fills the caches
    StartUpMs(FLOOR_PATH);
    std::vector<double> loggerStarts, floorStarts;
    for (int run = 0; run < options.runs; ++run) {
        loggerStarts.push_back(StartUpMs(LOGGER_PROBE_PATH));
        floorStarts.push_back(StartUpMs(FLOOR_PATH));
    }
    const WindowRun logger = LoggerAcquiring(options.seconds);
    const WindowRun floor = FloorAcquiring(options.seconds);
    const WindowRun loggerIdle = LoggerIdle(options.seconds);
    const WindowRun floorIdle = FloorIdle(options.seconds);
    PrintUnderXvfb(Median(loggerStarts), Median(floorStarts), options.runs, logger, floor, loggerIdle, floorIdle);
}

// zek640-log without and with --mqtt and the bare publisher, one after the other in each run, so that what
// else the machine does meanwhile weighs on all alike.
std::vector<PublishingRun> PublishingCost(const std::string &folder, const Options &options) {
    const LocalBroker broker(folder);
    const std::string url = broker.url();
    const double interval = 1.0 / kPublishingFramesPerSecond;
    std::vector<PublishingRun> runs(static_cast<size_t>(std::min(kPublishingRuns, options.runs)));
    for (PublishingRun &run : runs) {
        run.plain = HeadlessRunningCost(ZekLog, options.seconds, interval);
        run.publishing = HeadlessRunningCost(
            [&url](const std::string &device, const std::string &log) { return ZekLogToBroker(device, log, url); },
            options.seconds, interval);
        run.bare = BarePublisherCost(broker.port, options.seconds, interval, kReadingsAPoll);
        run.bareOneByOne = BarePublisherCost(broker.port, options.seconds, interval, 1);
    }
    return runs;
}

} // namespace

int main(int argc, char *argv[]) {
    const Options options = ParseOptions(argc, argv);
    EndChildrenOnSignals();
    PrintTitle();
    const std::string folder = TempFolder();
    KeepMessagesIn(folder + "/messages.txt");
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1); // a private one, as a desktop session has
    // Settings of a new user: a broker or a device remembered by whoever runs the bench would change what it measures.
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    VirtualDisplay display;

    if (FloorBuilt())
        MeasureTheWindowBesideItsFloor(options);
    else
        std::printf("\n  The window beside its floor: skipped, the floor was not built (it needs Qt 6 Charts and "
                    "SerialPort)\n");
    const LoggerRun headless = HeadlessRunningCost(ZekLog, options.seconds);
    const LoggerRun termiosLoop = HeadlessRunningCost(TermiosLoop, options.seconds);
    const LoggerRun pyserialLoop = HeadlessRunningCost(PyserialLoop, options.seconds);
    const std::vector<PublishingRun> publishing = PublishingCost(folder, options);
    PrintWithoutWindow(options.seconds, headless, termiosLoop, pyserialLoop);
    PrintPublishing(options.seconds, kPublishingFramesPerSecond, publishing);
    const bool enduring = PrintEndurance(Endurance(options.ticks));
    PrintPerTick(CallgrindPerTick(100), 100);
    const bool drawing = PrintDrawing(Drawing());
    RemoveTree(folder);
    return enduring && drawing ? 0 : 1;
}
