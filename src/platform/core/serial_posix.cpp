// Serial ports on POSIX systems, on termios. Before a device is opened we look at it ourselves,
// so that a failure can be worded in a way a person can act on, and so that a device that
// another live program holds (has it open, its flock, its lock file) is never shared: two
// readers would split one byte stream between them. What a killed program leaves behind (an
// exclusive mode, a lock file) does not keep the port closed.
#include "platform/core/serial_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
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

namespace {

using engine::FailInUse;
using engine::FailNoDevice;
using engine::PortLabel;

int Fail(int code, const std::string &text, int advice = COM_ADVICE_NONE) {
    return engine::FailSerial(code, text, advice);
}

struct ComPort {
    int fd = -1; // the device, holding its flock
    std::string device;
    termios before{};    // the line's settings as we found them, given back on close
    int lockFileFd = -1; // our lock file, holding its flock
    std::string lockFile;
    double timeoutSeconds = 5.0;
    bool failed = false; // the line went away; the port stays known until CloseCom

    ComPort() = default;
    ComPort(const ComPort &) = delete;
    ComPort &operator=(const ComPort &) = delete;
    ~ComPort() { release(); }

    // Gives the device back, with its settings and without its exclusive mode, and removes our
    // lock file. A line that has hung up is released at once, and only remembered.
    void release() {
        if (fd >= 0) {
            tcsetattr(fd, TCSANOW, &before);
            ioctl(fd, TIOCNXCL);
            ::close(fd);
        }
        fd = -1;
        if (lockFileFd >= 0) {
            ::unlink(lockFile.c_str());
            ::close(lockFileFd);
        }
        lockFileFd = -1;
    }
};

std::map<int, std::unique_ptr<ComPort>> g_ports;

ComPort *FindPort(int port) {
    auto it = g_ports.find(port);
    return it == g_ports.end() ? nullptr : it->second.get();
}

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
// in subfolders of /dev, "LCK..pts_3"; ours is named after the path the device was given by
// ("LCK..serial_by-id_usb-FTDI_..."), as Qt named them.
std::string LockFileName(const std::string &path) {
    std::string underscored = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    std::replace(underscored.begin(), underscored.end(), '/', '_');
    return "LCK.." + underscored;
}

std::vector<std::string> LockFileNames(const std::string &device) {
    char *real = realpath(device.c_str(), nullptr);
    const std::string path = real ? real : device;
    std::free(real);
    std::vector<std::string> names = {"LCK.." + path.substr(path.rfind('/') + 1), LockFileName(path)};
    if (std::find(names.begin(), names.end(), LockFileName(device)) == names.end())
        names.push_back(LockFileName(device));
    return names;
}

// The folders that lock files are kept in, in the order Qt's serial port looked for one to write in.
const char *const kLockFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                    "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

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
    long ptyIndex;   // the N of /dev/pts/N; -1 when the device is no pseudo-terminal
    dev_t ptyFolder; // the instance of /dev/pts it is in: a container's has its own N's
};

DeviceId IdentifyDevice(const struct stat &info) {
    const unsigned kind = major(info.st_rdev);
    const bool ptySlave = kind >= 136 && kind <= 143; // the kernel's majors for /dev/pts/N
    return {info.st_rdev, ptySlave ? static_cast<long>((kind - 136) * 256 + minor(info.st_rdev)) : -1L,
            ptySlave ? info.st_dev : 0};
}

// Whether a node, as stat() gives it, is the device: the same number, and for a pseudo-terminal
// the same /dev/pts, as a container's /dev/pts/1 has the number of ours and is another line.
bool IsTheDevice(const struct stat &info, const DeviceId &device) {
    return info.st_rdev == device.number && (device.ptyIndex < 0 || info.st_dev == device.ptyFolder);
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
        if (IsTheDevice(info, device))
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

// Who holds the device by the lock file at path; empty when nobody does. A lock file counts only
// while its flock is held (ours and Qt's) or while the process it names has the device open
// (others'); one whose process has ended, or whose number now belongs to an unrelated process, is
// stale and removed, as Qt and minicom do, so that it does not keep the port closed for ever.
std::string LockFileHolderAt(const std::string &path, const DeviceId &id) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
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
        ::unlink(path.c_str()); // stale; one we may not remove keeps the port closed
    ::close(fd);
    return holder;
}

std::string LockFileHolder(const std::string &device, const DeviceId &id) {
    for (const char *dir : kLockFolders)
        for (const std::string &name : LockFileNames(device))
            if (std::string holder = LockFileHolderAt(std::string(dir) + "/" + name, id); !holder.empty())
                return holder;
    return {};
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

// What Qt's lock files hold, line by line, and older copies of the program check: our process
// number, our program's name, the host's name, the machine's id and the boot's id.
std::string LockFileContentText() {
    char exe[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string machine = FirstLine("/etc/machine-id");
    if (machine.empty())
        machine = FirstLine("/var/lib/dbus/machine-id");
    return std::to_string(getpid()) + "\n" + (length > 0 ? FileNameOf(exe) : std::string()) + "\n" + host + "\n" +
           machine + "\n" + FirstLine("/proc/sys/kernel/random/boot_id") + "\n";
}

// The folder our lock file goes in: the first that can be read and holds the file or can be written.
std::string LockFilePath(const std::string &device) {
    const std::string name = LockFileName(device);
    for (const char *dir : kLockFolders) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(dir, R_OK) == 0 && (::access(path.c_str(), F_OK) == 0 || ::access(dir, W_OK) == 0))
            return path;
    }
    return {};
}

