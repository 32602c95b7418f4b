#include "runs/children.h"

#include "bench_support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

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
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    sigaction(signal, &fallBack, nullptr);
    raise(signal); // still blocked here; the default action ends the bench as this handler returns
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

} // namespace

void EndChildrenOnSignals() {
    struct sigaction ending {};
    ending.sa_handler = EndChildrenAndDie;
    ending.sa_mask = EndingSignals(); // one clean-up at a time
    for (int signal : kEndingSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) // nohup and background jobs ignore some on purpose
            sigaction(signal, &ending, nullptr);
    }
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

Child Spawn(const std::vector<std::string> &args, const std::vector<std::string> &environment,
            const std::string &folder, int reportFd) {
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

std::string ReadLine(int fd, int timeoutMs) {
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

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

int Finish(Child &child, int signal) {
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

long long NextReportedTime(int reports, const char *what) {
    std::string line = ReadLine(reports);
    while (line.rfind("window ", 0) == 0)
        line = ReadLine(reports);
    return ReportedTime(line, what);
}

std::string TempFolder() {
    const std::string folder = MakeTempFolder();
    if (folder.empty())
        Fail("no temporary folder");
    return folder;
}

void RemoveTree(const std::string &path) {
    nftw(
        path.c_str(), [](const char *name, const struct stat *, int, FTW *) { return std::remove(name); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
