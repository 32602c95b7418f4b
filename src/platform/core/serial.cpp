// Serial ports by number on QSerialPort. Before Qt opens a device we look at it ourselves,
// so that a failure can be worded in a way a person can act on, and so that a device that
// another live program holds (has it open, its flock, its lock file) is never shared: two
// readers would split one byte stream between them. What a killed program leaves behind (an
// exclusive mode, a lock file) does not keep the port closed.
#include "platform/core/core_internal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

constexpr int kHighestPortNumber = 1024;
constexpr const char *kSystemByIdFolder = "/dev/serial/by-id"; // udev's links, named after each USB adapter
constexpr double kLongestTimeoutSeconds = 3600; // longer waits are no use to anybody, and overflow

struct ComPort {
    QSerialPort serial;
    std::string device;
    int lockFd = -1; // our own descriptor of the device, holding its flock
    double timeoutSeconds = 5.0;
    bool failed = false; // the line went away; the port stays known until CloseCom

    ~ComPort() { release(); }

    // Gives the device back. A line that has hung up keeps Qt's read notifier firing for as
    // long as it stays open, so a failed port is released at once, and only remembered.
    void release() {
        if (serial.isOpen())
            serial.close();
#ifndef _WIN32
        if (lockFd >= 0)
            ::close(lockFd);
#endif
        lockFd = -1;
    }
};

std::map<int, std::string> g_commandLineDevices; // --comN=DEVICE: these hold for the whole run
std::map<int, std::string> g_chosenDevices;      // chosen while the program runs
std::map<int, std::unique_ptr<ComPort>> g_ports;

int g_lastErrorCode = 0;
std::string g_lastErrorText;

int Fail(int code, const std::string &text) {
    g_lastErrorCode = code;
    g_lastErrorText = text;
    return code;
}

std::string PortLabel(int port, const std::string &device) {
    return "COM" + std::to_string(port) + " (" + PathForMessage(device) + ")";
}

bool PortNumberValid(int port) { return port >= 1 && port <= kHighestPortNumber; }

// Every port that means a device of its own, with that device; the command line wins.
std::map<int, std::string> MappedDevices() {
    std::map<int, std::string> mapped = g_chosenDevices;
    for (const auto &[port, device] : g_commandLineDevices)
        mapped[port] = device;
    return mapped;
}

ComPort *FindPort(int port) {
    auto it = g_ports.find(port);
    return it == g_ports.end() ? nullptr : it->second.get();
}

bool DeviceExists(const std::string &device) { return QFileInfo::exists(QString::fromStdString(device)); }

std::string KnownPortsText(const std::string &missing) {
    std::string list;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        list += (list.empty() ? "" : ", ") + info.systemLocation().toStdString();
    for (const auto &[port, device] : MappedDevices())
        if (device != missing && DeviceExists(device))
            list += (list.empty() ? "" : ", ") + PathForMessage(device) + " (COM" + std::to_string(port) + ")";
    if (list.empty())
        return "No serial ports were found on this machine. Is the adapter plugged in?";
    return "Serial ports on this machine: " + list + ".";
}

int FailNoDevice(int port, const std::string &device) {
    return Fail(COM_ERR_NO_DEVICE, PortLabel(port, device) + ": no such device.\n" + KnownPortsText(device) +
                                       "\nTo use another device as COM" + std::to_string(port) +
                                       ", start the program with --com" + std::to_string(port) + "=DEVICE.");
}

int FailInUse(int port, const std::string &device, const std::string &holder) {
    return Fail(COM_ERR_IN_USE, PortLabel(port, device) + " is in use by " + holder +
                                    ".\nClose that program, or choose another port, and press Start again.");
}

#ifndef _WIN32

std::string GroupName(gid_t gid) {
    if (const group *entry = getgrgid(gid))
        return entry->gr_name;
    return std::to_string(gid);
}

std::string UserName(uid_t uid) {
    if (const passwd *entry = getpwuid(uid))
        return entry->pw_name;
    return std::to_string(uid);
}

