// Who holds a serial device on POSIX systems, and what may be done about it. Before a device is
// opened we look at it ourselves, so that a failure can be worded in a way a person can act on, and
// so that a device that another live program holds (has it open, its flock, its lock file) is never
// shared: two readers would split one byte stream between them. What a killed program leaves behind
// (an exclusive mode, a lock file) does not keep the port closed.
#include "platform/core/serial_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using engine::FailInUse;
using engine::FailNoDevice;
using engine::FileNameOf;
using engine::FirstLine;
using engine::PortLabel;
using engine::ReadSmallFile;

int Fail(int code, const std::string &text, int advice = COM_ADVICE_NONE) {
    return engine::FailSerial(code, text, advice);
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
const char *const kLockFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                    "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

bool ProcessAlive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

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

std::string HolderLabel(const HolderSearch &found) { return found.pid ? ProcessLabel(found.pid) : "another program"; }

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
    return engine::OwnPortWhere([&id](const engine::SerialLine &open) {
        struct stat info {};
        return fstat(engine::LineDescriptor(open), &info) == 0 && IsTheDevice(info, id);
    });
}

} // namespace

namespace engine {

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

int ClaimDevice(int port, const std::string &device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0)
        return errno == EACCES ? Fail(COM_ERR_PERMISSION, PortLabel(port, device) + ": permission denied.")
                               : FailNoDevice(port, device);
    if (!S_ISCHR(info.st_mode))
        return Fail(COM_ERR_NOT_SERIAL, PortLabel(port, device) + " is not a serial port.");
    const DeviceId id = IdentifyDevice(info);
    if (const int own = OwnPortOn(id))
        return engine::FailOwnPort(port, device, own);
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

} // namespace engine
