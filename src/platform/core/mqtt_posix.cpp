// The MQTT client's part on POSIX systems: libmosquitto loaded with dlopen, the delivery thread
// woken through a pipe that it polls beside the broker's socket, and the system's words for
// socket and look-up errors.
#include "platform/core/system_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

// A thread that only hands messages on need not preempt the one that woke it: woken as a batch
// thread, it runs once the logger's own thread has finished its tick, or on an idle processor,
// and the two do not take turns on one processor twice for each reading.
void RunAsBatch() {
#ifdef SCHED_BATCH
    const sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal); // if refused, the thread runs as before
#endif
}

} // namespace

namespace engine {

const char *const kMqttLibraryName = "libmosquitto.so.1";

void *LoadMqttLibrary(std::string *problem) {
    void *library = dlopen(kMqttLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library)
        return library;
    const char *whatWentWrong = dlerror();
    const std::string text = whatWentWrong ? whatWentWrong : "";
    // The library itself missing is what a machine without the package shows; anything else (a
    // library it needs missing, a broken file) is told as the loader tells it.
    if (text.empty() || text.rfind(std::string(kMqttLibraryName) + ": cannot open shared object file", 0) == 0)
        *problem =
            std::string("the MQTT client library ") + kMqttLibraryName + " is not installed (Debian: libmosquitto1)";
    else
        *problem = std::string("the MQTT client library ") + kMqttLibraryName + " cannot be loaded: " + text;
    return nullptr;
}

void *FindMqttFunction(void *library, const char *name) { return dlsym(library, name); }

void UnloadMqttLibrary(void *library) { dlclose(library); }

bool StartDetachedThread(std::function<void()> body) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread([body = std::move(body)] {
            RunAsBatch();
            body();
        }).detach();
    } catch (const std::system_error &) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

MqttWakeUp::MqttWakeUp() {
    int ends[2];
    if (pipe(ends) != 0)
        return;
    for (int end : ends) {
        fcntl(end, F_SETFL, O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

MqttWakeUp::~MqttWakeUp() {
    for (int end : {readEnd_, writeEnd_})
        if (end >= 0)
            close(end);
}

void MqttWakeUp::Wake() {
    if (writeEnd_ < 0)
        return;
    const char byte = 1;
    const ssize_t written = write(writeEnd_, &byte, 1); // a full pipe has a wake-up waiting already
    (void)written;
}

// A read that does not fill the buffer has emptied the pipe: one call, as a rule, and no second
// one only to be told that nothing is left.
MqttWakeUp::Ready MqttWakeUp::WaitWithSocket(int socket, bool wantWrite, int milliseconds) {
    Ready found;
    if (readEnd_ < 0)
        return found;
    found.waited = true;
    const short socketEvents = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));
    pollfd ready[2] = {{socket, socketEvents, 0}, {readEnd_, POLLIN, 0}};
    if (poll(ready, 2, milliseconds) <= 0)
        return found;
    if (ready[1].revents != 0) {
        char bytes[64];
        while (read(readEnd_, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
        }
    }
    const short socketReady = ready[0].revents;
    found.readable = (socketReady & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
    found.writable = wantWrite && (socketReady & (POLLOUT | POLLERR | POLLHUP)) != 0;
    return found;
}

SocketFailure KindOfSocketError(int error) {
    switch (error) {
    case ECONNREFUSED:
        return SocketFailure::Refused;
    case EHOSTUNREACH:
        return SocketFailure::HostUnreachable;
    case ENETUNREACH:
        return SocketFailure::NetworkUnreachable;
    case ETIMEDOUT:
        return SocketFailure::TimedOut;
    case ECONNRESET:
        return SocketFailure::Reset;
    default:
        return SocketFailure::Other;
    }
}

std::string SocketErrorText(int error) { return std::strerror(error); }

LookupFailure KindOfLookupError(int error) {
    switch (error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return LookupFailure::UnknownHost;
    case EAI_AGAIN:
        return LookupFailure::NoAnswer;
    default:
        return LookupFailure::Other;
    }
}

// getaddrinfo's codes are negative; a positive one is errno's, which says nothing of the look-up.
std::string LookupErrorText(int error) { return error < 0 ? gai_strerror(error) : ""; }

} // namespace engine
