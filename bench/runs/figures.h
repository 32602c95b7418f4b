// What the runs measure and the report prints.
#pragma once

#include <map>
#include <set>
#include <string>

struct ProcessFigures {
    double cpuSeconds = 0;
    long rssPeakKiB = 0;
    long rssEndKiB = 0;
};

// A program that logs the sensor, measured while it runs.
struct LoggerRun {
    ProcessFigures figures;
    long records = 0;
    std::set<std::string> sharedObjects; // mapped at the end of the stretch measured, by file name
};

// Publishing's cost, one run: zek640-log without and with --mqtt, and the bare publisher at the same rate,
// handing its readings over in the logger's rhythm (as many at once as a poll brings) and each as it comes.
struct PublishingRun {
    LoggerRun plain;
    LoggerRun publishing;
    LoggerRun bare;
    LoggerRun bareOneByOne;
};

// The names of a process's threads, each with how many bear it.
using ThreadNames = std::map<std::string, int>;

// A program with a window under Xvfb, thread by thread.
struct WindowRun {
    LoggerRun run; // CPU time of every thread, memory, and the records logged
    int seconds = 0;
    int mostThreads = 0;
    double switchesPerSecond = 0;
    ThreadNames threadNames;
};

// The key=value figures a run of bench_ticks prints.
using Figures = std::map<std::string, double>;

struct TickInstructions {
    double tick = 0;
    double repaint = 0;
};
