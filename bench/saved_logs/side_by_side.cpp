#include "side_by_side.h"

#include "bench_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// One program run to its end through measured_run: its wall time, its peak resident memory from wait4's
// rusage (the process's whole life, through the execs of taskset and env), what it wrote on stdout.
struct Run {
    bool whole = false;
    double seconds = 0;
    double peakMiB = 0;
    std::string output; // unless sent to /dev/null
};

std::string gLauncher;
std::string gFigures;

Run Run_Program(std::vector<std::string> arguments, bool outputToNull = false) {
    Run run;
    int ends[2];
    if (pipe(ends) != 0)
        return run;
    arguments.insert(arguments.begin(), {gLauncher, gFigures});
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::remove(gFigures.c_str());
    const pid_t child = fork();
    if (child == 0) {
        const int out = outputToNull ? open("/dev/null", O_WRONLY) : ends[1];
        dup2(out, STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    int exitStatus = -1;
    long peakKiB = 0;
    std::FILE *figures = std::fopen(gFigures.c_str(), "r");
    const bool read = figures && std::fscanf(figures, "%d %ld %lf", &exitStatus, &peakKiB, &run.seconds) == 3;
    if (figures)
        std::fclose(figures);
    run.peakMiB = static_cast<double>(peakKiB) / 1024;
    run.whole = read && exitStatus == 0;
    return run;
}

// taskset -c 0,1 fails where the machine (or the cgroup it runs in) does not give this process both.
bool Cores_Zero_And_One_Ours() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    return sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_ISSET(0, &cores) && CPU_ISSET(1, &cores);
}

const bool gPinnable = Cores_Zero_And_One_Ours();

std::vector<std::string> Pinned(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"taskset", "-c", "0,1"});
    return arguments;
}

// zek640_logger --plot as cron runs it: no display.
std::vector<std::string> Plot(const std::string &logger, const std::string &log, const std::string &output) {
    std::vector<std::string> arguments = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    arguments.insert(arguments.end(), {logger, "--plot", log, "--output", output, "--size", "1920x1080"});
    return arguments;
}

