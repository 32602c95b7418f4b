// Runs the logger's benchmarks and prints one table: start-up and running cost (CPU, memory, threads, context
// switches) beside a floor program (bench/floor_window: a bare main window with a label and one chart view that
// reads and logs the sensor too), both under a virtual display of our own; the logger without a
// window (zek640-log) beside the window and beside a plain pyserial loop;
// 24 hours of sampling ticks driven flat out; and the cost of one tick, counted by callgrind.
//
//   zek640-bench [--runs N] [--seconds S] [--ticks T]
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    // Start-ups measured per program, after one not counted. Making the application alone takes 17 to 37 ms
    // from one start to the next, in the logger and the floor alike (the X server, D-Bus); the median of 9
    // moved the ratio by a tenth between runs of the same programs.
    int runs = 21;
    int seconds = 60;    // of acquisition for the running cost
    long ticks = 172'800; // 24 hours of half-second polls
};

// What the programs under measurement say on stderr goes to one file, kept apart from the table.
std::string g_messagesPath;
int g_messagesFd = -1;

// The children alive now (0 marks a free slot), so that none outlives the bench when it fails or is
// interrupted. The signal handlers read it, hence lock-free atomics; the bench never runs more than three
// children at once.
std::atomic<pid_t> g_liveChildren[8];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handlers read the record of children");

// The signals that end the bench: interrupted, terminated, hung up, or its stdout closed (`| head`).
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t EndingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kEndingSignals)
        sigaddset(&signals, signal);
    return signals;
}

// True once `pid` is reaped or not ours to wait for. Async-signal-safe.
bool ReapedWithin(pid_t pid, int milliseconds) {
    const timespec pause{0, 10'000'000};
    for (int waited = 0; waited < milliseconds; waited += 10) {
        const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            return true;
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Asks every live child to end, gives them a few seconds (Xvfb removes its lock file and socket), then kills
// what is left. Async-signal-safe: the signal handlers call it.
void EndChildren() {
    const int savedErrno = errno;
    for (std::atomic<pid_t> &slot : g_liveChildren)
        if (const pid_t pid = slot.load(); pid > 0)
            kill(pid, SIGTERM);
    for (std::atomic<pid_t> &slot : g_liveChildren) {
        const pid_t pid = slot.exchange(0);
        if (pid > 0 && !ReapedWithin(pid, 5'000)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    errno = savedErrno;
}

extern "C" void EndChildrenAndDie(int signal) {
    EndChildren();
    struct sigaction fallBack{};
    fallBack.sa_handler = SIG_DFL;
    sigaction(signal, &fallBack, nullptr);
    raise(signal); // still blocked here; the default action ends the bench as this handler returns
}

void EndChildrenOnSignals() {
    struct sigaction ending{};
    ending.sa_handler = EndChildrenAndDie;
    ending.sa_mask = EndingSignals(); // one clean-up at a time
    for (int signal : kEndingSignals) {
        struct sigaction previous{};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) // nohup and background jobs ignore some on purpose
            sigaction(signal, &ending, nullptr);
    }
}

int FreeChildSlot() {
    for (int slot = 0; slot < static_cast<int>(std::size(g_liveChildren)); ++slot)
        if (g_liveChildren[slot].load() == 0)
            return slot;
    return -1;
}

void Forget(pid_t pid) {
    for (std::atomic<pid_t> &slot : g_liveChildren)
        if (slot.load() == pid)
            slot.store(0);
}

[[noreturn]] void Fail(const std::string &why) {
    EndChildren();
    std::fprintf(stderr, "zek640-bench: %s\n", why.c_str());
    if (!g_messagesPath.empty())
        std::fprintf(stderr, "zek640-bench: what the programs said is in %s\n", g_messagesPath.c_str());
    std::exit(1);
}

long long MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void KeepMessagesIn(const std::string &path) {
    g_messagesPath = path;
    g_messagesFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_messagesFd < 0)
        Fail("cannot write " + path);
}

// A child process; what it writes on `reportFd` comes back through `reports`.
struct Child {
    pid_t pid = -1;
    int reports = -1;
};

// In the child: the report pipe onto `target`, the messages onto stderr. Both are first copied above every
// descriptor they go to, so that neither dup2 can overwrite the other's source, whichever descriptors the
// messages file and the pipe happened to get (with only 0-2 open, the messages file is 3, the report target).
void PlaceChildDescriptors(int reportEnd, int target) {
    const int above = std::max(target, STDERR_FILENO) + 1;
    const int report = fcntl(reportEnd, F_DUPFD_CLOEXEC, above);
    const int messages = g_messagesFd >= 0 ? fcntl(g_messagesFd, F_DUPFD_CLOEXEC, above) : -1;
    // dup2 leaves the targets open across exec; the copies above close there.
    const bool placed = report >= 0 && dup2(report, target) >= 0 &&
                        (g_messagesFd < 0 || (messages >= 0 && dup2(messages, STDERR_FILENO) >= 0));
    if (!placed) {
        std::fprintf(stderr, "zek640-bench: cannot place a child's descriptors: %s\n", std::strerror(errno));
        _exit(126);
    }
}

Child Spawn(const std::vector<std::string> &args, const std::vector<std::string> &environment,
            const std::string &folder = "", int reportFd = -1) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) // no other child inherits this one's pipe
        Fail("no pipe");
    const int slot = FreeChildSlot();
    if (slot < 0)
        Fail("more children at once than the bench keeps track of");
    // Held back until the child is on record, so that an interruption cannot slip between fork and record.
    const sigset_t ending = EndingSignals();
    sigset_t previousMask;
    sigprocmask(SIG_BLOCK, &ending, &previousMask);
    const pid_t pid = fork();
    if (pid < 0)
        Fail("cannot fork");
    if (pid == 0) {
        for (std::atomic<pid_t> &live : g_liveChildren) // the bench's children are not this one's to end
            live.store(0);
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        PlaceChildDescriptors(pipeFds[1], reportFd >= 0 ? reportFd : STDOUT_FILENO);
        for (const std::string &setting : environment)
            putenv(strdup(setting.c_str()));
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "zek640-bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    g_liveChildren[slot].store(pid);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// The next line the child reports, or "" when it ends or stays silent for the time given.
std::string ReadLine(int fd, int timeoutMs = 30'000) {
    std::string line;
    char c = 0;
    while (true) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, timeoutMs) <= 0 || read(fd, &c, 1) != 1)
            return "";
        if (c == '\n')
            return line;
        line += c;
    }
}

