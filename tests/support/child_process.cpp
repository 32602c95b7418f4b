#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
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
// errorFd, when >= 0, is the number among fds where the child tells the exec's errno.
[[noreturn]] void BecomeChild(const ChildSetup &setup, char *const argv[], char *const envp[],
                              const std::vector<std::pair<int, int>> &fds, int errorFd) {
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
    if (errorFd >= 0 && fcntl(errorFd, F_SETFD, FD_CLOEXEC) != 0)
        _exit(126);
    if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0)
        _exit(126);
    if (setup.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(setup.gid)) != 0))
        _exit(126);
    if (setup.uid >= 0 && setuid(static_cast<uid_t>(setup.uid)) != 0)
        _exit(126);
    if (setup.command[0].find('/') == std::string::npos)
        execvpe(argv[0], argv, envp);
    else
        execve(argv[0], argv, envp);
    const int error = errno;
    if (errorFd >= 0)
        (void)!write(errorFd, &error, sizeof error);
    _exit(127);
}

// The exec's errno as the child told it through the pipe's read end; 0 when the pipe closed on exec.
int ExecErrorFrom(int readEnd) {
    int error = 0;
    ssize_t got = 0;
    while ((got = read(readEnd, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

std::vector<std::string> InheritedEnvironment() {
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    return environment;
}

pid_t StartChild(const ChildSetup &setup) { return StartChild(setup, nullptr); }

pid_t StartChild(const ChildSetup &setup, int *execError) {
    if (setup.command.empty())
        return -1;
    std::vector<std::string> merged = setup.inheritEnvironment ? InheritedEnvironment() : std::vector<std::string>{};
    for (const std::string &variable : setup.environment) { // the given ones in place of the inherited
        const std::string name = variable.substr(0, variable.find('=') + 1);
        merged.erase(std::remove_if(merged.begin(), merged.end(),
                                    [&name](const std::string &had) { return had.rfind(name, 0) == 0; }),
                     merged.end());
        merged.push_back(variable);
    }
    std::vector<char *> argv = PointersTo(setup.command), envp = PointersTo(merged);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return -1;
    std::vector<std::pair<int, int>> fds{{STDIN_FILENO, setup.stdinFd >= 0 ? setup.stdinFd : null},
                                         {STDOUT_FILENO, setup.stdoutFd >= 0 ? setup.stdoutFd : null},
                                         {STDERR_FILENO, setup.stderrFd >= 0 ? setup.stderrFd : null}};
    fds.insert(fds.end(), setup.passedFds.begin(), setup.passedFds.end());
    int errorPipe[2] = {-1, -1};
    int errorFd = -1;
    if (execError) {
        if (pipe2(errorPipe, O_CLOEXEC) != 0) {
            close(null);
            return -1;
        }
        for (const std::pair<int, int> &fd : fds) // above every number the child is given
            errorFd = std::max(errorFd, fd.first + 1);
        fds.emplace_back(errorFd, errorPipe[1]);
    }
    // Every signal blocked across the fork: one sent to the child before it has set its own to their
    // defaults waits for them, instead of running the test's handler in the child.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0)
        BecomeChild(setup, argv.data(), envp.data(), fds, errorFd);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(null);
    if (execError) {
        close(errorPipe[1]);
        *execError = pid > 0 ? ExecErrorFrom(errorPipe[0]) : 0;
        close(errorPipe[0]);
    }
    return pid;
}

pid_t StartChildRunning(const std::function<int()> &body) {
    sigset_t all, before; // as for StartChild: a signal sent at once waits for the child's defaults
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        EndingSignalsByDefault();
        _exit(body());
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return pid;
}

int ExitCodeOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

ChildProcess::ChildProcess(const ChildSetup &setup) { Start(setup); }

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

bool ChildProcess::Start(const ChildSetup &setup) { return Start(setup, nullptr); }

bool ChildProcess::Start(const ChildSetup &setup, int *execError) {
    pid_ = StartChild(setup, execError);
    exitCode_ = kStillRunning;
    return pid_ > 0;
}

bool ChildProcess::StartRunning(const std::function<int()> &body) {
    pid_ = StartChildRunning(body);
    exitCode_ = kStillRunning;
    return pid_ > 0;
}

bool ChildProcess::Signal(int number) const {
    return pid_ > 0 && exitCode_ == kStillRunning && kill(pid_, number) == 0;
}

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

ChildOutput::ChildOutput() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
    }
}

ChildOutput::~ChildOutput() {
    CloseWriteEnd();
    if (readEnd_ >= 0)
        close(readEnd_);
}

void ChildOutput::CloseWriteEnd() {
    if (writeEnd_ >= 0)
        close(writeEnd_);
    writeEnd_ = -1;
}

std::string ChildOutput::ReadLine(int timeoutMs) {
    std::string line;
    pollfd ready{readEnd_, POLLIN, 0};
    char byte = 0;
    while (poll(&ready, 1, timeoutMs) > 0 && read(readEnd_, &byte, 1) == 1 && byte != '\n')
        line += byte;
    return line;
}

std::string ChildOutput::ReadAll(int timeoutMs) {
    std::string all;
    pollfd ready{readEnd_, POLLIN, 0};
    char chunk[512];
    for (ssize_t got = 0; poll(&ready, 1, timeoutMs) > 0 && (got = read(readEnd_, chunk, sizeof chunk)) > 0;)
        all.append(chunk, static_cast<size_t>(got));
    return all;
}