bool Written(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

long long Records(int days) { return static_cast<long long>(days) * 86400 * kGeneratedPerSecond; }

// A picture run is whole when the program ended well and the picture is there; it is removed for the next.
Run Picture_Run(const std::vector<std::string> &arguments, const std::string &picture) {
    std::remove(picture.c_str());
    Run run = Run_Program(arguments);
    run.whole = run.whole && Written(picture);
    return run;
}

// The window opened alone in a process of its own (the bench's --open-window), which prints the seconds
// from the window's making to the whole run drawn with its statistics, and the records it holds: its wall
// time is that, not the process's start.
Run Window_Run(const std::vector<std::string> &arguments, int days) {
    Run run = Run_Program(arguments);
    double seconds = 0;
    long long records = 0;
    run.whole =
        run.whole && std::sscanf(run.output.c_str(), "%lf %lld", &seconds, &records) == 2 && records == Records(days);
    run.seconds = seconds;
    return run;
}

// The C parse counts the records it parsed: all of the log's, or the log is not what was measured.
Run C_Parse_Run(const std::vector<std::string> &arguments, int days) {
    Run run = Run_Program(arguments);
    long long records = 0;
    run.whole = run.whole && std::sscanf(run.output.c_str(), "%lld", &records) == 1 && records == Records(days);
    return run;
}

// gnuplot's time series of the CSV export's time and celsius, as a user would first write it, on its png
// terminal (libgd): pngcairo strokes the day's zigzag antialiased, two minutes for a day.
Run Gnuplot_Run(const std::string &csv, const std::string &picture, const std::string &script) {
    std::ofstream text(script, std::ios::trunc);
    text << "set terminal png size 1920,1080\n"
            "set output '"
         << picture
         << "'\n"
            "set datafile separator ','\n"
            "set xdata time\n"
            "set timefmt '%Y-%m-%dT%H:%M:%S'\n"
            "set format x '%Y-%m-%d'\n"
            "plot '"
         << csv << "' using 1:2 skip 1 with lines notitle\n";
    text.close();
    return Picture_Run({"gnuplot", script}, picture);
}

struct LogRuns {
    SavedLog log;
    Run plot, window, plotPinned, windowPinned, csvExport, gnuplot, cParse, cParsePinned, cat;
    double windowOverDayMiB = 0;
};

LogRuns Measure(const SideBySidePrograms &programs, const SavedLog &log, const Run &dayWindow) {
    LogRuns runs{log, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};
    const std::string base = programs.scratch + "/" + std::to_string(log.days) + "d";
    const std::vector<std::string> cParse = {programs.cParse, log.path};
    const std::vector<std::string> window = {programs.self, "--open-window", log.path};
    Run_Program({"cat", log.path}, true); // the page cache warm for all that follows
    runs.cat = Run_Program({"cat", log.path}, true);
    runs.cParse = C_Parse_Run(cParse, log.days);
    runs.plot = Picture_Run(Plot(programs.logger, log.path, base + ".png"), base + ".png");
    runs.window = Window_Run(window, log.days);
    if (gPinnable) {
        runs.cParsePinned = C_Parse_Run(Pinned(cParse), log.days);
        runs.plotPinned = Picture_Run(Pinned(Plot(programs.logger, log.path, base + ".png")), base + ".png");
        runs.windowPinned = Window_Run(Pinned(window), log.days);
    }
    runs.windowOverDayMiB = runs.window.peakMiB - dayWindow.peakMiB;
    // The CSV is made once, by the product's own export, and read by gnuplot while it is warm.
    const std::string csv = base + ".csv";
    std::vector<std::string> exportCsv = Plot(programs.logger, log.path, csv);
    exportCsv.resize(exportCsv.size() - 2); // no --size for records
    runs.csvExport = Picture_Run(exportCsv, csv);
    if (runs.csvExport.whole)
        runs.gnuplot = Gnuplot_Run(csv, base + "-gnuplot.png", base + ".gnuplot");
    std::remove(csv.c_str());
    return runs;
}

// A row's goal for a log of so many days, and whether a figure meets it; no goal for other lengths.
struct Goal {
    const char *text = "";
    bool met = true;
};

enum RowKind { ROW_PRODUCT, ROW_PRODUCT_PINNED, ROW_PEER };

Goal Time_Goal(RowKind kind, int days, double seconds, double ratio) {
    if (kind == ROW_PRODUCT && days == 30)
        return {"<= 0.25 s", seconds <= 0.25};
    if (kind == ROW_PRODUCT && days == 365)
        return {"<= 0.5x", ratio <= 0.5};
    if (kind == ROW_PRODUCT_PINNED && days == 365)
        return {"<= 1.0x", ratio <= 1.0};
    return {};
}

Goal Memory_Goal(int days, double overDayMiB) {
    if (days == 30)
        return {"<= 25 MiB", overDayMiB <= 25};
    if (days == 365)
        return {"<= 100 MiB", overDayMiB <= 100};
    return {};
}

constexpr const char *kLabelFormat = "  %-38s";

void Cell(const Run &run, double floorSeconds, RowKind kind, int days) {
    if (!run.whole) {
        std::printf(" %-48s", "  (did not end whole)");
        return;
    }
    const double ratio = floorSeconds > 0 ? run.seconds / floorSeconds : 0;
    const Goal goal = Time_Goal(kind, days, run.seconds, ratio);
    std::printf(" %7.3f s %6.0f MiB %6.2fx %-10s %-8s", run.seconds, run.peakMiB, ratio, goal.text,
                goal.met ? "" : "<< ABOVE");
}

void Time_Row(const std::vector<LogRuns> &all, const char *label, Run LogRuns::*member, RowKind kind) {
    const bool pinned = kind == ROW_PRODUCT_PINNED || member == &LogRuns::cParsePinned;
    if (pinned && !gPinnable)
        return;
    std::printf(kLabelFormat, label);
    for (const LogRuns &runs : all) {
        const Run &floor = pinned ? runs.cParsePinned : runs.cParse;
        Cell(runs.*member, floor.whole ? floor.seconds : 0, kind, runs.log.days);
    }
    std::printf("\n");
}

void Memory_Row(const std::vector<LogRuns> &all, const Run &dayWindow) {
    std::printf(kLabelFormat, "window's peak RSS over a one-day log's");
    for (const LogRuns &runs : all) {
        if (!runs.window.whole || !dayWindow.whole) {
            std::printf(" %-48s", "  (did not end whole)");
            continue;
        }
        const Goal goal = Memory_Goal(runs.log.days, runs.windowOverDayMiB);
        std::printf(" %9s %+6.0f MiB %7s %-10s %-8s", "", runs.windowOverDayMiB, "", goal.text,
                    goal.met ? "" : "<< ABOVE");
    }
    std::printf("\n");
}

bool Whole(const LogRuns &runs) {
    const bool pinnedWhole =
        !gPinnable || (runs.plotPinned.whole && runs.windowPinned.whole && runs.cParsePinned.whole);
    return runs.plot.whole && runs.window.whole && pinnedWhole && runs.csvExport.whole && runs.cParse.whole &&
           runs.cat.whole;
}

} // namespace

