#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char **environ;

namespace {

// Descriptors are first moved up here, so that placing one never overwrites another still to place.
constexpr int kStagingFd = 1000;

std::vector<char *> PointersTo(const std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (const std::string &text : texts)
        pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

void SleepMs(int milliseconds) {
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

void EndingSignalsByDefault() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaction(number, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child, between fork and exec: async-signal-safe calls alone.
[[noreturn]] void BecomeChild(const ChildSpec &spec, char *const argv[], char *const envp[],
                              const std::vector<std::pair<int, int>> &fds) {
    EndingSignalsByDefault();
    int highest = STDERR_FILENO;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fcntl(fds[i].second, F_DUPFD, kStagingFd + static_cast<int>(i)) != kStagingFd + static_cast<int>(i))
            _exit(126);
        highest = std::max(highest, fds[i].first);
    }
    for (size_t i = 0; i < fds.size(); ++i)
        if (dup2(kStagingFd + static_cast<int>(i), fds[i].first) < 0)
            _exit(126);
    for (int fd = STDERR_FILENO + 1; fd <= highest; ++fd)
        if (std::none_of(fds.begin(), fds.end(), [fd](const std::pair<int, int> &at) { return at.first == fd; }))
            close(fd);
    closefrom(highest + 1);
    if (!spec.folder.empty() && chdir(spec.folder.c_str()) != 0)
        _exit(126);
    if (spec.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(spec.gid)) != 0))
        _exit(126);
    if (spec.uid >= 0 && setuid(static_cast<uid_t>(spec.uid)) != 0)
        _exit(126);
    if (spec.command[0].find('/') == std::string::npos)
        execvpe(argv[0], argv, envp);
    else
        execve(argv[0], argv, envp);
    _exit(127);
}

} // namespace

std::vector<std::string> InheritedEnvironment() {
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    return environment;
}

pid_t StartChild(const ChildSpec &spec) {
    if (spec.command.empty())
        return -1;
    std::vector<std::string> merged = spec.inheritEnvironment ? InheritedEnvironment() : std::vector<std::string>{};
    for (const std::string &variable : spec.environment) { // the given ones in place of the inherited
        const std::string name = variable.substr(0, variable.find('=') + 1);
        merged.erase(std::remove_if(merged.begin(), merged.end(),
                                    [&name](const std::string &had) { return had.rfind(name, 0) == 0; }),
                     merged.end());
        merged.push_back(variable);
    }
    std::vector<char *> argv = PointersTo(spec.command), envp = PointersTo(merged);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return -1;
    std::vector<std::pair<int, int>> fds{{STDIN_FILENO, spec.stdinFd >= 0 ? spec.stdinFd : null},
                                         {STDOUT_FILENO, spec.stdoutFd >= 0 ? spec.stdoutFd : null},
                                         {STDERR_FILENO, spec.stderrFd >= 0 ? spec.stderrFd : null}};
    fds.insert(fds.end(), spec.passedFds.begin(), spec.passedFds.end());
    const pid_t pid = fork();
    if (pid == 0)
        BecomeChild(spec, argv.data(), envp.data(), fds);
    close(null);
    return pid;
}

pid_t StartChildRunning(const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        EndingSignalsByDefault();
        _exit(body());
    }
    return pid;
}

int ExitCodeOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

ChildProcess::ChildProcess(const ChildSpec &spec) { Start(spec); }

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && exitCode_ == kStillRunning) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept : pid_(other.pid_), exitCode_(other.exitCode_) {
    other.pid_ = -1;
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(exitCode_, other.exitCode_);
    return *this;
}

bool ChildProcess::Start(const ChildSpec &spec) {
    pid_ = StartChild(spec);
    exitCode_ = kStillRunning;
    return pid_ > 0;
}

bool ChildProcess::StartRunning(const std::function<int()> &body) {
    pid_ = StartChildRunning(body);
    exitCode_ = kStillRunning;
    return pid_ > 0;
}

bool ChildProcess::Signal(int number) const { return pid_ > 0 && exitCode_ == kStillRunning && kill(pid_, number) == 0; }

int ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0 || exitCode_ != kStillRunning)
        return exitCode_;
    for (int waited = 0;; waited += 5) {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (ended == pid_) {
            exitCode_ = ExitCodeOf(status);
            return exitCode_;
        }
        if (ended < 0 && errno != EINTR)
            return exitCode_;
        if (timeoutMs >= 0 && waited >= timeoutMs)
            return kStillRunning;
        if (timeoutMs >= 0)
            SleepMs(5);
    }
}

int ChildProcess::Stop(int graceMs) {
    if (Signal(SIGTERM) && Wait(graceMs) == kStillRunning) {
        kill(pid_, SIGKILL);
        Wait();
    }
    return Wait();
}
