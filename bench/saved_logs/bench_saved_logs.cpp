// A saved log in the window and on the command line against the goals, on a generated 30-day log at
// two records a second (5,184,000 records in the classic format, C locale dates):
//  - opening it in its window up to the whole run drawn with its statistics, and the longest time the
//    window's thread did not answer meanwhile (a 5 ms timer that counts how late it comes); the
//    threads before, while and after it loads;
//  - the whole 30-day view saved as a PNG of 1920x1080;
//  - zek640_logger --plot end to end, as cron runs it: CSV of one day and of all 30 days, and the
//    month's PNG.
// Usage: bench_saved_logs [--days N] [--locale NAME] (30 days unless told; CI makes a short run; the
// dates as the C locale writes them unless a locale such as de_DE.UTF-8 is named, read on this machine).
#include "bench_support.h"
#include "platform/ui/chart_export.h"
#include "platform/ui/log_window.h"
#include "platform/ui/run_chart.h"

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

} // namespace

int main(int argc, char *argv[]) {
    int days = 30;
    const char *locale = "C";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--days") == 0)
            days = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--locale") == 0)
            locale = argv[i + 1];
    if (!std::setlocale(LC_TIME, locale)) {
        std::fprintf(stderr, "bench_saved_logs: no locale %s\n", locale);
        return 1;
    }
    const std::string folder = MakeTempFolder();
    const std::string log = folder + "/temp_log.txt";
    const bool written = !folder.empty() && WriteGeneratedLog(log, days);
    std::setlocale(LC_TIME, "C");
    if (!written) {
        std::fprintf(stderr, "bench_saved_logs: no log could be written under /tmp\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("A saved log of %d days at %d records a second (%lld records), classic format, %s dates:\n", days,
                kPerSecond, static_cast<long long>(days) * 86400 * kPerSecond, locale);
    // The program is up when a log is opened: its first window has been shown and painted (fonts,
    // styles) before. A small log's window stands for it.
    const std::string small = folder + "/small.txt";
    if (!WriteGeneratedLog(small, 1))
        return 1;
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
    std::system(("rm -rf " + folder).c_str());
    return 0;
}
