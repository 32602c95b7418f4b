// Serial ports through real pseudo-terminals.
#include "platform/engine_internal.h"
#include "sensor_pty.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

constexpr int kPort = 4;

int OpenPort(int port, const std::string &device) {
    return OpenComConfig(port, device.c_str(), 1200, 0, 8, 1, 512, 512);
}

bool WaitForQueue(int port, int expected) {
    return RunEventsUntil([&] { return GetInQLen(port) == expected; }, 2000);
}

class SerialPort : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(-1); }
    void TearDown() override { CloseCom(kPort); }

    SensorPty sensor;
};

TEST_F(SerialPort, QueueLengthCountsBytesReceivedAndNotYetRead) {
    EXPECT_EQ(GetInQLen(kPort), 0);
    sensor.send(" 23.5\r\n");
    ASSERT_TRUE(WaitForQueue(kPort, 7));

    char head[3] = {};
    ASSERT_EQ(ComRd(kPort, head, 3), 3);
    EXPECT_EQ(std::string(head, 3), " 23");
    EXPECT_EQ(GetInQLen(kPort), 4);

    char tail[4] = {};
    ASSERT_EQ(ComRd(kPort, tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), ".5\r\n");
    EXPECT_EQ(GetInQLen(kPort), 0);
}

TEST_F(SerialPort, ReadWaitsForTheRestOfTheBytes) {
    SetComTime(kPort, 2.0);
    sensor.send("Err");
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sensor.send(" 3\r\n");
    });
    char frame[7] = {};
    const int got = ComRd(kPort, frame, 7);
    late.join();
    ASSERT_EQ(got, 7);
    EXPECT_EQ(std::string(frame, 7), "Err 3\r\n");
}

TEST_F(SerialPort, ReadGivesUpAfterTheTimeout) {
    SetComTime(kPort, 0.3);
    sensor.send("abc");
    ASSERT_TRUE(WaitForQueue(kPort, 3));
    QElapsedTimer clock;
    clock.start();
    char frame[7] = {};
    EXPECT_EQ(ComRd(kPort, frame, 7), 3);
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(std::string(frame, 3), "abc");
}

TEST_F(SerialPort, FlushDiscardsEverythingReceived) {
    sensor.send(" 23.5\r\n 23.6\r\n 23.7\r\n");
    ASSERT_TRUE(WaitForQueue(kPort, 21));
    EXPECT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(GetInQLen(kPort), 0);

    sensor.send(" 23.8\r\n");
    ASSERT_TRUE(WaitForQueue(kPort, 7));
    char frame[7] = {};
    ASSERT_EQ(ComRd(kPort, frame, 7), 7);
    EXPECT_EQ(std::string(frame, 7), " 23.8\r\n");
}

TEST_F(SerialPort, HangUpTurnsTheQueueLengthNegative) {
    sensor.send(" 23.5\r\n");
    ASSERT_TRUE(WaitForQueue(kPort, 7));
    sensor.hangUp();
    EXPECT_TRUE(RunEventsUntil([] { return GetInQLen(kPort) < 0; }, 2000));
    EXPECT_EQ(GetInQLen(kPort), COM_ERR_PORT_FAILED);
    EXPECT_EQ(CloseCom(kPort), 0);
}

// A signal that lands while the queue is looked at (a timer, a debugger, a resize) must not
// pass for a line that has failed: the acquisition would end with "No connection!".
TEST_F(SerialPort, SignalsDoNotPassForAFailedLine) {
    // The handler stays for the rest of the run: a signal still on its way when the timer
    // stops must not meet the default action, which ends the process.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGALRM, &quiet, nullptr), 0);
    const itimerval often{{0, 20}, {0, 20}}; // every 20 microseconds
    const itimerval off{};
    setitimer(ITIMER_REAL, &often, nullptr);
    int lowest = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end && lowest == 0)
        lowest = std::min(lowest, GetInQLen(kPort)); // an empty line: the poll that sees a signal
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_EQ(lowest, 0);
    sensor.send(" 23.5\r\n");
    EXPECT_TRUE(WaitForQueue(kPort, 7)) << "the port still reads";
}

