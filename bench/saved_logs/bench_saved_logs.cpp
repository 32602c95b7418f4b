// A saved log in the window and on the command line against the goals, on a generated 30-day log at
// two records a second (5,184,000 records in the classic format, C locale dates), kept between runs:
//  - opening it in its window up to the whole run drawn with its statistics, and the longest time the
//    window's thread did not answer meanwhile (a 5 ms timer that counts how late it comes); the
//    threads before, while and after it loads;
//  - the whole 30-day view saved as a PNG of 1920x1080;
//  - zek640_logger --plot end to end, as cron runs it: CSV of one day and of all 30 days, and the
//    month's PNG;
//  - then that log and, with --year, a year of them side by side with the peers (side_by_side.h).
// Usage: bench_saved_logs [--days N] [--logs FOLDER] [--year] [--locale NAME] (30 days unless told; CI makes
// a short run; the generated logs are kept in FOLDER, made again when their stamp does not match, else in
// /tmp for the run; the dates as the C locale writes them unless a locale such as de_DE.UTF-8 is named: that
// month is written for the run alone, and read on this machine). bench_saved_logs --open-window LOG opens
// LOG alone, for the side-by-side runs.
#include "bench_support.h"
#include "kept_logs.h"
#include "platform/ui/chart_export.h"
#include "platform/ui/log_window.h"
#include "platform/ui/run_chart.h"
#include "side_by_side.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::time_t kStart = kGeneratedLogStart;
constexpr int kPerSecond = kGeneratedPerSecond;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Local_Option(std::time_t time) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::localtime(&time));
    return text;
}

// Wall time of one zek640_logger --plot, without a display; negative when it failed.
double Plot_Seconds(const std::string &arguments) {
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " LOGGER_PATH " --plot " + arguments;
    const double start = Now();
    const int status = std::system(command.c_str());
    const double seconds = Now() - start;
    return status == 0 ? seconds : -1;
}

void Row(const char *what, double value, const char *unit, double goal, const char *goalText) {
    std::printf("  %-52s %10.3f %-4s %s %s\n", what, value, unit, goal < 0 || value < 0 || value > goal ? "  " : "ok",
                goalText);
}

// The window of one log in a process of its own, as a user opens it: prints the seconds from its making
// to the whole run drawn with its statistics, and the records it holds.
int Open_Window_Alone(int argc, char *argv[], const char *log) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double start = Now();
    LogWindow window(QString::fromLocal8Bit(log));
    window.resize(1920, 1080);
    window.show();
    while (window.busy())
        app.processEvents(QEventLoop::AllEvents, 5);
    app.processEvents();
    std::printf("%.6f %zu\n", Now() - start, window.history().size());
    return 0;
}