// The group that an account was made with, of the account's own name: joining it would give away
// that user's files, not just the serial port.
bool PrivateGroup(const std::string &name, gid_t gid) {
    const passwd *user = getpwnam(name.c_str());
    return user && user->pw_gid == gid;
}

// Whether a user who joins the device's group may use the device, and gets little else with it:
// only the groups that systems make for serial access qualify, never root's or a user's own.
bool JoiningTheGroupGivesAccess(const struct stat &info) {
    const mode_t readWrite = S_IRGRP | S_IWGRP;
    if (info.st_gid == 0 || (info.st_mode & readWrite) != readWrite)
        return false;
    const group *entry = getgrgid(info.st_gid);
    if (!entry)
        return false;
    const std::string name = entry->gr_name;
    const bool forSerialAccess = name == "dialout" || name == "uucp" || name == "tty" || name == "serial";
    return forSerialAccess && !PrivateGroup(name, info.st_gid);
}

int FailPermission(int port, const std::string &device, const struct stat &info) {
    const std::string denied = PortLabel(port, device) + ": permission denied.\n";
    const std::string group = GroupName(info.st_gid);
    if (JoiningTheGroupGivesAccess(info))
        return Fail(COM_ERR_PERMISSION, denied + "The device belongs to the group \"" + group +
                                            "\". Add your user to it (sudo adduser $USER " + group +
                                            "), then log out and back in.");
    return Fail(COM_ERR_PERMISSION, denied + "The device belongs to the user \"" + UserName(info.st_uid) +
                                        "\" and the group \"" + group +
                                        "\". An administrator must grant your user access to it.");
}

// Lock files are named after the device: "LCK..ttyUSB0" (minicom and others) or, for devices
// in subfolders of /dev, "LCK..pts_3" (Qt).
std::vector<std::string> LockFileNames(const std::string &device) {
    char *real = realpath(device.c_str(), nullptr);
    const std::string path = real ? real : device;
    std::free(real);
    std::string underscored = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    std::replace(underscored.begin(), underscored.end(), '/', '_');
    return {"LCK.." + path.substr(path.rfind('/') + 1), "LCK.." + underscored};
}

bool ProcessAlive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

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

// "picocom (process 3678)"; "another program (process 3678)" when its name cannot be read.
std::string ProcessLabel(long pid) {
    std::string name = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
    name = name.substr(0, name.find('\n'));
    return (name.empty() ? "another program" : name) + " (process " + std::to_string(pid) + ")";
}

// A device as the kernel knows it, whatever path it was reached by.
struct DeviceId {
    dev_t number;
    long ptyIndex; // the N of /dev/pts/N; -1 when the device is no pseudo-terminal
};

DeviceId IdentifyDevice(const struct stat &info) {
    const unsigned kind = major(info.st_rdev);
    const bool ptySlave = kind >= 136 && kind <= 143; // the kernel's majors for /dev/pts/N
    return {info.st_rdev, ptySlave ? static_cast<long>((kind - 136) * 256 + minor(info.st_rdev)) : -1L};
}

// Whether the descriptor, a pseudo-terminal master (/dev/ptmx), is the other end of our pty.
// Kernels that do not tell which pty a master belongs to: any master counts as the sensor's end.
bool MasterOfPty(const std::string &fdInfoPath, long ptyIndex) {
    const std::string info = ReadSmallFile(fdInfoPath);
    const size_t at = info.find("tty-index:");
    if (at == std::string::npos)
        return true;
    return std::strtol(info.c_str() + at + std::strlen("tty-index:"), nullptr, 10) == ptyIndex;
}

enum class Access { Holds, DoesNotHold, Unreadable };

