// Serial lines on POSIX systems, on termios: raw bytes, reads that never wait but in poll, and what
// the system knows of its devices. Who holds a device, and its lock files, are in
// serial_holder_posix.cpp.
#include "platform/core/serial_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using engine::FileNameOf;
using engine::FirstLine;
using engine::PortLabel;

int Fail(int code, const std::string &text, int advice = COM_ADVICE_NONE) {
    return engine::FailSerial(code, text, advice);
}

bool BaudRateCode(long baudRate, speed_t *code) {
    static const std::pair<long, speed_t> rates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto &[rate, value] : rates)
        if (rate == baudRate) {
            *code = value;
            return true;
        }
    return false;
}

// Raw bytes at the given rate and frame, no flow control, reads that never wait: the sensor's
// line as the program reads it. "" when the line takes them, else what is wrong.
std::string ApplySettings(int fd, long baudRate, int parity, int dataBits, int stopBits) {
    speed_t speed = B0;
    if (!BaudRateCode(baudRate, &speed))
        return "the baud rate " + std::to_string(baudRate) + " is not supported";
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return std::strerror(errno);
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag |= sizes[dataBits - 5];
    if (parity != 0)
        settings.c_cflag |= PARENB;
    if (parity == 1 || parity == 3) // odd, mark
        settings.c_cflag |= PARODD;
    if (parity == 3 || parity == 4) // mark, space
        settings.c_cflag |= CMSPAR;
    if (stopBits == 2)
        settings.c_cflag |= CSTOPB;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0)
        return std::strerror(errno);
    return {};
}

// What Linux lists as a serial port: a tty of real hardware (not a virtual console), and of the
// board's 8250 ports only those that have a UART behind them.
bool RealSerialPort(const std::string &sysEntry, const std::string &device) {
    const std::string target = engine::RealPath(sysEntry);
    if (target.empty() || target.find("/virtual/") != std::string::npos ||
        ::access((sysEntry + "/device").c_str(), F_OK) != 0 || ::access(device.c_str(), F_OK) != 0)
        return false;
    if (FileNameOf(engine::RealPath(sysEntry + "/device/driver")) != "serial8250")
        return true;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    const bool uart = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return uart;
}

std::string Either(const std::string &wanted, const std::string &otherwise) {
    return wanted.empty() ? otherwise : wanted;
}

} // namespace

