// Serial ports through real pseudo-terminals: opening, reading and its timeouts, a line that hangs
// up, and what is refused at once. Who holds a port is in test_serial_holders.cpp.
#include "platform/ui/engine_internal.h"
#include "sensor_pty.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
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

// A descriptor of the device that this process already has: a user who is no administrator
// cannot open a tty that the port holds in exclusive mode.
int DescriptorOf(const std::string &device) {
    struct stat wanted {};
    if (::stat(device.c_str(), &wanted) != 0)
        return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == wanted.st_rdev)
            return fd;
    }
    return -1;
}

TEST_F(SerialPort, LineIsSetTo1200Baud8N1) {
    const int fd = DescriptorOf(sensor.path());
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B1200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(line.c_cflag & PARENB);
    EXPECT_FALSE(line.c_cflag & CSTOPB);
}

TEST_F(SerialPort, ClosedPortCanBeOpenedAgain) {
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(COM_ERR_IN_USE);
}

// How long a read of a frame takes when only its first three bytes are there, in milliseconds;
// the rest comes after lateMs when lateMs >= 0. *got: the bytes read.
qint64 TimeFrameRead(SensorPty &sensor, int lateMs, int *got) {
    FlushInQ(kPort);
    sensor.send("Err");
    if (!WaitForQueue(kPort, 3))
        return -1;
    std::thread late([&] {
        if (lateMs < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        sensor.send(" 3\r\n");
    });
    QElapsedTimer clock;
    clock.start();
    char frame[7] = {};
    *got = ComRd(kPort, frame, 7);
    const qint64 took = clock.elapsed();
    late.join();
    return took;
}

TEST_F(SerialPort, TimeoutsOutOfRangeAreBoundedAndNaNIsRefused) {
    struct Case {
        double seconds;
        int result;
        bool waitsForTheRest; // else the read ends at once
    };
    const Case cases[] = {
        {1e300, 0, true}, {HUGE_VAL, 0, true},
        {1e12, 0, true}, // fits in milliseconds, but not in the int that a wait takes
        {-1, 0, false},   {-HUGE_VAL, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        SetComTime(kPort, 5.0);
        EXPECT_EQ(SetComTime(kPort, c.seconds), c.result);
        int got = 0;
        const qint64 took = TimeFrameRead(sensor, c.waitsForTheRest ? 150 : -1, &got);
        if (c.waitsForTheRest) {
            EXPECT_EQ(got, 7);
        }
        EXPECT_LT(took, 2000) << "not the five seconds set before";
    }

    ASSERT_EQ(SetComTime(kPort, 0.3), 0);
    EXPECT_EQ(SetComTime(kPort, std::nan("")), COM_ERR_SETTINGS);
    int got = 0;
    EXPECT_GE(TimeFrameRead(sensor, -1, &got), 250) << "the timeout before stays";
    EXPECT_EQ(got, 3);
    EXPECT_EQ(SetComTime(kPort + 1, 1.0), COM_ERR_NOT_OPEN);
}

double ProcessCpuSeconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Ends the line as an unplugged USB adapter does: the kernel hangs up every descriptor of the
// tty. Only an administrator may; false otherwise.
bool HangUpLikeAnUnpluggedAdapter(const std::string &device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool done = fd >= 0 && ioctl(fd, TIOCVHANGUP) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

// A line that has hung up is let go at once: left open, Qt's read notifier would keep a core busy
// until the error box is answered. The port stays known as failed until it is closed.
TEST(SerialPortHangUp, HungUpLineIsReleasedAndLeavesTheProcessIdle) {
    struct Case {
        const char *name;
        bool unplugged; // else the sensor's end of the line closes
        bool askAtOnce; // the queue length is asked before the event loop runs
    };
    const Case cases[] = {
        {"the sensor's end closes; the event loop sees it", false, false},
        {"the sensor's end closes; the queue length sees it", false, true},
        {"the adapter is unplugged; the event loop sees it", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SensorPty sensor;
        ASSERT_EQ(OpenPort(kPort, sensor.path()), 0) << GetRS232ErrorString(-1);
        if (c.unplugged) {
            if (!HangUpLikeAnUnpluggedAdapter(sensor.path())) {
                CloseCom(kPort);
                std::cout << "[  SKIPPED ] " << c.name << ": only an administrator may hang up a tty\n";
                continue;
            }
        } else {
            sensor.hangUp();
        }
        if (c.askAtOnce) {
            EXPECT_EQ(GetInQLen(kPort), COM_ERR_PORT_FAILED);
        }

        const double before = ProcessCpuSeconds();
        RunEventsFor(2000);
        EXPECT_LT(ProcessCpuSeconds() - before, 0.1) << "CPU seconds in two seconds of a hung-up line";

        EXPECT_EQ(GetInQLen(kPort), COM_ERR_PORT_FAILED);
        char frame[7];
        EXPECT_EQ(ComRd(kPort, frame, 7), COM_ERR_PORT_FAILED);
        if (c.unplugged) { // the device is still there, and free
            EXPECT_EQ(OpenPort(kPort + 1, sensor.path()), 0) << GetRS232ErrorString(COM_ERR_IN_USE);
            CloseCom(kPort + 1);
        }
        EXPECT_EQ(CloseCom(kPort), 0);
        EXPECT_EQ(CloseCom(kPort), COM_ERR_NOT_OPEN);
    }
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
    EXPECT_EQ(GetRS232ErrorAdvice(error), COM_ADVICE_OTHER_DEVICE) << "each program says where another is given";
    EXPECT_FALSE(Contains(text, "--com9=")) << "the words of one program: " << text;
}

TEST(SerialPortErrors, TextsAndFilesThatAreNoSerialPortAreRefused) {
    TempFolder folder;
    std::ofstream(folder.path("plain.txt")) << "x";
    EXPECT_EQ(OpenPort(5, "/dev/null"), COM_ERR_NOT_SERIAL);
    EXPECT_EQ(OpenPort(5, folder.path("plain.txt")), COM_ERR_NOT_SERIAL);
    EXPECT_EQ(OpenPort(0, "/dev/null"), COM_ERR_BAD_PORT_NUMBER);
    EXPECT_EQ(GetInQLen(5), COM_ERR_NOT_OPEN);
}

} // namespace