// Whether a process has the device open, found as fuser does, from its descriptors. The process
// that holds the master side of a pty plays the sensor (our simulator also keeps a slave open so
// that the line outlives the reader): it is not a second reader.
Access ProcessAccess(long pid, const DeviceId &device) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR *descriptors = opendir((base + "/fd").c_str());
    if (!descriptors)
        return errno == ENOENT || errno == ESRCH ? Access::DoesNotHold : Access::Unreadable;
    const dev_t ptyMaster = makedev(5, 2); // /dev/ptmx, /dev/pts/ptmx
    bool holdsDevice = false;
    bool holdsOurMaster = false;
    while (const dirent *entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string fdPath = base + "/fd/" + entry->d_name;
        // Only what lies in /dev is looked at: a file on a network share that has gone away
        // could make stat() hang, and sockets, pipes and the like are no device.
        char target[16] = {};
        if (readlink(fdPath.c_str(), target, sizeof target) < 5 || std::strncmp(target, "/dev/", 5) != 0)
            continue;
        struct stat info {};
        if (::stat(fdPath.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
            continue;
        if (info.st_rdev == device.number)
            holdsDevice = true;
        else if (device.ptyIndex >= 0 && info.st_rdev == ptyMaster &&
                 MasterOfPty(base + "/fdinfo/" + entry->d_name, device.ptyIndex))
            holdsOurMaster = true;
    }
    closedir(descriptors);
    return holdsDevice && !holdsOurMaster ? Access::Holds : Access::DoesNotHold;
}

struct HolderSearch {
    long pid = 0;            // a live process other than us that has the device open; 0: none found
    bool unreadable = false; // some processes could not be looked into (another user's)
};

HolderSearch FindHolder(const DeviceId &device) {
    HolderSearch found;
    DIR *processes = opendir("/proc");
    if (!processes) {
        found.unreadable = true;
        return found;
    }
    while (const dirent *entry = readdir(processes)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid())
            continue;
        const Access access = ProcessAccess(pid, device);
        if (access == Access::Unreadable)
            found.unreadable = true;
        if (access == Access::Holds) {
            found.pid = pid;
            break;
        }
    }
    closedir(processes);
    return found;
}

std::string HolderLabel(const HolderSearch &found) {
    return found.pid ? ProcessLabel(found.pid) : "another program";
}

struct LockFileContent {
    long pid = 0;      // the process it names; 0 when it names none
    bool byQt = false; // Qt holds a flock on its lock files for as long as it holds the lock
};

// "      4242\n" (minicom and others) or Qt's "4242\n<program>\n<host>\n...".
LockFileContent ReadLockFile(int fd) {
    char text[128] = {};
    ssize_t got = 0;
    do
        got = ::pread(fd, text, sizeof text - 1, 0);
    while (got < 0 && errno == EINTR);
    LockFileContent content;
    if (got <= 0)
        return content;
    content.pid = std::max(0L, std::strtol(text, nullptr, 10));
    const char *afterPid = std::strchr(text, '\n');
    content.byQt = afterPid && afterPid[1] != '\0' && afterPid[1] != '\n';
    return content;
}

// Who holds the device by a lock file; empty when nobody does. A lock file counts only while its
// flock is held (Qt's) or while the process it names has the device open (others'); one whose
// process has ended, or whose number now belongs to an unrelated process, is stale and removed,
// as Qt and minicom do, so that it does not keep the port closed for ever.
std::string LockFileHolder(const std::string &device, const DeviceId &id) {
    for (const char *dir : {"/var/lock", "/run/lock"}) {
        for (const std::string &name : LockFileNames(device)) {
            const std::string path = std::string(dir) + "/" + name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0)
                continue;
            const LockFileContent lock = ReadLockFile(fd);
            const long pid = lock.pid;
            const bool flockHeld = flock(fd, LOCK_EX | LOCK_NB) != 0;
            std::string holder;
            if (pid == getpid()) {
                // Ours: whether our other port has the device is settled by the device's own flock.
            } else if (flockHeld) {
                holder = pid && ProcessAlive(pid) ? ProcessLabel(pid) : "another program";
            } else if (pid && !lock.byQt && ProcessAlive(pid)) {
                const Access access = ProcessAccess(pid, id);
                if (access == Access::Holds)
                    holder = ProcessLabel(pid);
                else if (access == Access::Unreadable) // another user's: the lock file is all we know
                    holder = "another program (process " + std::to_string(pid) + ")";
            }
            struct stat info {};
            if (holder.empty() && !flockHeld && pid && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
                ::unlink(path.c_str()); // stale; one we may not remove is left to Qt
            ::close(fd);
            if (!holder.empty())
                return holder;
        }
    }
    return {};
}

