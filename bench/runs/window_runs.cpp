#include "runs/runs.h"

#include "bench_support.h"
#include "runs/children.h"
#include "runs/services.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

// What one thread has used so far: CPU time (the first figure of its schedstat, in nanoseconds) and context
// switches, voluntary and not.
struct ThreadTotals {
    long long cpuNs = 0;
    long long switches = 0;
};

std::string TaskFolder(pid_t pid) { return "/proc/" + std::to_string(pid) + "/task/"; }

std::vector<std::string> ThreadIds(pid_t pid) {
    std::vector<std::string> ids;
    DIR *tasks = opendir(TaskFolder(pid).c_str());
    if (!tasks)
        return ids;
    while (const dirent *entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ids.push_back(entry->d_name);
    closedir(tasks);
    return ids;
}

// False when the thread has ended meanwhile.
bool ReadThreadTotals(pid_t pid, const std::string &thread, ThreadTotals *totals) {
    std::ifstream schedstat(TaskFolder(pid) + thread + "/schedstat");
    if (!(schedstat >> totals->cpuNs))
        return false;
    const std::string task = std::to_string(pid) + "/task/" + thread;
    const long voluntary = StatusField(task, "voluntary_ctxt_switches:");
    const long forced = StatusField(task, "nonvoluntary_ctxt_switches:");
    if (voluntary < 0 || forced < 0)
        return false;
    totals->switches = voluntary + forced;
    return true;
}

std::string ThreadName(pid_t pid, const std::string &thread) {
    std::ifstream comm(TaskFolder(pid) + thread + "/comm");
    std::string name;
    std::getline(comm, name);
    return thread == std::to_string(pid) ? "main" : name;
}

// Watches a process's threads over a stretch of time. Each thread counts from its totals when first seen (zero
// for one born meanwhile) to its totals when last seen, so that a thread that ends inside the stretch keeps what
// it did there; the process's own schedstat and status would count its main thread alone.
class ThreadWatch {
  public:
    explicit ThreadWatch(pid_t pid) : pid_(pid) { Sample(true); }

    void Sample(bool atStart = false) {
        ThreadNames names;
        for (const std::string &thread : ThreadIds(pid_)) {
            ThreadTotals totals;
            if (!ReadThreadTotals(pid_, thread, &totals))
                continue;
            auto [seen, isNew] = seen_.try_emplace(thread);
            if (isNew && atStart)
                seen->second.first = totals;
            seen->second.last = totals;
            ++names[ThreadName(pid_, thread)];
        }
        const int count = Count(names);
        if (count > mostThreads_) {
            mostThreads_ = count;
            namesAtMost_ = names;
        }
    }

    double CpuSeconds() const { return static_cast<double>(Sum(&ThreadTotals::cpuNs)) / 1e9; }
    long long Switches() const { return Sum(&ThreadTotals::switches); }
    int MostThreads() const { return mostThreads_; }
    const ThreadNames &NamesAtMost() const { return namesAtMost_; }

  private:
    struct Seen {
        ThreadTotals first, last;
    };

    static int Count(const ThreadNames &names) {
        int count = 0;
        for (const auto &[name, threads] : names)
            count += threads;
        return count;
    }

    long long Sum(long long ThreadTotals::*figure) const {
        long long sum = 0;
        for (const auto &[thread, seen] : seen_)
            sum += seen.last.*figure - seen.first.*figure;
        return sum;
    }

    pid_t pid_;
    std::map<std::string, Seen> seen_;
    int mostThreads_ = 0;
    ThreadNames namesAtMost_;
};

// Start-up leaves work behind (the first layouts and paints, fonts); a second is enough for it to pass.
constexpr int kSettleSeconds = 1;
// A program that waits wakes on its timers alone, which is steady within seconds.
constexpr int kLongestIdleSeconds = 20;
// Often enough that a thread that ends within the stretch measured loses little of its count.
constexpr auto kSampleInterval = std::chrono::milliseconds(100);

// The program's threads, memory and libraries over `seconds` from a second after `runningFrom` is reported.
WindowRun WatchWindow(Child &child, const char *runningFrom, int seconds) {
    NextReportedTime(child.reports, "exposed");
    if (std::strcmp(runningFrom, "exposed") != 0)
        NextReportedTime(child.reports, runningFrom);
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    ThreadWatch watch(child.pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kSampleInterval);
        watch.Sample();
    }
    WindowRun window;
    window.seconds = seconds;
    window.run.figures.cpuSeconds = watch.CpuSeconds();
    window.run.figures.rssPeakKiB = StatusKiB(std::to_string(child.pid), "VmHWM:");
    window.run.figures.rssEndKiB = StatusKiB(std::to_string(child.pid), "VmRSS:");
    window.mostThreads = watch.MostThreads();
    window.switchesPerSecond = static_cast<double>(watch.Switches()) / seconds;
    window.threadNames = watch.NamesAtMost();
    window.run.sharedObjects = SharedObjects(child.pid);
    Finish(child, SIGTERM);
    return window;
}

const char kProbeReports[] = "ZEK_PROBE_FD=3";
const char kOnX[] = "QT_QPA_PLATFORM=xcb";

int IdleSeconds(int seconds) { return std::min(seconds, kLongestIdleSeconds); }

} // namespace

double StartUpMs(const std::string &program) {
    const long long started = MonotonicNanoseconds();
    Child child = Spawn({program}, {"ZEK_PROBE_FD=3", "ZEK_PROBE_EXIT=1", "QT_QPA_PLATFORM=xcb"}, "", 3);
    const long long exposed = NextReportedTime(child.reports, "exposed");
    if (Finish(child) != 0)
        Fail(program + " failed to start");
    return static_cast<double>(exposed - started) / 1e6;
}

WindowRun LoggerAcquiring(int seconds) {
    SimulatedSensor sensor = StartSensor(seconds);
    const std::string folder = TempFolder();
    Child logger = Spawn({LOGGER_PROBE_PATH, "--com1=" + sensor.device},
                         {kProbeReports, "ZEK_PROBE_PRESS=BTN_START", kOnX}, folder, 3);
    WindowRun window = WatchWindow(logger, "pressed", seconds);
    Finish(sensor.simulator, SIGTERM);
    const std::string log = folder + "/temp_log.txt";
    window.run.records = std::max(0L, CountLines(log) - kLogHeaderLines);
    std::remove(log.c_str());
    rmdir(folder.c_str());
    return window;
}

WindowRun FloorAcquiring(int seconds) {
    SimulatedSensor sensor = StartSensor(seconds);
    const std::string folder = TempFolder();
    const std::string log = folder + "/floor_log.txt";
    Child floor = Spawn({FLOOR_PATH, "--device", sensor.device, "--log", log}, {kProbeReports, kOnX}, "", 3);
    WindowRun window = WatchWindow(floor, "exposed", seconds);
    Finish(sensor.simulator, SIGTERM);
    window.run.records = CountLines(log);
    std::remove(log.c_str());
    rmdir(folder.c_str());
    return window;
}

WindowRun LoggerIdle(int seconds) {
    const std::string folder = TempFolder();
    Child logger = Spawn({LOGGER_PROBE_PATH}, {kProbeReports, kOnX}, folder, 3);
    WindowRun window = WatchWindow(logger, "exposed", IdleSeconds(seconds));
    rmdir(folder.c_str());
    return window;
}

WindowRun FloorIdle(int seconds) {
    Child floor = Spawn({FLOOR_PATH}, {kProbeReports, kOnX}, "", 3);
    return WatchWindow(floor, "exposed", IdleSeconds(seconds));
}
