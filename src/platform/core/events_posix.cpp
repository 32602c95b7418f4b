// The core's own event loop on POSIX systems, for a program without windows: one poll() over the
// descriptors the engine watches (the signal pipe), woken in time for the next timer. And the
// signals that end the program, caught into a pipe that the event loop reads.
#include "platform/core/core_internal.h"
#include "platform/core/own_event_loop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

struct Watch {
    int fd;
    void (*onReadable)(void);
};

std::vector<Watch> g_watches;

void WatchFd(int fd, void (*onReadable)(void)) { g_watches.push_back({fd, onReadable}); }

void ServeReadable(std::vector<pollfd> &fds) {
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            g_watches[i].onReadable();
}

bool PollWatches(int timeoutMilliseconds) {
    std::vector<pollfd> fds;
    for (const Watch &watch : g_watches)
        fds.push_back({watch.fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), timeoutMilliseconds);
    if (ready < 0 && errno != EINTR) {
        std::perror("The event loop cannot wait");
        return false;
    }
    if (ready > 0)
        ServeReadable(fds);
    return true;
}

void Run() { engine::RunOwnLoop(PollWatches); }

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_signalPipe[2] = {-1, -1};
pid_t g_signalOwner = 0;

void OnEndingSignal(int signalNumber) {
    const int savedErrno = errno;
    if (getpid() == g_signalOwner) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        (void)!write(g_signalPipe[1], &number, 1);
    } else {
        // A child forked without exec shares the pipe with us; it ends as it would have.
        struct sigaction fallBack {};
        fallBack.sa_handler = SIG_DFL;
        sigaction(signalNumber, &fallBack, nullptr);
        raise(signalNumber);
    }
    errno = savedErrno;
}

// SIGHUP reopens the files of a program that asks for it; any other signal here ends the program.
void TakeEndingSignals() {
    unsigned char numbers[64];
    bool ending = false, reopening = false;
    for (ssize_t n; (n = read(g_signalPipe[0], numbers, sizeof numbers)) > 0;)
        for (ssize_t i = 0; i < n; ++i)
            (numbers[i] == SIGHUP && engine::ReopensOnHangUp() ? reopening : ending) = true;
    if (reopening)
        engine::ReopenBySignal();
    if (ending)
        engine::EndBySignal();
}

} // namespace

namespace engine {

const EventLoop &OwnEventLoop() {
    static const EventLoop loop{Run, OwnLoopStop, WatchFd, OwnLoopStartTimer, OwnLoopPost, nullptr};
    return loop;
}

bool CatchEndingSignals() {
    // Without the pipe a signal would end the program in the middle of a record, with no stop row.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("Cannot watch for the signals that end the program");
        return false;
    }
    g_signalOwner = getpid();
    WatchReadable(g_signalPipe[0], TakeEndingSignals);
    for (int signalNumber : kEndingSignals) {
        struct sigaction previous {};
        // A signal ignored from the start (nohup, the background of a script) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
    return true;
}

} // namespace engine