bool HeldExclusively(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

// A user who is no administrator cannot open a tty that is in exclusive mode, nor clear the
// mode; it stays until the last descriptor of the tty is closed.
int FailLeftExclusive(int port, const std::string &device, const HolderSearch &found) {
    const std::string cause = found.unreadable
                                  ? " is locked: a program of another user has it open, or a program that has ended "
                                    "left it in exclusive mode."
                                  : " is locked: a program that has ended left it in exclusive mode.";
    return Fail(COM_ERR_IN_USE,
                PortLabel(port, device) + cause +
                    "\nThis clears when whatever else keeps the device open closes it (for a simulated sensor, "
                    "restart the simulator), when the adapter is unplugged and plugged in again, or when an "
                    "administrator opens the port once. Then press Start again.");
}

// The number of our own open port on the device; 0 when there is none. The search for other
// programs passes over us, and as a user who is no administrator we could not even open it.
int OwnPortOn(const DeviceId &id) {
    for (const auto &[number, open] : g_ports) {
        struct stat info {};
        if (open->lockFd >= 0 && fstat(open->lockFd, &info) == 0 && info.st_rdev == id.number)
            return number;
    }
    return 0;
}

// Opens our own descriptor of the device and takes its flock; returns it, or a negative error.
// The port is in use only while another live process has the device open or holds its flock
// or lock file: an exclusive mode or a lock file that a killed program left behind is not.
int ClaimDevice(int port, const std::string &device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0)
        return errno == EACCES ? Fail(COM_ERR_PERMISSION, PortLabel(port, device) + ": permission denied.")
                               : FailNoDevice(port, device);
    if (!S_ISCHR(info.st_mode))
        return Fail(COM_ERR_NOT_SERIAL, PortLabel(port, device) + " is not a serial port.");
    const DeviceId id = IdentifyDevice(info);
    if (const int own = OwnPortOn(id)) {
        const std::string other = "COM" + std::to_string(own);
        return Fail(COM_ERR_IN_USE, PortLabel(port, device) + " is in use by this program as " + other + ".\nClose " +
                                        other + ", or choose another port.");
    }
    if (const std::string holder = LockFileHolder(device, id); !holder.empty())
        return FailInUse(port, device, holder);

    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return FailPermission(port, device, info);
        if (error == EBUSY) {
            const HolderSearch found = FindHolder(id);
            return found.pid ? FailInUse(port, device, ProcessLabel(found.pid))
                             : FailLeftExclusive(port, device, found);
        }
        if (error == ENOENT || error == ENXIO || error == ENODEV || error == EIO)
            return FailNoDevice(port, device);
        return Fail(COM_ERR_OPEN_FAILED, PortLabel(port, device) + " could not be opened: " + std::strerror(error));
    }
    if (!isatty(fd)) {
        ::close(fd);
        return Fail(COM_ERR_NOT_SERIAL, PortLabel(port, device) + " is not a serial port.");
    }
    // The flock first: it also keeps out our own other ports, which the search below passes over.
    const bool flockHeld = flock(fd, LOCK_EX | LOCK_NB) != 0;
    const HolderSearch found = FindHolder(id);
    if (flockHeld || found.pid) {
        ::close(fd);
        return FailInUse(port, device, HolderLabel(found));
    }
#ifdef TIOCNXCL
    if (HeldExclusively(fd))
        ioctl(fd, TIOCNXCL); // left by a program that has ended; Qt sets it again for us
#endif
    return fd;
}