int Finish(Child &child, int signal = 0) {
    if (signal)
        kill(child.pid, signal);
    // Waited for but left unreaped until it is off the record, so that the record never holds a pid the
    // system could already have given to another process.
    siginfo_t ended{};
    waitid(P_PID, static_cast<id_t>(child.pid), &ended, WEXITED | WNOWAIT);
    Forget(child.pid);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.reports);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long long ReportedTime(const std::string &line, const char *what) {
    const std::string prefix = std::string(what) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        Fail(std::string("the program under measurement did not report '") + what + "'");
    return std::atoll(line.c_str() + prefix.size());
}

// A virtual display of our own, so that every figure comes from the same kind of screen.
struct VirtualDisplay {
    Child server;
    VirtualDisplay() {
        server = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, "", 3);
        const std::string number = ReadLine(server.reports, 10'000);
        if (number.empty())
            Fail("Xvfb did not start (scripts/setup installs it)");
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~VirtualDisplay() { Finish(server, SIGTERM); }
};

// A loopback port that was free a moment ago.
int FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    close(probe);
    return bound ? ntohs(address.sin_port) : 0;
}

bool AcceptsConnections(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// A mosquitto broker of the bench's own on loopback, for the cost of publishing each reading.
struct LocalBroker {
    Child server;
    int port = 0;
    explicit LocalBroker(const std::string &folder) : port(FreeLoopbackPort()) {
        const std::string configuration = folder + "/mosquitto.conf";
        std::ofstream(configuration) << (geteuid() == 0 ? "user root\n" : "") << "listener " << port
                                     << " 127.0.0.1\nallow_anonymous true\n";
        // Debian puts the broker in /usr/sbin, which a user's PATH may leave out.
        const char *program = access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
        server = Spawn({program, "-c", configuration}, {});
        for (int waited = 0; !AcceptsConnections(port); waited += 50) {
            if (waited > 10'000)
                Fail("mosquitto did not start (scripts/setup installs it)");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~LocalBroker() { Finish(server, SIGTERM); }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port) + "/bench/zek640"; }
};

std::string g_brokerUrl; // where the run with --mqtt publishes

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Process start to window mapped (its first expose, as the probe reports it), in milliseconds.
double StartUpMs(const std::string &program) {
    const long long started = MonotonicNanoseconds();
    Child child = Spawn({program}, {"ZEK_PROBE_FD=3", "ZEK_PROBE_EXIT=1", "QT_QPA_PLATFORM=xcb"}, "", 3);
    const long long exposed = ReportedTime(ReadLine(child.reports), "exposed");
    if (Finish(child) != 0)
        Fail(program + " failed to start");
    return static_cast<double>(exposed - started) / 1e6;
}

struct ProcessFigures {
    double cpuSeconds = 0;
    long rssPeakKiB = 0;
    long rssEndKiB = 0;
};

// CPU time of the whole process, every thread counted. Its CPU clock counts nanoseconds; /proc/<pid>/stat, read
// when there is no such clock, counts clock ticks (10 ms), too coarse for a logger that uses a few hundredths of a
// second a minute.
double CpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0)
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2)); // the name may hold spaces
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string TempFolder() {
    const std::string folder = MakeTempFolder();
    if (folder.empty())
        Fail("no temporary folder");
    return folder;
}