const char *Option(int argc, char *argv[], const char *name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

bool Flag(int argc, char *argv[], const char *name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

// A year is made only where it leaves room: the log, the CSV export gnuplot reads and a margin.
bool Room_For_A_Year(const std::string &logs) {
    constexpr long long kCsvRecordBytes = 48;
    constexpr long long kMarginBytes = 1LL << 30;
    const long long logBytes = Is_Kept(logs, 365) ? 0 : Generated_Log_Bytes(365);
    const long long needed = logBytes + 365LL * 86400 * kGeneratedPerSecond * kCsvRecordBytes + kMarginBytes;
    const long long free = Free_Bytes(logs);
    if (free >= needed)
        return true;
    std::printf("The year is left out: it needs %.1f GB free in %s (the log, its CSV export, a margin), and %.1f GB "
                "are.\n\n",
                static_cast<double>(needed) / 1e9, logs.c_str(), static_cast<double>(free) / 1e9);
    return false;
}

// The month with its dates as `locale` writes them; "" when that locale is missing or the log cannot be written.
std::string Log_In_Locale(const std::string &folder, int days, const std::string &locale) {
    if (!std::setlocale(LC_TIME, locale.c_str())) {
        std::fprintf(stderr, "bench_saved_logs: no locale %s\n", locale.c_str());
        return "";
    }
    const std::string log = folder + "/log_in_locale.txt";
    const bool written = WriteGeneratedLog(log, days);
    std::setlocale(LC_TIME, "C");
    return written ? log : "";
}

} // namespace

int main(int argc, char *argv[]) {
    if (const char *log = Option(argc, argv, "--open-window"))
        return Open_Window_Alone(argc, argv, log);
    const char *daysOption = Option(argc, argv, "--days");
    const int days = daysOption ? std::max(1, std::atoi(daysOption)) : 30;
    const std::string folder = MakeTempFolder();
    const char *logsOption = Option(argc, argv, "--logs");
    const std::string logs = logsOption ? logsOption : folder;
    if (logsOption)
        mkdir(logsOption, 0755);
    const char *localeOption = Option(argc, argv, "--locale");
    const std::string locale = localeOption ? localeOption : "C";
    const std::string log = folder.empty() ? ""
                            : localeOption ? Log_In_Locale(folder, days, locale)
                                           : Kept_Log(logs, days);
    const std::string small = log.empty() ? "" : Kept_Log(logs, 1);
    if (small.empty()) {
        std::fprintf(stderr, "bench_saved_logs: no log could be written to %s\n", logs.c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("A saved log of %d days at %d records a second (%lld records), classic format, %s dates:\n", days,
                kPerSecond, static_cast<long long>(days) * 86400 * kPerSecond, locale.c_str());
    // The program is up when a log is opened: its first window has been shown and painted (fonts,
    // styles) before. A small log's window stands for it.
    {
        LogWindow first(QString::fromStdString(small));
        first.resize(1920, 1080);
        first.show();
        while (first.busy())
            app.processEvents(QEventLoop::AllEvents, 5);
        app.processEvents();
    }
    const long threadsBefore = StatusField("self", "Threads:");
    long threadsWhile = 0;
    double longestGapMs = 0;
    QElapsedTimer sinceTick;
    const double openStart = Now();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = static_cast<double>(sinceTick.nsecsElapsed()) / 1e6;
        longestGapMs = std::max(longestGapMs, gap);
        sinceTick.restart();
        threadsWhile = std::max(threadsWhile, StatusField("self", "Threads:"));
    });
    auto *window = new LogWindow(QString::fromStdString(log));
    window->resize(1920, 1080);
    window->show();
    sinceTick.start();
    ticker.start(5);
    while (window->busy())
        app.processEvents(QEventLoop::AllEvents, 5);
    app.processEvents(); // the whole run drawn, its statistics shown
    const double openSeconds = Now() - openStart;
    ticker.stop();
    const long threadsAfter = StatusField("self", "Threads:");
    Row("open in its window, whole run and statistics shown", openSeconds, "s", 2.0, "(goal <= 2.0 s)");
    Row("longest the window did not answer while it loaded", longestGapMs, "ms", 100, "(goal <= 100 ms, a 5 ms timer)");
    std::printf("  threads: %ld before, at most %ld while it loads, %ld after (one worker while it loads)\n",
                threadsBefore, threadsWhile, threadsAfter);
    std::printf("  (before: with a first log's window shown and closed, as in a program that is up)\n");

    window->chart()->resize(1920, 1080);
    const double pngStart = Now();
    const QString saved =
        SaveChartPicture(window->chart(), QString::fromStdString(folder + "/month.png"), PICTURE_PNG, 1920, 1080);
    Row("PNG of the whole view, 1920x1080, from the window", saved.isEmpty() ? Now() - pngStart : -1, "s", 0.5,
        "(goal <= 0.5 s)");
    delete window;

    const std::time_t dayFrom = kStart + static_cast<std::time_t>((days - 1) * 86400);
    Row("--plot CSV of one day, end to end",
        Plot_Seconds(log + " --output " + folder + "/day.csv --from " + Local_Option(dayFrom) + " --to " +
                     Local_Option(dayFrom + 86399)),
        "s", 0.5, "(goal <= 0.5 s)");
    Row("--plot CSV of the whole log, end to end", Plot_Seconds(log + " --output " + folder + "/all.csv"), "s", 3.0,
        "(goal <= 3 s)");
    Row("--plot PNG of the whole log, 1920x1080, end to end",
        Plot_Seconds(log + " --output " + folder + "/all.png --size 1920x1080"), "s", -1,
        "(no goal: reads the log too)");
    std::printf("\n");

    std::vector<SavedLog> sideBySide = {{days, log}};
    if (Flag(argc, argv, "--year") && days != 365 && Room_For_A_Year(logs)) {
        const std::string year = Kept_Log(logs, 365);
        if (!year.empty())
            sideBySide.push_back({365, year});
        else
            std::printf("The year is left out: its log could not be written to %s.\n\n", logs.c_str());
    }
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        return 1;
    const bool whole =
        Print_Side_By_Side({MEASURED_RUN_PATH, LOGGER_PATH, self, C_PARSE_PATH, folder}, small, sideBySide);
    std::system(("rm -rf " + folder).c_str());
    return whole ? 0 : 1;
}