// Bytes the system has received that Qt has not fetched yet; negative when the line is gone.
int BytesInDriver(const ComPort &port) {
    const int fd = static_cast<int>(port.serial.handle());
    pollfd line{fd, POLLIN, 0};
    int ready = 0;
    do // a signal that lands meanwhile says nothing about the line
        ready = poll(&line, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return -1;
    int waiting = 0;
    int result = 0;
    do
        result = ioctl(fd, FIONREAD, &waiting);
    while (result < 0 && errno == EINTR);
    return result == 0 ? waiting : -1;
}

// The program looks at the line on its own ticks, so the kernel need not wake us for each byte
// as it arrives (at 1200 baud a frame comes in a byte at a time): the line reads as ready only
// once a queue's worth waits, or when it hangs up. What waits is counted with FIONREAD and
// read from the device itself.
void WakeOnlyForAFullQueue(const ComPort &port) {
    const int fd = static_cast<int>(port.serial.handle());
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return;
    settings.c_cc[VMIN] = 255;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &settings);
}

// Up to count bytes that have arrived: what Qt has fetched first, then what the system holds.
qint64 ReadArrived(ComPort &port, char *buffer, qint64 count) {
    qint64 got = port.serial.read(buffer, count);
    if (got < 0)
        return got;
    const int fd = static_cast<int>(port.serial.handle());
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(count - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // nothing more has arrived, or the line is gone
            break;
        got += n;
    }
    return got;
}

