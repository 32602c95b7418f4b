// Serial ports that another program holds, through real pseudo-terminals and real programs: a
// second logger, one that was killed, a sensor's own end, lock files, and a device that is forbidden.
#include "platform/ui/engine_internal.h"
#include "sensor_pty.h"
#include "support/child_process.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QLockFile>
#include <QSysInfo>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

constexpr int kPort = 4;

int OpenPort(int port, const std::string &device) {
    return OpenComConfig(port, device.c_str(), 1200, 0, 8, 1, 512, 512);
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A program started for a test, ended with SIGKILL at the latest when the test is done.
class Process {
  public:
    // Runs args (args[0] a path) with the descriptors `input` as its 0 and `third` as its 3
    // where they are >= 0, as the user nobody when asNobody.
    explicit Process(const std::vector<std::string> &args, int input = -1, int third = -1, bool asNobody = false) {
        ChildSetup setup;
        setup.command = args;
        setup.stdinFd = input;
        setup.stdoutFd = output_.writeEnd();
        setup.stderrFd = STDERR_FILENO;
        if (third >= 0)
            setup.passedFds = {{3, third}};
        if (asNobody)
            setup.uid = setup.gid = 65534;
        child_.Start(setup, &startError_);
        output_.CloseWriteEnd();
        if (startError_ != 0)
            end();
    }

    bool running() const { return child_.Started() && !ended_; }
    int startError() const { return startError_; }
    pid_t pid() const { return child_.pid(); }
    // The program's name and number as the messages give them.
    std::string label(const char *name) const { return std::string(name) + " (process " + std::to_string(pid()) + ")"; }

    // A line of its output, without the newline; what there is when it ends or after ten seconds.
    std::string readLine() { return output_.ReadLine(); }
    std::string readRest() {
        std::string rest;
        for (std::string line = readLine(); !line.empty(); line = readLine())
            rest += line + "\n";
        return rest;
    }

    void end() {
        if (running()) {
            child_.Signal(SIGKILL);
            child_.Wait();
        }
        ended_ = true;
    }

  private:
    ChildOutput output_;
    ChildProcess child_;
    int startError_ = 0;
    bool ended_ = false;
};

// Another copy of the program: holds the port through our engine until it is killed.
struct PortHolder : Process {
    explicit PortHolder(const std::string &path) : Process({PORT_HOLDER_PATH, path}), device(path) {
        opened = readLine() == "0";
        message = readLine();
    }
    // Killed, it leaves Qt's lock file behind; removed here unless an open since has done so.
    ~PortHolder() {
        end();
        std::string name = device.substr(std::strlen("/dev/"));
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string lockFile = "/var/lock/LCK.." + name;
        long owner = 0;
        if (std::ifstream(lockFile) >> owner && owner == pidAtStart)
            unlink(lockFile.c_str());
    }
    const std::string device;
    const pid_t pidAtStart = pid();
    bool opened = false;
    std::string message;
};

// What an open by the user nobody gives: the result and the message.
struct Attempt {
    int result = 1;
    std::string message;
    int startError = 0;
};

Attempt OpenAsNobody(const std::string &device) {
    Process open({PORT_HOLDER_PATH, device, "--try"}, -1, -1, true);
    Attempt attempt;
    attempt.startError = open.startError();
    if (open.running()) {
        attempt.result = std::atoi(open.readLine().c_str());
        attempt.message = open.readRest();
    }
    return attempt;
}

int OpenDevice(const std::string &device) { return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

void ExpectInUse(const std::string &device, const std::string &holder, const std::string &by = "") {
    const int error = OpenPort(kPort, device);
    EXPECT_EQ(error, COM_ERR_IN_USE) << holder;
    const std::string text = GetRS232ErrorString(error);
    EXPECT_TRUE(Contains(text, "in use")) << holder << ": " << text;
    EXPECT_TRUE(Contains(text, device)) << holder << ": " << text;
    EXPECT_FALSE(Contains(text, "Start")) << holder << ": " << text;
    if (!by.empty()) {
        EXPECT_TRUE(Contains(text, " is in use by " + by + ".\n")) << holder << ": " << text;
    }
    EXPECT_EQ(GetInQLen(kPort), COM_ERR_NOT_OPEN) << holder;
}

bool ExclusiveModeLeftBehind(const std::string &text) {
    return Contains(text, "locked") && Contains(text, "exclusive mode") && Contains(text, "has ended");
}

// A port that nobody holds any more opens at once. Only an administrator can open a tty that
// was left in exclusive mode while something else (here the sensor's end) keeps it alive;
// anybody else is told so.
void ExpectFreeAgain(const std::string &device, bool exclusiveModeLeft, const std::string &holder) {
    const int error = OpenPort(kPort, device);
    if (exclusiveModeLeft && geteuid() != 0) {
        EXPECT_EQ(error, COM_ERR_IN_USE) << holder;
        EXPECT_TRUE(ExclusiveModeLeftBehind(GetRS232ErrorString(error))) << GetRS232ErrorString(error);
        return;
    }
    EXPECT_EQ(error, 0) << holder << " ended: " << GetRS232ErrorString(error);
    CloseCom(kPort);
}

// Ways another program can hold a device; each keeps us out, and the message names it.
TEST(SerialPortErrors, DeviceHeldByAnotherProgramIsInUse) {
    struct Case {
        const char *way;
        std::function<void(int fd)> prepare; // what the reader takes on its descriptor
        bool exclusiveModeLeft;              // the mode outlives the reader
    };
    const Case cases[] = {
        {"only an open descriptor", nullptr, false},
        {"flock, as picocom does", [](int fd) { flock(fd, LOCK_EX | LOCK_NB); }, false},
        {"exclusive mode", [](int fd) { ioctl(fd, TIOCEXCL); }, true},
    };
    for (const Case &c : cases) {
        SensorPty sensor;
        const int fd = OpenDevice(sensor.path());
        ASSERT_GE(fd, 0);
        if (c.prepare)
            c.prepare(fd);
        Process reader({"/bin/sleep", "30"}, fd); // a reader that is no Qt program
        ::close(fd);                              // what was taken on it is the reader's now
        ASSERT_TRUE(reader.running()) << c.way;
        ExpectInUse(sensor.path(), c.way, reader.label("sleep"));
        reader.end();
        ExpectFreeAgain(sensor.path(), c.exclusiveModeLeft, c.way);
    }

    SensorPty sensor;
    PortHolder copy(sensor.path());
    ASSERT_TRUE(copy.opened) << copy.message;
    ExpectInUse(sensor.path(), "another copy of the program", copy.label("port_holder"));
}

// A killed program leaves the tty in exclusive mode while the sensor's end keeps it alive, and
// leaves its lock file behind; neither may keep the port closed.
void ExpectFreeAfterTheHolderIsKilled(const std::string &device) {
    PortHolder killed(device);
    ASSERT_TRUE(killed.opened) << killed.message;
    killed.end();

    const int look = OpenDevice(device);
    if (look >= 0) { // an administrator can see the mode
        int exclusive = 0;
        EXPECT_EQ(ioctl(look, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0) << "the killed program left the tty in exclusive mode";
        ::close(look);
    }
    ExpectFreeAgain(device, true, "killed with SIGKILL");
}

// The simulator, run as the program it is: it holds the sensor's end of its pty and a spare
// descriptor of the device.
struct Simulator : Process {
    Simulator() : Process({SIMULATOR_PATH, "--duration", "120"}), device(readLine()) {}
    const std::string device;
};

TEST(SerialPortErrors, PortOfAKilledProgramOpensAtOnce) {
    {
        SCOPED_TRACE("the sensor's end in this process");
        SensorPty sensor;
        ExpectFreeAfterTheHolderIsKilled(sensor.path());
    }
    {
        SCOPED_TRACE("the sensor's end in the simulator");
        Simulator simulator;
        ASSERT_FALSE(simulator.device.empty());
        ExpectFreeAfterTheHolderIsKilled(simulator.device);
    }
}

// The same for a user who may not clear the mode: told what happened until an administrator
// has opened the port, then free again. Run as root, for the user nobody.
TEST(SerialPortErrors, PortOfAKilledProgramForAUserWhoIsNoAdministrator) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user; as a user, PortOfAKilledProgramOpensAtOnce covers it";
    SensorPty sensor;
    ASSERT_EQ(chmod(sensor.path().c_str(), 0666), 0);
    PortHolder killed(sensor.path());
    ASSERT_TRUE(killed.opened) << killed.message;

    const Attempt whileHeld = OpenAsNobody(sensor.path());
    if (whileHeld.startError == EACCES)
        GTEST_SKIP() << PORT_HOLDER_PATH << " cannot be run by nobody";
    EXPECT_EQ(whileHeld.result, COM_ERR_IN_USE) << whileHeld.message;
    EXPECT_TRUE(Contains(whileHeld.message, "in use by " + killed.label("port_holder"))) << whileHeld.message;

    killed.end();
    const Attempt afterKill = OpenAsNobody(sensor.path());
    EXPECT_EQ(afterKill.result, COM_ERR_IN_USE) << afterKill.message;
    EXPECT_TRUE(ExclusiveModeLeftBehind(afterKill.message)) << afterKill.message;
    EXPECT_TRUE(Contains(afterKill.message, "administrator")) << afterKill.message;

    ASSERT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(-1);
    CloseCom(kPort);
    const Attempt afterAdministrator = OpenAsNobody(sensor.path());
    EXPECT_EQ(afterAdministrator.result, 0) << afterAdministrator.message;
}

// The process that holds the other end of a pty plays the sensor, also with a descriptor of the
// device open besides: it is no second reader. The end of another pty does not make one so.
TEST(SerialPortErrors, SensorsEndOfAPtyIsNoSecondReader) {
    Simulator simulator;
    ASSERT_FALSE(simulator.device.empty());
    EXPECT_EQ(OpenPort(kPort, simulator.device), 0) << GetRS232ErrorString(COM_ERR_IN_USE);
    CloseCom(kPort);

    int ends[4]; // the device's master and slave, another pty's master and slave
    char device[256] = {};
    ASSERT_EQ(openpty(&ends[0], &ends[1], device, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&ends[2], &ends[3], nullptr, nullptr, nullptr), 0);
    for (const int fd : ends)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (ReadFileBytes("/proc/self/fdinfo/" + std::to_string(ends[2])).find("tty-index:") == std::string::npos) {
        std::cout << "[  SKIPPED ] this kernel does not tell which pty a master belongs to\n";
    } else {
        Process reader({"/bin/sleep", "30"}, ends[1], ends[2]);
        ASSERT_TRUE(reader.running());
        ExpectInUse(device, "a reader that holds another pty's end", reader.label("sleep"));
    }
    for (const int fd : ends)
        ::close(fd);
}

// Children in a mount namespace of their own, as a container's programs are, with a /dev/pts of
// their own: one holds the masters up to the given number, the other (a getty, say) the line of
// that number alone, whose /dev/pts/N has our line's device number. Their process group; 0 when
// this machine lets no such namespace be made (not root).
pid_t HoldLineOfAnotherPtsFolder(long index) {
    int ready[2];
    if (pipe(ready) != 0)
        return 0;
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        for (int fd = 3; fd < 1024; ++fd) // what the test holds, our sensor's end among it, is not theirs
            if (fd != ready[1])
                ::close(fd);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
            _exit(1);
        std::vector<int> masters;
        for (int number = -1, unlock = 0; number < index;) {
            masters.push_back(::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY));
            if (masters.back() < 0 || ioctl(masters.back(), TIOCGPTN, &number) != 0 ||
                ioctl(masters.back(), TIOCSPTLCK, &unlock) != 0)
                _exit(1);
        }
        if (fork() == 0) {
            for (const int master : masters)
                ::close(master);
            if (::open(("/dev/pts/" + std::to_string(index)).c_str(), O_RDWR | O_NOCTTY) < 0)
                _exit(1);
            (void)!write(ready[1], "!", 1);
        }
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    const bool holding = child > 0 && read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    if (!holding && child > 0) {
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return holding ? child : 0;
}

// A container's /dev/pts numbers its lines as ours does: its line N is not ours, however alike
// their device numbers are, and a program there that holds it does not make ours busy.
TEST(SerialPortErrors, ALineOfTheSameNumberInAnotherPtsFolderIsAnotherLine) {
    SensorPty sensor;
    const long index = std::stol(sensor.path().substr(std::strlen("/dev/pts/")));
    const pid_t holder = HoldLineOfAnotherPtsFolder(index);
    if (!holder)
        GTEST_SKIP() << "no mount namespace of its own can be made here (root only)";
    EXPECT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(COM_ERR_IN_USE);
    CloseCom(kPort);
    kill(-holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST(SerialPortErrors, DeviceOpenUnderAnotherPortNumberIsInUse) {
    SensorPty sensor;
    ASSERT_EQ(OpenPort(kPort + 1, sensor.path()), 0);
    ExpectInUse(sensor.path(), "our own other port", "this program as COM" + std::to_string(kPort + 1));
    const std::string link = TempFolder().path() + "-link";
    ASSERT_EQ(symlink(sensor.path().c_str(), link.c_str()), 0);
    ExpectInUse(link, "the same device under another name");
    unlink(link.c_str());
    CloseCom(kPort + 1);
}

// Lock files as minicom and others write them, "LCK..3" for /dev/pts/3, or as Qt does, "LCK..pts_3".
enum class LockStyle { Minicom, Qt };

std::string LockFilePath(const std::string &device, LockStyle style) {
    const std::string number = device.substr(device.rfind('/') + 1);
    return "/var/lock/LCK.." + (style == LockStyle::Qt ? "pts_" + number : number);
}

std::string LockFileText(pid_t pid, LockStyle style) {
    const std::string host = QSysInfo::machineHostName().toStdString();
    return style == LockStyle::Qt ? std::to_string(pid) + "\nsleep\n" + host + "\n"
                                  : "      " + std::to_string(pid) + "\n";
}

struct RemovedAtTheEnd {
    ~RemovedAtTheEnd() { unlink(path.c_str()); }
    std::string path;
};

// A lock file keeps the port closed only while its flock is held or the process it names has the
// device open. One whose process has ended, or whose number now belongs to another program, is
// stale, even when that program has the name the lock file gives.
TEST(SerialPortErrors, LockFileCountsOnlyWhileItsProcessHoldsTheDevice) {
    if (access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "cannot write lock files in /var/lock here";
    struct Case {
        const char *name;
        LockStyle style;
        bool readerHasTheDevice; // else a sleep that has nothing to do with the port
        bool readerHoldsTheFlock;
        bool readerEnded;
        bool inUse;
    };
    const Case cases[] = {
        {"its process has the device", LockStyle::Minicom, true, false, false, true},
        {"its flock is held", LockStyle::Qt, false, true, false, true},
        {"its process has ended", LockStyle::Minicom, false, false, true, false},
        {"its number belongs to another program", LockStyle::Minicom, false, false, false, false},
        {"its number belongs to another program of the name it gives", LockStyle::Qt, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SensorPty sensor;
        const RemovedAtTheEnd lockFile{LockFilePath(sensor.path(), c.style)};
        const int lock = ::open(lockFile.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0) << lockFile.path;
        if (c.readerHoldsTheFlock) {
            ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        }
        const int input = c.readerHasTheDevice ? OpenDevice(sensor.path()) : c.readerHoldsTheFlock ? lock : -1;
        Process reader({"/bin/sleep", "30"}, input);
        ASSERT_TRUE(reader.running());
        if (input >= 0 && input != lock)
            ::close(input);
        const std::string content = LockFileText(reader.pid(), c.style);
        ASSERT_EQ(write(lock, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(lock);
        if (c.readerEnded)
            reader.end();

        if (c.inUse) {
            ExpectInUse(sensor.path(), c.name, reader.label("sleep"));
        } else {
            EXPECT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(COM_ERR_IN_USE);
            CloseCom(kPort);
        }
    }
}

// An open port has its lock file, as Qt's serial port wrote it: "LCK..pts_3" for /dev/pts/3, with
// the lines Qt's own lock files hold and their flock held, so that Qt (an older copy of the program)
// finds it in use and does not take it for stale. Closing the port removes it.
TEST(SerialPortLockFile, IsWrittenAsQtWroteItAndRemovedOnClose) {
    if (access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "cannot write lock files in /var/lock here";
    SensorPty sensor;
    const std::string path = LockFilePath(sensor.path(), LockStyle::Qt);
    ASSERT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(COM_ERR_IN_USE);
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string program = std::strrchr(exe, '/') + 1;
    const std::string expected =
        std::to_string(getpid()) + "\n" + program + "\n" + QSysInfo::machineHostName().toStdString() + "\n" +
        QSysInfo::machineUniqueId().toStdString() + "\n" + QSysInfo::bootUniqueId().toStdString() + "\n";
    EXPECT_EQ(text, expected) << path;

    QLockFile byQt(QString::fromStdString(path));
    EXPECT_FALSE(byQt.tryLock(0)) << "Qt takes the lock file for stale";
    qint64 pid = 0;
    QString host, application;
    ASSERT_TRUE(byQt.getLockInfo(&pid, &host, &application));
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(application.toStdString(), program);

    CloseCom(kPort);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is left after closing";
}

// A user cannot look into another user's processes: to them, a lock file that names one counts,
// for it may be held. Qt's lock files tell more: they are held only while their flock is. Run as
// root, for the user nobody, with a process of root's that has nothing to do with the port.
TEST(SerialPortErrors, LockFileNamingAProcessOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    if (access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "cannot write lock files in /var/lock here";
    struct Case {
        LockStyle style;
        bool inUse;
    };
    for (const Case &c : {Case{LockStyle::Minicom, true}, Case{LockStyle::Qt, false}}) {
        SCOPED_TRACE(c.style == LockStyle::Qt ? "Qt's lock file" : "minicom's lock file");
        SensorPty sensor;
        ASSERT_EQ(chmod(sensor.path().c_str(), 0666), 0);
        Process stranger({"/bin/sleep", "30"});
        ASSERT_TRUE(stranger.running());
        const RemovedAtTheEnd lockFile{LockFilePath(sensor.path(), c.style)};
        std::ofstream(lockFile.path) << LockFileText(stranger.pid(), c.style);
        ASSERT_EQ(chown(lockFile.path.c_str(), 65534, 65534), 0); // nobody's, as if left by nobody's own copy

        const Attempt attempt = OpenAsNobody(sensor.path());
        if (attempt.startError == EACCES)
            GTEST_SKIP() << PORT_HOLDER_PATH << " cannot be run by nobody";
        if (c.inUse) {
            EXPECT_EQ(attempt.result, COM_ERR_IN_USE) << attempt.message;
            EXPECT_TRUE(
                Contains(attempt.message, "in use by another program (process " + std::to_string(stranger.pid()) + ")"))
                << attempt.message;
        } else {
            EXPECT_EQ(attempt.result, 0) << attempt.message;
        }
    }
}

// The open is tried by a user who may not use the device; as root, a child that has given up root.
TEST(SerialPortErrors, ForbiddenDeviceNamesTheGroupThatMayUseIt) {
    SensorPty sensor;
    struct stat info {};
    ASSERT_EQ(stat(sensor.path().c_str(), &info), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(sensor.path().c_str(), 0), 0);
    }
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        const int error = OpenPort(kPort, sensor.path());
        const std::string text = std::to_string(error) + "|" + GetRS232ErrorString(error);
        (void)!write(channel[1], text.data(), text.size());
        _exit(0);
    }
    ::close(channel[1]);
    char answer[1024] = {};
    (void)!read(channel[0], answer, sizeof answer - 1);
    ::close(channel[0]);
    waitpid(child, nullptr, 0);
    chmod(sensor.path().c_str(), info.st_mode & 07777);

    const std::string text = answer;
    EXPECT_EQ(text.substr(0, text.find('|')), std::to_string(COM_ERR_PERMISSION)) << text;
    EXPECT_TRUE(Contains(text, "permission denied")) << text;
    const group *owner = getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(Contains(text, std::string("\"") + owner->gr_name + "\"")) << text;
}

} // namespace
