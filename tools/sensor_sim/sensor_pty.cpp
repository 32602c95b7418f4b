#include "sensor_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

SensorPty::SensorPty() {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B1200);
    cfsetospeed(&raw, B1200);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error("no pseudo-terminal available");
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
}

SensorPty::~SensorPty() {
    hangUp();
    if (openWatch_ >= 0)
        ::close(openWatch_);
}

bool SensorPty::send(const std::string &bytes) {
    size_t done = 0;
    while (master_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return master_ >= 0;
}

bool SensorPty::sendPaced(const std::string &bytes, int baud) {
    if (baud <= 0)
        return send(bytes);
    const auto perByte = std::chrono::microseconds(10'000'000 / baud);
    for (char byte : bytes) {
        if (!send(std::string(1, byte)))
            return false;
        std::this_thread::sleep_for(perByte);
    }
    return true;
}

void SensorPty::hangUp() {
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

// Our own slave side stays open all the while, so a reader's open is seen on the device's inode.
void SensorPty::watchOpens() {
    openWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openWatch_ < 0 || inotify_add_watch(openWatch_, path_.c_str(), IN_OPEN) < 0)
        throw std::runtime_error("cannot watch " + path_ + " for a reader");
}

bool SensorPty::openedWithin(int milliseconds) {
    pollfd watch{openWatch_, POLLIN, 0};
    if (poll(&watch, 1, milliseconds) <= 0)
        return false;
    char events[4096];
    while (::read(openWatch_, events, sizeof events) > 0) {
    }
    return true;
}