// Waits up to milliseconds for more bytes, or for the line to go away; false when none came.
bool WaitForMore(const ComPort &port, qint64 milliseconds) {
    QElapsedTimer clock;
    clock.start();
    const int before = BytesInDriver(port);
    while (clock.elapsed() < milliseconds) {
        const int now = BytesInDriver(port);
        if (now < 0 || now > before)
            return now > before;
        timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

#else

int BytesInDriver(const ComPort &) { return 0; }
void WakeOnlyForAFullQueue(const ComPort &) {}
qint64 ReadArrived(ComPort &port, char *buffer, qint64 count) { return port.serial.read(buffer, count); }
bool WaitForMore(ComPort &port, qint64 milliseconds) {
    return port.serial.waitForReadyRead(static_cast<int>(milliseconds));
}

#endif

QSerialPort::Parity ParityFromCode(int parity) {
    switch (parity) {
    case 1:
        return QSerialPort::OddParity;
    case 2:
        return QSerialPort::EvenParity;
    case 3:
        return QSerialPort::MarkParity;
    case 4:
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

bool SettingsValid(long baudRate, int parity, int dataBits, int stopBits) {
    return baudRate > 0 && baudRate <= INT_MAX && parity >= 0 && parity <= 4 && dataBits >= 5 && dataBits <= 8 &&
           (stopBits == 1 || stopBits == 2);
}

bool ApplySettings(QSerialPort &serial, long baudRate, int parity, int dataBits, int stopBits) {
    return serial.setBaudRate(static_cast<qint32>(baudRate)) &&
           serial.setDataBits(static_cast<QSerialPort::DataBits>(dataBits)) &&
           serial.setParity(ParityFromCode(parity)) &&
           serial.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
           serial.setFlowControl(QSerialPort::NoFlowControl);
}

int FailQtOpen(int port, const ComPort &opened) {
    switch (opened.serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        return FailNoDevice(port, opened.device);
    case QSerialPort::NoError:
    case QSerialPort::PermissionError:
        // We could open the device ourselves a moment ago, so what stops Qt is a lock.
        return FailInUse(port, opened.device, "another program");
    default:
        return Fail(COM_ERR_OPEN_FAILED, PortLabel(port, opened.device) +
                                             " could not be opened: " + opened.serial.errorString().toStdString());
    }
}

const char *GenericErrorText(int code) {
    switch (code) {
    case COM_ERR_BAD_PORT_NUMBER:
        return "The port number must be between 1 and 1024.";
    case COM_ERR_NOT_OPEN:
        return "The serial port is not open.";
    case COM_ERR_NO_DEVICE:
        return "The serial port does not exist.";
    case COM_ERR_PERMISSION:
        return "Permission to use the serial port was denied.";
    case COM_ERR_IN_USE:
        return "The serial port is in use by another program.";
    case COM_ERR_NOT_SERIAL:
        return "The device is not a serial port.";
    case COM_ERR_SETTINGS:
        return "The serial port does not accept the requested settings.";
    case COM_ERR_OPEN_FAILED:
        return "The serial port could not be opened.";
    case COM_ERR_PORT_FAILED:
        return "The serial port stopped working: the device was removed or hung up.";
    case COM_ERR_MAPPED_BY_COMMAND_LINE:
        return "The port's device was given on the command line; it stays for as long as the program runs.";
    default:
        return "Unknown serial port error.";
    }
}

// The path a device is reached by in the end, through any links; empty when there is no such device.
std::string RealPath(const std::string &path) {
#ifdef _WIN32
    return path; // COM3 and the like are no files
#else
    char *real = realpath(path.c_str(), nullptr);
    const std::string resolved = real ? real : "";
    std::free(real);
    return resolved;
#endif
}

// The links in byIdFolder by the device they lead to; the first by name where several do.
std::map<std::string, std::string> LinksByDevice(const std::string &byIdFolder) {
    std::map<std::string, std::string> links;
    const QDir folder(QString::fromStdString(byIdFolder));
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const std::string link = folder.filePath(name).toStdString();
        if (const std::string device = RealPath(link); !device.empty())
            links.emplace(device, link);
    }
    return links;
}

// What an adapter tells of itself.
struct AdapterStrings {
    QString maker, product, serial;
};

#ifdef __linux__
QString FirstLine(const std::string &path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
}

QString Either(const QString &wanted, const QString &otherwise) { return wanted.isEmpty() ? otherwise : wanted; }

// What the system knows of the adapter behind a device (its real path). Linux keeps the strings of
// a USB adapter in the USB device that the tty's device belongs to, a few folders up
// (/sys/class/tty/ttyUSB0/device leads into its interface); a port on the board has none. Reading
// them is quick, where asking Qt about one port lists every tty of the machine. An adapter without
// a name is known by its vendor and product numbers, as udev names it.
AdapterStrings StringsOfAdapter(const std::string &device, const std::string &sysFolder) {
    const std::string ttyName = device.substr(device.find_last_of('/') + 1);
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
#else
AdapterStrings StringsOf(const QSerialPortInfo &info) {
    return {info.manufacturer().trimmed(), info.description().trimmed(), info.serialNumber().trimmed()};
}

AdapterStrings StringsOfAdapter(const std::string &device, const std::string &) {
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        if (info.systemLocation().toStdString() == device || info.portName().toStdString() == device)
            return StringsOf(info);
    return {};
}
#endif

// "FTDI FT232R USB UART, serial number A10K3ZBC, /dev/serial/by-id/usb-FTDI_..."; the maker is
// left out where the product's name already begins with it.
std::string Describe(const AdapterStrings &adapter, const std::string &byIdLink) {
    const QString &maker = adapter.maker, &product = adapter.product;
    const QString name = product.startsWith(maker, Qt::CaseInsensitive) ? product : (maker + " " + product).trimmed();
    std::vector<std::string> parts;
    if (!name.isEmpty())
        parts.push_back(name.toStdString());
    if (!adapter.serial.isEmpty())
        parts.push_back("serial number " + adapter.serial.toStdString());
    if (!byIdLink.empty())
        parts.push_back(byIdLink);
    std::string description;
    for (const std::string &part : parts)
        description += (description.empty() ? "" : ", ") + part;
    return description;
}

std::string LinkTo(const std::map<std::string, std::string> &links, const std::string &device) {
    const auto found = links.find(RealPath(device));
    return found == links.end() ? std::string() : found->second;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits that begins at `at`.
size_t DigitsEnd(const std::string &text, size_t at) {
    while (at < text.size() && IsDigit(text[at]))
        ++at;
    return at;
}

// Where the value of the digits from `at` to `end` begins: past leading zeros, keeping one digit.
size_t PastZeros(const std::string &text, size_t at, size_t end) {
    while (at + 1 < end && text[at] == '0')
        ++at;
    return at;
}

// Compares the numbers in a and b that begin at i and j: negative, 0 or positive; moves i and j past them.
int CompareNumbers(const std::string &a, size_t *i, const std::string &b, size_t *j) {
    const size_t endA = DigitsEnd(a, *i), endB = DigitsEnd(b, *j);
    const size_t fromA = PastZeros(a, *i, endA), fromB = PastZeros(b, *j, endB);
    *i = endA;
    *j = endB;
    if (endA - fromA != endB - fromB) // more digits, a larger number
        return endA - fromA < endB - fromB ? -1 : 1;
    return a.compare(fromA, endA - fromA, b, fromB, endB - fromB);
}

} // namespace

namespace engine {

void SetComDevice(int port, const std::string &device) { g_commandLineDevices[port] = device; }

bool DevicePathBefore(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            if (const int order = CompareNumbers(a, &i, b, &j); order != 0)
                return order < 0;
        } else if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        } else {
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // "ttyS01" and "ttyS1": apart all the same
}

std::vector<SerialDeviceInfo> ListSerialDevices(const std::string &byIdFolder, const std::string &sysFolder) {
    const std::map<std::string, std::string> links = LinksByDevice(byIdFolder);
    std::vector<SerialDeviceInfo> devices;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        const std::string device = info.systemLocation().toStdString();
#ifdef __linux__ // from where the line beside the port number has it
        const AdapterStrings adapter = StringsOfAdapter(RealPath(device), sysFolder);
#else
        const AdapterStrings adapter = StringsOf(info);
        (void)sysFolder;
#endif
        devices.push_back({device, Describe(adapter, LinkTo(links, device))});
    }
    using Info = SerialDeviceInfo;
    std::sort(devices.begin(), devices.end(),
              [](const Info &a, const Info &b) { return DevicePathBefore(a.device, b.device); });
    const auto same = [](const Info &a, const Info &b) { return a.device == b.device; };
    devices.erase(std::unique(devices.begin(), devices.end(), same), devices.end());
    return devices;
}

// A device that is no adapter (a pseudo-terminal, say) is known only by a link to it.
std::string DescribeSerialDevice(const char *device, const std::string &byIdFolder, const std::string &sysFolder) {
    if (!device || !*device)
        return {};
    const std::string target = RealPath(device);
    if (target.empty())
        return {};
    return Describe(StringsOfAdapter(target, sysFolder), LinkTo(LinksByDevice(byIdFolder), target));
}

SerialAdapterInfo DescribeSerialAdapter(const char *device, const std::string &byIdFolder, const std::string &sysFolder) {
    const std::string target = RealPath(device ? device : "");
    if (target.empty())
        return {};
    const AdapterStrings adapter = StringsOfAdapter(target, sysFolder);
    const std::string link = LinkTo(LinksByDevice(byIdFolder), target);
    return {adapter.maker.toStdString(), adapter.product.toStdString(), adapter.serial.toStdString(),
            link.substr(link.find_last_of('/') + 1)};
}

void CloseAllComPorts() { g_ports.clear(); }

} // namespace engine

std::string ComPortDevice(int port) {
    for (const std::map<int, std::string> *mapping : {&g_commandLineDevices, &g_chosenDevices})
        if (auto mapped = mapping->find(port); mapped != mapping->end())
            return mapped->second;
#ifdef _WIN32
    return "COM" + std::to_string(port);
#else
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

bool ComPortMappedByCommandLine(int port) { return g_commandLineDevices.count(port) != 0; }

int SetComPortDevice(int port, const char *device) {
    if (!PortNumberValid(port))
        return Fail(COM_ERR_BAD_PORT_NUMBER, GenericErrorText(COM_ERR_BAD_PORT_NUMBER));
    if (!device)
        return Fail(COM_ERR_SETTINGS, "No device was given for COM" + std::to_string(port) + ".");
    if (ComPortMappedByCommandLine(port))
        return Fail(COM_ERR_MAPPED_BY_COMMAND_LINE, PortLabel(port, ComPortDevice(port)) +
                                                        " was given on the command line (--com" +
                                                        std::to_string(port) + "=); it stays for this run.");
    if (*device)
        g_chosenDevices[port] = device;
    else
        g_chosenDevices.erase(port);
    return 0;
}

std::vector<SerialDeviceInfo> ListSerialDevices(void) { return engine::ListSerialDevices(kSystemByIdFolder); }

std::string DescribeSerialDevice(const char *device) { return engine::DescribeSerialDevice(device, kSystemByIdFolder); }

SerialAdapterInfo DescribeSerialAdapter(const char *device) {
    return engine::DescribeSerialAdapter(device, kSystemByIdFolder);
}

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int) {
    if (!PortNumberValid(port))
        return Fail(COM_ERR_BAD_PORT_NUMBER, GenericErrorText(COM_ERR_BAD_PORT_NUMBER));
    g_ports.erase(port); // opening again reconfigures
    const std::string device = deviceName && *deviceName ? deviceName : ComPortDevice(port);
    if (!SettingsValid(baudRate, parity, dataBits, stopBits))
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + ": unsupported port settings.");

    auto opened = std::make_unique<ComPort>();
    opened->device = device;
#ifndef _WIN32
    const int claimed = ClaimDevice(port, device);
    if (claimed < 0)
        return claimed;
    opened->lockFd = claimed;
#endif
    opened->serial.setPortName(QString::fromStdString(device));
    if (!opened->serial.open(QIODevice::ReadWrite))
        return FailQtOpen(port, *opened);
    if (!ApplySettings(opened->serial, baudRate, parity, dataBits, stopBits))
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + " does not accept the port settings: " +
                                          opened->serial.errorString().toStdString());
    if (inputQueueSize > 0)
        opened->serial.setReadBufferSize(inputQueueSize);
    WakeOnlyForAFullQueue(*opened);
    ComPort *raw = opened.get();
    QObject::connect(&raw->serial, &QSerialPort::errorOccurred, &raw->serial, [raw](QSerialPort::SerialPortError e) {
        // A hung-up tty reads as end of file, which Qt may report as a read error only.
        const bool lineGone =
            e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && BytesInDriver(*raw) < 0);
        if (raw->failed || !lineGone)
            return;
        raw->failed = true;
        // Qt is inside its own read handler here; the port is closed as soon as that has returned.
        QTimer::singleShot(0, &raw->serial, [raw] { raw->release(); });
    });
    g_ports[port] = std::move(opened);
    return 0;
}