bool Print_Side_By_Side(const SideBySidePrograms &programs, const std::string &dayLog,
                        const std::vector<SavedLog> &logs) {
    gLauncher = programs.launcher;
    gFigures = programs.scratch + "/figures.txt";
    const Run dayWindow = Window_Run({programs.self, "--open-window", dayLog}, 1);
    std::vector<LogRuns> all;
    for (const SavedLog &log : logs)
        all.push_back(Measure(programs, log, dayWindow));

    std::printf("Side by side, 2 records a second, classic format, warm page cache; ratio to the one-thread C parse "
                "of the same file (pinned rows: to it pinned too):\n");
    std::printf(kLabelFormat, "");
    for (const LogRuns &runs : all)
        std::printf(
            " %-48s",
            (std::to_string(runs.log.days) + " days, " + std::to_string(Records(runs.log.days)) + " records").c_str());
    std::printf("\n");
    Time_Row(all, "zek640_logger --plot PNG 1920x1080", &LogRuns::plot, ROW_PRODUCT);
    Time_Row(all, "window, drawn with statistics", &LogRuns::window, ROW_PRODUCT);
    Time_Row(all, "--plot PNG, taskset -c 0,1", &LogRuns::plotPinned, ROW_PRODUCT_PINNED);
    Time_Row(all, "window, taskset -c 0,1", &LogRuns::windowPinned, ROW_PRODUCT_PINNED);
    Memory_Row(all, dayWindow);
    Time_Row(all, "--plot CSV export, for gnuplot", &LogRuns::csvExport, ROW_PEER);
    Time_Row(all, "gnuplot on the product's CSV export", &LogRuns::gnuplot, ROW_PEER);
    Time_Row(all, "C parse of the values, 1 thread", &LogRuns::cParse, ROW_PEER);
    Time_Row(all, "C parse, taskset -c 0,1", &LogRuns::cParsePinned, ROW_PEER);
    Time_Row(all, "cat to /dev/null", &LogRuns::cat, ROW_PEER);
    if (!gPinnable)
        std::printf("  (no runs pinned with taskset -c 0,1: cores 0 and 1 are not both this process's)\n");
    std::printf("  (window: from its making to the whole run drawn with its statistics, in a process of its own, "
                "%.0f MiB at its peak with a one-day log)\n",
                dayWindow.peakMiB);
    bool whole = dayWindow.whole;
    for (const LogRuns &runs : all)
        whole = whole && Whole(runs);
    return whole;
}