void RemoveTree(const std::string &path) {
    nftw(path.c_str(), [](const char *name, const struct stat *, int, FTW *) { return std::remove(name); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

long CountLines(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return static_cast<long>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

const long kLogHeaderLines = 2; // the log's header and the empty line after it

struct LoggerRun {
    ProcessFigures figures;
    long records = 0;
};

struct SimulatedSensor {
    Child simulator;
    std::string device;
};

// The simulator at one frame a second, for a while longer than a run of `seconds` takes.
SimulatedSensor StartSensor(int seconds) {
    SimulatedSensor sensor;
    sensor.simulator = Spawn({SIMULATOR_PATH, "--interval", "1", "--duration", std::to_string(seconds + 60)}, {});
    sensor.device = ReadLine(sensor.simulator.reports, 10'000);
    if (sensor.device.empty())
        Fail("the simulator did not start");
    return sensor;
}

// --- The window under Xvfb: the logger beside the floor, thread by thread ------------------------------------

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

// The names of a process's threads, each with how many bear it.
using ThreadNames = std::map<std::string, int>;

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

// The shared objects a process has mapped, by file name.
std::set<std::string> SharedObjects(pid_t pid) {
    std::set<std::string> objects;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            objects.insert(line.substr(slash + 1));
    }
    return objects;
}

struct WindowRun {
    LoggerRun run; // CPU time of every thread, memory, and the records logged
    int seconds = 0;
    int mostThreads = 0;
    double switchesPerSecond = 0;
    ThreadNames threadNames;
    std::set<std::string> sharedObjects;
};

// Start-up leaves work behind (the first layouts and paints, fonts); a second is enough for it to pass.
constexpr int kSettleSeconds = 1;
// A program that waits wakes on its timers alone, which is steady within seconds.
constexpr int kLongestIdleSeconds = 20;
// Often enough that a thread that ends within the stretch measured loses little of its count.
constexpr auto kSampleInterval = std::chrono::milliseconds(100);

// The program's threads, memory and libraries over `seconds` from a second after `runningFrom` is reported.
WindowRun WatchWindow(Child &child, const char *runningFrom, int seconds) {
    ReportedTime(ReadLine(child.reports), "exposed");
    if (std::strcmp(runningFrom, "exposed") != 0)
        ReportedTime(ReadLine(child.reports), runningFrom);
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
    window.sharedObjects = SharedObjects(child.pid);
    Finish(child, SIGTERM);
    return window;
}

const char kProbeReports[] = "ZEK_PROBE_FD=3";
const char kOnX[] = "QT_QPA_PLATFORM=xcb";

// The logger with the simulator at one frame a second, Start pressed as an operator would.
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

// The floor reading the same simulator and logging what it reads.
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

int IdleSeconds(int seconds) { return std::min(seconds, kLongestIdleSeconds); }

// The window shown and nothing started.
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

// --- Without a window: zek640-log beside a plain pyserial loop ------------------------------------------------

// Debian's interpreter, where python3-serial is installed; a python3 found first on the PATH (pyenv, a venv)
// would not see it.
const char kDebianPython[] = "/usr/bin/python3";

// A program that logs the sensor to a file without a window.
struct HeadlessLogger {
    std::string name;
    std::vector<std::string> args; // the device and the log file follow
    long headerLines;              // lines of the log that are not records
    std::string missing;           // what to say when it cannot even start
};

HeadlessLogger ZekLog(const std::string &device, const std::string &log) {
    return {"zek640-log", {ZEK640_LOG_PATH, "--device", device, "--log", log}, kLogHeaderLines, ""};
}

HeadlessLogger ZekLogToBroker(const std::string &device, const std::string &log) {
    return {"zek640-log --mqtt",
            {ZEK640_LOG_PATH, "--device", device, "--log", log, "--mqtt", g_brokerUrl},
            kLogHeaderLines,
            ""};
}

HeadlessLogger PyserialLoop(const std::string &device, const std::string &log) {
    return {"the pyserial loop", {kDebianPython, PYSERIAL_LOOP_PATH, device, log}, 0,
            " (scripts/setup installs python3-serial)"};
}

long RecordsIn(const std::string &log, long headerLines) { return std::max(0L, CountLines(log) - headerLines); }

// Drops what the child writes on stdout (zek640-log prints each reading there), waiting up to `milliseconds`;
// false once the child has closed it, that is, ended.
bool DropOutput(const Child &child, int milliseconds) {
    pollfd waiting{child.reports, POLLIN, 0};
    if (poll(&waiting, 1, milliseconds) <= 0)
        return true;
    char buffer[4096];
    return read(child.reports, buffer, sizeof buffer) > 0;
}

// Waits for the first record, so that the measurement leaves out the start of the program and of its interpreter.
void AwaitFirstRecord(const Child &child, const HeadlessLogger &logger, const std::string &log) {
    const long long deadline = MonotonicNanoseconds() + 30'000'000'000LL;
    while (RecordsIn(log, logger.headerLines) < 1) {
        if (!DropOutput(child, 20))
            Fail(logger.name + " ended before its first record" + logger.missing);
        if (MonotonicNanoseconds() > deadline)
            Fail(logger.name + " wrote no record in 30 s");
    }
}

void DropOutputFor(const Child &child, const HeadlessLogger &logger, int seconds) {
    const long long deadline = MonotonicNanoseconds() + seconds * 1'000'000'000LL;
    for (long long now; (now = MonotonicNanoseconds()) < deadline;)
        if (!DropOutput(child, static_cast<int>((deadline - now) / 1'000'000 + 1)))
            Fail(logger.name + " ended while it was measured");
}

// CPU and memory over `seconds` from the first record, with a simulator of its own at one frame a second; the
// records counted once it has ended on SIGTERM, as a service manager stops it.
LoggerRun HeadlessRunningCost(HeadlessLogger (*program)(const std::string &, const std::string &), int seconds) {
    SimulatedSensor sensor = StartSensor(seconds);
    const std::string folder = TempFolder();
    const std::string log = folder + "/log.txt";
    const HeadlessLogger logger = program(sensor.device, log);
    Child child = Spawn(logger.args, {});
    AwaitFirstRecord(child, logger, log);
    const double cpuBefore = CpuSeconds(child.pid);
    DropOutputFor(child, logger, seconds);
    LoggerRun run;
    run.figures.cpuSeconds = CpuSeconds(child.pid) - cpuBefore;
    run.figures.rssPeakKiB = StatusKiB(std::to_string(child.pid), "VmHWM:");
    run.figures.rssEndKiB = StatusKiB(std::to_string(child.pid), "VmRSS:");
    if (const int ended = Finish(child, SIGTERM); ended != 0)
        Fail(logger.name + " ended with " + std::to_string(ended) + " on SIGTERM");
    Finish(sensor.simulator, SIGTERM);
    run.records = RecordsIn(log, logger.headerLines);
    std::remove(log.c_str());
    rmdir(folder.c_str());
    return run;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

using Figures = std::map<std::string, double>;

Figures ParseKeyValues(const std::string &text) {
    Figures figures;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            figures[line.substr(0, equals)] = std::atof(line.c_str() + equals + 1);
    }
    return figures;
}

const std::vector<std::string> kTickEnvironment = {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C"};

Figures Endurance(long ticks) {
    Child run = Spawn({TICKS_PATH, "--ticks", std::to_string(ticks)}, kTickEnvironment);
    const std::string output = ReadAll(run.reports);
    if (Finish(run) != 0)
        Fail("the endurance run failed");
    return ParseKeyValues(output);
}

// Inclusive instruction count of the function whose name holds `name`, from callgrind_annotate.
double InclusiveInstructions(const std::string &annotated, const std::string &name) {
    std::istringstream lines(annotated);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(name) == std::string::npos)
            continue;
        std::string digits;
        for (char c : line.substr(0, line.find_first_of("(:")))
            if (c >= '0' && c <= '9')
                digits += c;
        if (!digits.empty())
            return std::atof(digits.c_str());
    }
    Fail("callgrind counted nothing in " + name);
}

struct TickInstructions {
    double tick = 0;
    double repaint = 0;
};

// Instructions per tick with the chart full (1,200 points), the mean over `measured` ticks.
TickInstructions CallgrindPerTick(int measured) {
    const std::string folder = TempFolder();
    const std::string out = folder + "/callgrind.out";
    const int warmUp = 1200;
    Child run = Spawn({"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + out, "--collect-atstart=no",
                       "--toggle-collect=*Measured_Tick*", "--toggle-collect=*Measured_Repaint*", TICKS_PATH,
                       "--ticks", std::to_string(warmUp + measured), "--measure-from", std::to_string(warmUp),
                       "--warm-up-without-repaint"},
                      kTickEnvironment);
    ReadAll(run.reports);
    if (Finish(run) != 0)
        Fail("the callgrind run failed (scripts/setup installs valgrind)");
    Child annotate = Spawn({"callgrind_annotate", "--inclusive=yes", "--threshold=100", out}, {});
    const std::string annotated = ReadAll(annotate.reports);
    Finish(annotate);
    std::remove(out.c_str());
    rmdir(folder.c_str());
    return {InclusiveInstructions(annotated, "Measured_Tick") / measured,
            InclusiveInstructions(annotated, "Measured_Repaint") / measured};
}

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.compare(0, 10, "model name") == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

double MiB(double kib) { return kib / 1024.0; }
double MiB(long kib) { return MiB(static_cast<double>(kib)); }

void Row(const char *what, double logger, double floor, const char *unit, int decimals = 1) {
    std::printf("  %-34s %9.*f %-4s %9.*f %-4s %7.2f\n", what, decimals, logger, unit, decimals, floor, unit,
                floor > 0 ? logger / floor : 0.0);
}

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
    const std::vector<std::string> loggerOnly = OnlyIn(logger.sharedObjects, floor.sharedObjects);
    const std::vector<std::string> floorOnly = OnlyIn(floor.sharedObjects, logger.sharedObjects);
    PrintWrapped("shared objects only the logger maps (" + std::to_string(loggerOnly.size()) + "):", loggerOnly);
    PrintWrapped("shared objects only the floor maps (" + std::to_string(floorOnly.size()) + "):", floorOnly);
}

// The goals: start-up and memory within a tenth of the floor's, CPU within a quarter, context switches within
// half as many again, and no more than four threads.
void PrintUnderXvfb(double loggerStartMs, double floorStartMs, const Options &options, const WindowRun &logger,
                    const WindowRun &floor, const WindowRun &loggerIdle, const WindowRun &floorIdle) {
    std::printf("\n  %-*s %14s %14s %7s  %s\n", kFigureColumn, "Under Xvfb, 1 frame/s from the simulator", "logger",
                "floor", "ratio", "goal");
    GoalRow(("start-up to window mapped, median of " + std::to_string(options.runs)).c_str(), loggerStartMs,
            floorStartMs, "ms", 1, {1.10, true});
    std::printf("  acquiring over %d s, both logging (%ld and %ld records)\n", logger.seconds, logger.run.records,
                floor.run.records);
    GoalRow("  CPU time, every thread (schedstat)", logger.run.figures.cpuSeconds, floor.run.figures.cpuSeconds, "s",
            2, {1.25, true});
    GoalRow("  resident memory, peak", MiB(logger.run.figures.rssPeakKiB), MiB(floor.run.figures.rssPeakKiB), "MiB",
            1, {1.10, true});
    GoalRow("  resident memory, at the end", MiB(logger.run.figures.rssEndKiB), MiB(floor.run.figures.rssEndKiB),
            "MiB", 1, kNoGoal);
    GoalRow("  threads, most at once", logger.mostThreads, floor.mostThreads, "", 0, {4, false});
    GoalRow("  context switches per second", logger.switchesPerSecond, floor.switchesPerSecond, "", 1, {1.5, true});
    std::printf("  idle over %d s, the window shown and nothing started\n", loggerIdle.seconds);
    GoalRow("  context switches per second", loggerIdle.switchesPerSecond, floorIdle.switchesPerSecond, "", 1,
            {1.5, true});
    PrintTheExtras(logger, floor);
    std::fflush(stdout);
}

void HeadlessRow(const char *what, double headless, double window, double loop, const char *unit, int decimals) {
    std::printf("  %-34s %9.*f %-4s %9.*f %-4s %9.*f %-4s %7.2f\n", what, decimals, headless, unit, decimals, window,
                unit, decimals, loop, unit, loop > 0 ? headless / loop : 0.0);
}

// The window's figures come from its run under Xvfb above; the others were measured from their first record.
void PrintWithoutWindow(const Options &options, const LoggerRun &headless, const LoggerRun &window,
                        const LoggerRun &loop) {
    const double perMinute = 60.0 / options.seconds;
    std::printf("\n  %-34s %14s %14s %14s %7s\n", "Without a window, 1 frame/s", "zek640-log", "window",
                "pyserial loop", "ratio");
    const std::string recordsIn = "records written in " + std::to_string(options.seconds) + " s";
    std::printf("  %-34s %9ld %-4s %9ld %-4s %9ld\n", recordsIn.c_str(), headless.records, "", window.records, "",
                loop.records);
    HeadlessRow("CPU time per minute", headless.figures.cpuSeconds * perMinute, window.figures.cpuSeconds * perMinute,
                loop.figures.cpuSeconds * perMinute, "s", 3);
    HeadlessRow("resident memory, peak", MiB(headless.figures.rssPeakKiB), MiB(window.figures.rssPeakKiB),
                MiB(loop.figures.rssPeakKiB), "MiB", 1);
    // Cheaper but with records missing would be no gain; a record either side is the timing of the runs' ends.
    const bool asManyRecords = headless.records + 1 >= loop.records;
    const bool below = headless.figures.cpuSeconds < loop.figures.cpuSeconds &&
                       headless.figures.rssPeakKiB < loop.figures.rssPeakKiB;
    std::printf("  ratio: zek640-log to the pyserial loop; below it on CPU and memory, as many records: %s\n",
                below && asManyRecords ? "yes" : !asManyRecords ? "no  << RECORDS MISSING" : "no  << ABOVE");
    std::fflush(stdout);
}

// What publishing every reading to a broker costs; the goal is at most half as much CPU again and 2 MiB.
void PrintPublishing(const Options &options, const LoggerRun &plain, const LoggerRun &publishing) {
    const double perMinute = 60.0 / options.seconds;
    std::printf("\n  %-34s %14s %14s %7s\n", "Publishing to a local broker", "--mqtt", "without", "ratio");
    const std::string recordsIn = "records written in " + std::to_string(options.seconds) + " s";
    std::printf("  %-34s %9ld %-4s %9ld\n", recordsIn.c_str(), publishing.records, "", plain.records);
    Row("CPU time per minute", publishing.figures.cpuSeconds * perMinute, plain.figures.cpuSeconds * perMinute, "s", 3);
    Row("resident memory, peak", MiB(publishing.figures.rssPeakKiB), MiB(plain.figures.rssPeakKiB), "MiB");
    const bool withinGoal = publishing.figures.cpuSeconds <= 1.5 * plain.figures.cpuSeconds &&
                            publishing.figures.rssPeakKiB <= plain.figures.rssPeakKiB + 2048;
    std::printf("  at most 50 %% more CPU and 2 MiB more memory: %s\n", withinGoal ? "yes" : "no  << ABOVE");
    std::fflush(stdout);
}

// True when the log holds every record and memory stayed flat.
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

} // namespace

int main(int argc, char *argv[]) {
    const Options options = ParseOptions(argc, argv);
    EndChildrenOnSignals();
    std::printf("ZEK640 Logger benchmarks on %s, %ld cores\n", CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
    const std::string folder = TempFolder();
    KeepMessagesIn(folder + "/messages.txt");
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1); // a private one, as a desktop session has
    // Settings of a new user: a broker or a device remembered by whoever runs the bench would change what it measures.
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    VirtualDisplay display;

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
    const LoggerRun headless = HeadlessRunningCost(ZekLog, options.seconds);
    const LoggerRun loop = HeadlessRunningCost(PyserialLoop, options.seconds);
    LoggerRun publishing;
    {
        const LocalBroker broker(folder);
        g_brokerUrl = broker.url();
        publishing = HeadlessRunningCost(ZekLogToBroker, options.seconds);
    }
    PrintUnderXvfb(Median(loggerStarts), Median(floorStarts), options, logger, floor, loggerIdle, floorIdle);
    PrintWithoutWindow(options, headless, logger.run, loop);
    PrintPublishing(options, headless, publishing);
    const bool enduring = PrintEndurance(Endurance(options.ticks));
    PrintPerTick(CallgrindPerTick(100), 100);
    RemoveTree(folder);
    return enduring ? 0 : 1;
}