// Writes our lock file for the device, with its flock held for as long as we hold the port.
// Returns its descriptor, -1 when another's is in the way, or -2 when there is nowhere to write one.
int TakeLockFile(const std::string &path) {
    if (path.empty())
        return -2;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return errno == EEXIST ? -1 : -2;
    flock(fd, LOCK_EX | LOCK_NB);
    const std::string text = LockFileContentText();
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::unlink(path.c_str());
        ::close(fd);
        return -2;
    }
    return fd;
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
                    "administrator opens the port once.",
                COM_ADVICE_TRY_AGAIN);
}

// The number of our own open port on the device; 0 when there is none. The search for other
// programs passes over us, and as a user who is no administrator we could not even open it.
int OwnPortOn(const DeviceId &id) {
    for (const auto &[number, open] : g_ports) {
        struct stat info {};
        if (open->fd >= 0 && fstat(open->fd, &info) == 0 && IsTheDevice(info, id))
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
    if (HeldExclusively(fd))
        ioctl(fd, TIOCNXCL); // left by a program that has ended; set again for us once the port is ours
    return fd;
}

// Bytes the system has received and we have not read yet; negative when the line is gone. The
// program looks at the line on its own ticks, so nothing waits for each byte as it arrives.
int BytesInDriver(const ComPort &port) {
    pollfd line{port.fd, POLLIN, 0};
    int ready = 0;
    do // a signal that lands meanwhile says nothing about the line
        ready = poll(&line, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return -1;
    int waiting = 0;
    int result = 0;
    do
        result = ioctl(port.fd, FIONREAD, &waiting);
    while (result < 0 && errno == EINTR);
    return result == 0 ? waiting : -1;
}

// Up to count bytes that have arrived; -1 when the line is gone before any came.
long ReadArrived(ComPort &port, char *buffer, long count) {
    long got = 0;
    while (got < count) {
        const ssize_t n = ::read(port.fd, buffer + got, static_cast<size_t>(count - got));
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

// Waits up to milliseconds for more bytes, or for the line to go away; false when none came.
bool WaitForMore(ComPort &port, long milliseconds) {
    pollfd line{port.fd, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&line, 1, static_cast<int>(std::min(milliseconds, kLongestWaitMs)));
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        port.failed = true;
    return ready > 0 && !port.failed && (line.revents & POLLIN);
}

bool BaudRateCode(long baudRate, speed_t *code) {
    static const std::pair<long, speed_t> rates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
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

void CloseAllComPorts() { g_ports.clear(); }

} // namespace engine

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits, int,
                  int) {
    if (!engine::PortNumberValid(port))
        return Fail(COM_ERR_BAD_PORT_NUMBER, engine::GenericErrorText(COM_ERR_BAD_PORT_NUMBER));
    g_ports.erase(port); // opening again reconfigures
    const std::string device = deviceName && *deviceName ? deviceName : ComPortDevice(port);
    if (!engine::SettingsValid(baudRate, parity, dataBits, stopBits))
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + ": unsupported port settings.");

    auto opened = std::make_unique<ComPort>();
    opened->device = device;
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
    if (const std::string problem = ApplySettings(claimed, baudRate, parity, dataBits, stopBits); !problem.empty())
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + " does not accept the port settings: " + problem);
    g_ports[port] = std::move(opened);
    return 0;
}

int CloseCom(int port) { return g_ports.erase(port) ? 0 : COM_ERR_NOT_OPEN; }

int FlushInQ(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (found->fd < 0)
        return COM_ERR_PORT_FAILED;
    tcflush(found->fd, TCIFLUSH);
    return 0;
}

int SetComTime(int port, double timeoutSeconds) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (std::isnan(timeoutSeconds))
        return COM_ERR_SETTINGS;
    found->timeoutSeconds = std::clamp(timeoutSeconds, 0.0, LONGEST_COM_TIMEOUT_SECONDS);
    return 0;
}

int GetInQLen(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    const int inDriver = found->failed || found->fd < 0 ? -1 : BytesInDriver(*found);
    if (inDriver < 0) {
        found->failed = true;
        found->release();
        return COM_ERR_PORT_FAILED;
    }
    return inDriver;
}

int ComRd(int port, char *buffer, int count) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!buffer || count < 0)
        return COM_ERR_SETTINGS;
    if (found->fd < 0)
        return COM_ERR_PORT_FAILED; // released when its line went away
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long limitMs = std::lround(found->timeoutSeconds * 1000.0);
    long got = 0;
    while (got < count) {
        const long n = ReadArrived(*found, buffer + got, count - got);
        if (n < 0) {
            found->failed = true;
            break;
        }
        got += n;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        if (got == count || elapsedMs >= limitMs || !WaitForMore(*found, limitMs - elapsedMs))
            break;
    }
    if (found->failed)
        found->release();
    if (got == 0 && found->failed)
        return COM_ERR_PORT_FAILED;
    return static_cast<int>(got);
}