TEST_F(SerialPort, LineIsSetTo1200Baud8N1) {
    const int fd = ::open(sensor.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    ::close(fd);
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B1200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(line.c_cflag & PARENB);
    EXPECT_FALSE(line.c_cflag & CSTOPB);
}

TEST_F(SerialPort, ClosedPortCanBeOpenedAgain) {
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(COM_ERR_IN_USE);
}

TEST(SerialPortClosed, OperationsOnAPortThatIsNotOpenAreHarmless) {
    char buffer[7];
    EXPECT_EQ(GetInQLen(77), COM_ERR_NOT_OPEN);
    EXPECT_EQ(ComRd(77, buffer, 7), COM_ERR_NOT_OPEN);
    EXPECT_EQ(FlushInQ(77), COM_ERR_NOT_OPEN);
    EXPECT_LT(CloseCom(77), 0);
    EXPECT_LT(CloseCom(77), 0);
}

TEST(SerialPortNames, NumbersMapToDevices) {
    EXPECT_EQ(ComPortDevice(9), "/dev/zek640-mapped"); // --com9= given to the test program
    EXPECT_EQ(ComPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevice(3), "/dev/ttyS2");
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(SerialPortErrors, MissingDeviceIsNamedAndTheExistingPortsListed) {
    SensorPty other; // a port that does exist, mapped to another number
    engine::SetComDevice(8, other.path());
    const int error = OpenComConfig(9, "", 1200, 0, 8, 1, 512, 512);
    ASSERT_EQ(error, COM_ERR_NO_DEVICE);
    const std::string text = GetRS232ErrorString(error);
    EXPECT_TRUE(Contains(text, "COM9 (/dev/zek640-mapped)")) << text;
    EXPECT_TRUE(Contains(text, "no such device")) << text;
    EXPECT_TRUE(Contains(text, "Serial ports on this machine")) << text;
    EXPECT_TRUE(Contains(text, other.path() + " (COM8)")) << text;
    EXPECT_FALSE(Contains(text, "(COM9)")) << "the missing device is not offered: " << text;
    EXPECT_TRUE(Contains(text, "--com9=")) << text;
}

TEST(SerialPortErrors, TextsAndFilesThatAreNoSerialPortAreRefused) {
    TempFolder folder;
    std::ofstream(folder.path("plain.txt")) << "x";
    EXPECT_EQ(OpenPort(5, "/dev/null"), COM_ERR_NOT_SERIAL);
    EXPECT_EQ(OpenPort(5, folder.path("plain.txt")), COM_ERR_NOT_SERIAL);
    EXPECT_EQ(OpenPort(0, "/dev/null"), COM_ERR_BAD_PORT_NUMBER);
    EXPECT_EQ(GetInQLen(5), COM_ERR_NOT_OPEN);
}

// Ways another program can hold a device; each must keep us out.
struct Holder {
    const char *name;
    std::function<int(const std::string &device)> take; // returns a descriptor to close, or -1
};

void ExpectInUse(const std::string &device, const char *holder) {
    const int error = OpenPort(kPort, device);
    EXPECT_EQ(error, COM_ERR_IN_USE) << holder;
    const std::string text = GetRS232ErrorString(error);
    EXPECT_TRUE(Contains(text, "in use")) << holder << ": " << text;
    EXPECT_TRUE(Contains(text, device)) << holder << ": " << text;
    EXPECT_EQ(GetInQLen(kPort), COM_ERR_NOT_OPEN) << holder;
}

TEST(SerialPortErrors, DeviceHeldByAnotherProgramIsInUse) {
    const Holder holders[] = {
        {"flock, as picocom does",
         [](const std::string &device) {
             const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             flock(fd, LOCK_EX | LOCK_NB);
             return fd;
         }},
        {"exclusive mode",
         [](const std::string &device) {
             const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             ioctl(fd, TIOCEXCL);
             return fd;
         }},
    };
    for (const Holder &holder : holders) {
        SensorPty sensor;
        const int fd = holder.take(sensor.path());
        ASSERT_GE(fd, 0) << holder.name;
        ExpectInUse(sensor.path(), holder.name);
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        EXPECT_EQ(OpenPort(kPort, sensor.path()), 0) << holder.name << " released";
        CloseCom(kPort);
    }
}

TEST(SerialPortErrors, DeviceOpenUnderAnotherPortNumberIsInUse) {
    SensorPty sensor;
    ASSERT_EQ(OpenPort(kPort + 1, sensor.path()), 0);
    ExpectInUse(sensor.path(), "our own other port");
    const std::string link = TempFolder().path() + "-link";
    ASSERT_EQ(symlink(sensor.path().c_str(), link.c_str()), 0);
    ExpectInUse(link, "the same device under another name");
    unlink(link.c_str());
    CloseCom(kPort + 1);
}

TEST(SerialPortErrors, DeviceLockedByALockFileIsInUse) {
    SensorPty sensor;
    const std::string lockFile = "/var/lock/LCK.." + sensor.path().substr(sensor.path().rfind('/') + 1);
    const pid_t holder = fork();
    if (holder == 0) {
        pause();
        _exit(0);
    }
    std::ofstream lock(lockFile);
    if (!lock) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "cannot write lock files in /var/lock here";
    }
    lock << "      " << holder << "\n";
    lock.close();
    ExpectInUse(sensor.path(), "lock file");
    EXPECT_TRUE(Contains(GetRS232ErrorString(COM_ERR_IN_USE), std::to_string(holder)));

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(OpenPort(kPort, sensor.path()), 0) << "a lock file whose owner is gone is stale";
    CloseCom(kPort);
    unlink(lockFile.c_str());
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