namespace engine {

// The start of a small file such as /proc/PID/comm; empty when it cannot be read.
std::string ReadSmallFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    char text[4096];
    ssize_t got = 0;
    do
        got = ::read(fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// The first line of a small file, without the white space around it.
std::string FirstLine(const std::string &path) {
    std::string line = ReadSmallFile(path);
    line = line.substr(0, line.find('\n'));
    const char *space = " \t\r\n\v\f";
    const size_t from = line.find_first_not_of(space);
    if (from == std::string::npos)
        return {};
    return line.substr(from, line.find_last_not_of(space) - from + 1);
}

std::string FileNameOf(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

struct SerialLine {
    int fd = -1;         // the device, holding its flock
    termios before{};    // the line's settings as we found them, given back on release
    int lockFileFd = -1; // our lock file, holding its flock
    std::string lockFile;

    SerialLine() = default;
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // Gives the device back, with its settings and without its exclusive mode, and removes our
    // lock file.
    ~SerialLine() {
        if (fd >= 0) {
            tcsetattr(fd, TCSANOW, &before);
            ioctl(fd, TIOCNXCL);
            ::close(fd);
        }
        if (lockFileFd >= 0) {
            ::unlink(lockFile.c_str());
            ::close(lockFileFd);
        }
    }
};

void SerialLineRelease::operator()(SerialLine *line) const { delete line; }

int LineDescriptor(const SerialLine &line) { return line.fd; }

int OpenSerialLine(int port, const std::string &device, const LineSettings &settings, SerialLineHandle *line) {
    SerialLineHandle opened(new SerialLine);
    const int claimed = ClaimDevice(port, device);
    if (claimed < 0)
        return claimed;
    opened->fd = claimed;
    tcgetattr(claimed, &opened->before);
    const std::string lockFile = LockFilePath(device);
    opened->lockFileFd = TakeLockFile(lockFile);
    if (opened->lockFileFd == -1)
        return FailInUse(port, device, "another program");
    opened->lockFile = lockFile;
    ioctl(claimed, TIOCEXCL); // no second reader, not even one that looks for no lock file
    if (const std::string problem =
            ApplySettings(claimed, settings.baudRate, settings.parity, settings.dataBits, settings.stopBits);
        !problem.empty())
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + " does not accept the port settings: " + problem);
    *line = std::move(opened);
    return 0;
}

// Bytes the system has received and we have not read yet; negative when the line is gone. The
// program looks at the line on its own ticks, so nothing waits for each byte as it arrives.
int LineBytesWaiting(SerialLine &line) {
    pollfd waiting{line.fd, POLLIN, 0};
    int ready = 0;
    do // a signal that lands meanwhile says nothing about the line
        ready = poll(&waiting, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0 || (waiting.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return -1;
    int bytes = 0;
    int result = 0;
    do
        result = ioctl(line.fd, FIONREAD, &bytes);
    while (result < 0 && errno == EINTR);
    return result == 0 ? bytes : -1;
}

// Up to count bytes that have arrived; -1 when the line is gone before any came.
long ReadLineArrived(SerialLine &line, char *buffer, long count) {
    long got = 0;
    while (got < count) {
        const ssize_t n = ::read(line.fd, buffer + got, static_cast<size_t>(count - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && got == 0)
            return -1;
        if (n <= 0) // nothing more has arrived, or the line is gone
            break;
        got += n;
    }
    return got;
}

constexpr long kLongestWaitMs = static_cast<long>(LONGEST_COM_TIMEOUT_SECONDS * 1000);

// Waits up to milliseconds for more bytes, or for the line to go away, and reads what came.
long ReadLineWithin(SerialLine &line, char *buffer, long count, long milliseconds) {
    pollfd waiting{line.fd, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&waiting, 1, static_cast<int>(std::min(milliseconds, kLongestWaitMs)));
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && (waiting.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return -1;
    if (ready <= 0 || !(waiting.revents & POLLIN))
        return 0;
    return ReadLineArrived(line, buffer, count);
}

void FlushLineInput(SerialLine &line) { tcflush(line.fd, TCIFLUSH); }

std::string DefaultComDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

std::string RealPath(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    const std::string resolved = real ? real : "";
    std::free(real);
    return resolved;
}

std::vector<std::string> SystemSerialDevices(const std::string &sysFolder) {
    std::vector<std::string> devices;
    DIR *ttys = opendir((sysFolder + "/class/tty").c_str());
    if (!ttys)
        return devices;
    while (const dirent *entry = readdir(ttys)) {
        const std::string name = entry->d_name;
        if (name[0] != '.' && RealSerialPort(sysFolder + "/class/tty/" + name, "/dev/" + name))
            devices.push_back("/dev/" + name);
    }
    closedir(ttys);
    return devices;
}

std::map<std::string, std::string> LinksByDevice(const std::string &byIdFolder) {
    std::vector<std::string> names;
    if (DIR *folder = opendir(byIdFolder.c_str())) {
        while (const dirent *entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> links;
    for (const std::string &name : names) {
        const std::string link = byIdFolder + "/" + name;
        if (const std::string device = RealPath(link); !device.empty())
            links.emplace(device, link);
    }
    return links;
}

// Linux keeps the strings of a USB adapter in the USB device that the tty's device belongs to, a
// few folders up (/sys/class/tty/ttyUSB0/device leads into its interface); a port on the board has
// none. An adapter without a name is known by its vendor and product numbers, as udev names it.
AdapterStrings StringsOfAdapter(const std::string &device, const std::string &sysFolder) {
    const std::string ttyName = FileNameOf(device);
    const std::string devices = RealPath(sysFolder + "/devices");
    std::string folder = RealPath(sysFolder + "/class/tty/" + ttyName + "/device");
    for (; !devices.empty() && folder.size() > devices.size() && folder.compare(0, devices.size(), devices) == 0;
         folder.erase(folder.find_last_of('/'))) {
        if (::access((folder + "/idVendor").c_str(), F_OK) == 0)
            return {Either(FirstLine(folder + "/manufacturer"), FirstLine(folder + "/idVendor")),
                    Either(FirstLine(folder + "/product"), FirstLine(folder + "/idProduct")),
                    FirstLine(folder + "/serial")};
    }
    return {};
}

} // namespace engine
