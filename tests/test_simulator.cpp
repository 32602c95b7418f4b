// The sensor simulator, run as the program it is, read through its pseudo-terminal.
#include "frames.h"
#include "support/child_process.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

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

// A person starts the logger a while after the simulator: with --wait-open nothing is played
// before then, and the whole script is played after.
TEST(Simulator, WaitsForAReaderBeforeItsScriptWhenAsked) {
    Simulator sim("--wait-open --baud 0 --interval 0.1 --count 3 --temperature 21.0 --script error:2");
    ASSERT_EQ(sim.device.rfind("/dev/pts/", 0), 0u) << sim.device;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // longer than the script and the end
    bool hungUp = false;
    const std::string bytes = ReadLine(sim.device, &hungUp);
    ASSERT_EQ(bytes.size(), 21u) << bytes;
    EXPECT_EQ(bytes.substr(0, 7), ErrorFrame('2'));
    EXPECT_NEAR(std::atof(bytes.substr(7, 5).c_str()), 21.0, 1.0);
}

TEST(Simulator, TakesValuesAfterAnEqualsSign) {
    Simulator sim("--baud=0 --interval=0.05 --count=2 --temperature=21.0 --script=error:4");
    bool hungUp = false;
    const std::string bytes = ReadLine(sim.device, &hungUp);
    ASSERT_EQ(bytes.size(), 14u) << bytes;
    EXPECT_EQ(bytes.substr(0, 7), ErrorFrame('4'));
    EXPECT_NEAR(std::atof(bytes.substr(7, 5).c_str()), 21.0, 1.0);
}

// A device whose lines end in CR or LF alone: six bytes a frame, its errors too.
TEST(Simulator, EndsItsFramesAsAsked) {
    for (const auto &[name, end] : {std::pair<std::string, std::string>{"cr", "\r"}, {"lf", "\n"}, {"crlf", "\r\n"}}) {
        SCOPED_TRACE(name);
        Simulator sim("--baud 0 --interval 0.05 --count 3 --temperature 21.0 --script error:2,value --line-end " +
                      name);
        bool hungUp = false;
        const std::string bytes = ReadLine(sim.device, &hungUp);
        const size_t frame = 5 + end.size();
        ASSERT_EQ(bytes.size(), 3 * frame) << bytes;
        EXPECT_EQ(bytes.substr(0, frame), "Err 2" + end);
        for (size_t at : {frame, 2 * frame}) {
            EXPECT_EQ(bytes.substr(at + 5, end.size()), end) << at;
            EXPECT_NEAR(std::atof(bytes.substr(at, 5).c_str()), 21.0, 1.0) << at;
        }
    }
    TempFolder folder;
    const int status = std::system(
        (std::string(SIMULATOR_PATH) + " --duration 1 --line-end crcr 2>" + folder.path("err") + " >/dev/null")
            .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadFileBytes(folder.path("err")).rfind("zek640-sim: --line-end takes crlf, cr or lf, not crcr\n", 0),
              0u);
}

struct Ran {
    int exitCode; // -1 when it did not end by itself
    std::string out, err;
};

// The simulator run through the shell with these arguments after "--duration 1": with a duration,
// one that took a value it should refuse would still end.
Ran RunSimulator(const std::string &arguments) {
    TempFolder folder;
    const std::string command = std::string(SIMULATOR_PATH) + " --duration 1 " + arguments + " >" + folder.path("out") +
                                " 2>" + folder.path("err");
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(folder.path("out")),
            ReadFileBytes(folder.path("err"))};
}

// An empty value would quietly be taken as 0 or as nothing at all.
TEST(Simulator, EmptyValueOrAValueForAFlagIsAWrongOption) {
    const struct {
        const char *arguments;
        const char *named;
    } cases[] = {
        {"--interval ''", "--interval has an empty value"},
        {"--count=", "--count has an empty value"},
        {"--script ''", "--script has an empty value"},
        {"--version=2", "--version takes no value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = RunSimulator(c.arguments);
        EXPECT_EQ(ran.exitCode, 2);
        EXPECT_EQ(ran.out, "") << "no device is made";
        EXPECT_EQ(ran.err.rfind(std::string("zek640-sim: ") + c.named + "\n", 0), 0u) << ran.err;
    }
}

// What the simulator names in a message (an option, a step) is shown to the terminal, never obeyed
// by it: ESC, BEL and CSI as '?'.
TEST(Simulator, NamesWhatItWasGivenWithItsControlCharactersShown) {
    const struct {
        const char *arguments;
        const char *named;
    } cases[] = {
        {"--line-end \"$(printf '\\033[2J\\302\\233H')\"", "zek640-sim: --line-end takes crlf, cr or lf, not ?[2J?H\n"},
        {"--baud 0 --interval 0.05 --count 1 --script \"$(printf '\\033]2;OWNED\\007')\"",
         "zek640-sim: unknown step ?]2;OWNED?\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = RunSimulator(c.arguments);
        EXPECT_GE(ran.exitCode, 0);
        EXPECT_EQ(ran.err.rfind(c.named, 0), 0u) << ran.err;
        EXPECT_FALSE(HasTerminalControls(ran.err)) << ran.err;
    }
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

// A simulator that runs until it is told to end, as a person ends one: with SIGTERM.
class RunningSimulator {
  public:
    explicit RunningSimulator(const std::string &link) {
        ChildOutput output;
        ChildSetup setup;
        setup.command = {SIMULATOR_PATH, "--baud", "0", "--interval", "0.05", "--duration", "120", "--link", link};
        setup.stdoutFd = output.writeEnd();
        setup.stderrFd = STDERR_FILENO;
        simulator_.Start(setup);
        output.CloseWriteEnd();
        device = output.ReadLine();
    }

    // SIGTERM, then waits for the simulator to be gone; its exit code.
    int terminate() {
        simulator_.Signal(SIGTERM);
        return simulator_.Wait();
    }

    std::string device;

  private:
    ChildProcess simulator_;
};

// Where a symbolic link points; empty when there is no link.
std::string LinkTarget(const std::string &link) {
    char target[256] = {};
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool LinkComesToPointAt(const std::string &link, const std::string &device) {
    for (int tries = 0; tries < 500 && LinkTarget(link) != device; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return LinkTarget(link) == device;
}

// A newer simulator takes the link over; the older one, ending, must not take the newer one's
// link with it.
TEST(Simulator, LeavesALinkThatANewerSimulatorHasTakenOver) {
    TempFolder folder;
    const std::string link = folder.path("sensor");
    RunningSimulator older(link);
    ASSERT_FALSE(older.device.empty());
    ASSERT_TRUE(LinkComesToPointAt(link, older.device));
    RunningSimulator newer(link);
    ASSERT_FALSE(newer.device.empty());
    ASSERT_NE(newer.device, older.device);
    ASSERT_TRUE(LinkComesToPointAt(link, newer.device));

    EXPECT_EQ(older.terminate(), 0);
    EXPECT_EQ(LinkTarget(link), newer.device) << "the newer simulator's link stays";

    EXPECT_EQ(newer.terminate(), 0);
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link goes with the simulator it points at";
}

TEST(Frames, HaveTheSensorsSevenBytes) {
    EXPECT_EQ(ValueFrame(23.5), " 23.5\r\n");
    EXPECT_EQ(ValueFrame(-5.44), " -5.4\r\n");
    EXPECT_EQ(ValueFrame(123.4), "123.4\r\n");
    EXPECT_EQ(ValueFrame(-1000), "-99.9\r\n");
    EXPECT_EQ(ErrorFrame('3'), "Err 3\r\n");
}

} // namespace
