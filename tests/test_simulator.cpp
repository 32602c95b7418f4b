// The sensor simulator, run as the program it is, read through its pseudo-terminal.
#include "frames.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Simulator {
    explicit Simulator(const std::string &arguments) {
        pipe = popen((std::string(SIMULATOR_PATH) + " " + arguments).c_str(), "r");
        char line[256] = {};
        if (pipe && fgets(line, sizeof line, pipe))
            device = std::string(line, strcspn(line, "\n"));
    }
    ~Simulator() {
        if (pipe)
            pclose(pipe);
    }
    FILE *pipe = nullptr;
    std::string device;
};

// Everything the line delivers until it falls silent for a second or hangs up.
std::string ReadLine(const std::string &device, bool *hungUp) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0)
        return "";
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    std::string bytes;
    *hungUp = false;
    for (;;) {
        pollfd line{fd, POLLIN, 0};
        if (poll(&line, 1, 1000) <= 0)
            break;
        char chunk[64];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            *hungUp = true;
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

TEST(Simulator, PlaysItsScriptThenValueFramesAndStopsAtItsCount) {
    Simulator sim("--baud 0 --interval 0.05 --count 6 --temperature 21.0 --script error:2,double,garbage:3,value");
    ASSERT_EQ(sim.device.rfind("/dev/pts/", 0), 0u) << sim.device;
    bool hungUp = false;
    const std::string bytes = ReadLine(sim.device, &hungUp);
    ASSERT_EQ(bytes.size(), 7u + 14u + 3u + 7u + 7u + 7u) << bytes;
    EXPECT_EQ(bytes.substr(0, 7), ErrorFrame('2'));
    for (size_t frame : {7u, 14u, 24u, 31u, 38u}) {
        EXPECT_EQ(bytes.substr(frame + 5, 2), "\r\n") << frame;
        EXPECT_NEAR(std::atof(bytes.substr(frame, 5).c_str()), 21.0, 1.0) << frame;
    }
    EXPECT_EQ(bytes.substr(21, 3), "###");
}

TEST(Simulator, HangsUpWhenAsked) {
    Simulator sim("--baud 0 --interval 0.1 --script value,hangup");
    bool hungUp = false;
    const std::string bytes = ReadLine(sim.device, &hungUp);
    EXPECT_EQ(bytes.size(), 7u);
    EXPECT_TRUE(hungUp);
}

TEST(Simulator, LinksItsDeviceWhereAsked) {
    const std::string link = "/tmp/zek640-sim-test-link-" + std::to_string(getpid());
    {
        Simulator sim("--baud 0 --interval 0.05 --count 20 --link " + link);
        char target[256] = {};
        usleep(100000);
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(sim.device, target);
    }
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link goes with the simulator";
}

TEST(Frames, HaveTheSensorsSevenBytes) {
    EXPECT_EQ(ValueFrame(23.5), " 23.5\r\n");
    EXPECT_EQ(ValueFrame(-5.44), " -5.4\r\n");
    EXPECT_EQ(ValueFrame(123.4), "123.4\r\n");
    EXPECT_EQ(ValueFrame(-1000), "-99.9\r\n");
    EXPECT_EQ(ErrorFrame('3'), "Err 3\r\n");
}

} // namespace