int CloseCom(int port) { return g_ports.erase(port) ? 0 : COM_ERR_NOT_OPEN; }

int FlushInQ(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!found->serial.isOpen())
        return COM_ERR_PORT_FAILED;
    found->serial.clear(QSerialPort::Input);
    return 0;
}

int SetComTime(int port, double timeoutSeconds) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (std::isnan(timeoutSeconds))
        return COM_ERR_SETTINGS;
    found->timeoutSeconds = std::clamp(timeoutSeconds, 0.0, kLongestTimeoutSeconds);
    return 0;
}

int GetInQLen(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    const int inDriver = found->failed ? -1 : BytesInDriver(*found);
    if (inDriver < 0) {
        found->failed = true;
        found->release();
        return COM_ERR_PORT_FAILED;
    }
    return static_cast<int>(found->serial.bytesAvailable()) + inDriver;
}

int ComRd(int port, char *buffer, int count) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!buffer || count < 0)
        return COM_ERR_SETTINGS;
    if (!found->serial.isOpen())
        return COM_ERR_PORT_FAILED; // released when its line went away
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = static_cast<qint64>(found->timeoutSeconds * 1000.0);
    qint64 got = 0;
    while (got < count) {
        const qint64 n = ReadArrived(*found, buffer + got, count - got);
        if (n < 0)
            break;
        got += n;
        const qint64 remainingMs = limitMs - clock.elapsed();
        if (got == count || remainingMs <= 0)
            break;
        if (!WaitForMore(*found, remainingMs))
            break;
    }
    if (got == 0 && found->failed)
        return COM_ERR_PORT_FAILED;
    return static_cast<int>(got);
}

const char *GetRS232ErrorString(int errorCode) {
    if (errorCode == g_lastErrorCode && !g_lastErrorText.empty())
        return g_lastErrorText.c_str();
    return GenericErrorText(errorCode);
}
