// zek640-log end to end as a service: SIGHUP reopening the log, the notify socket and the
// watchdog, the service unit, and a system without a desktop.
#include "log_command_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <locale.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// --- Signals for the log file -------------------------------------------------------------------

// logrotate moves the log away and sends SIGHUP: the old file keeps all it got, the new one
// begins with the header. Without a move, the log goes on where it was.
TEST(LogCommandSighup, ReopensTheLogByItsName) {
    for (const bool rotated : {true, false}) {
        SCOPED_TRACE(rotated ? "moved away first" : "left in place");
        TempFolder folder;
        const std::string log = folder.path("log.txt");
        const std::string rotatedLog = folder.path("log.txt.1");
        SensorPty sensor;
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", sensor.path(), "--log", "log.txt", "--format", "csv"}, folder.path());
        ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
        FrameFeed before(sensor, ValueFrames({1.0, 2.0}));
        ASSERT_TRUE(WaitFor([&] { return RecordCount(log) == 2; }, 20000, before));
        if (rotated) {
            ASSERT_EQ(rename(log.c_str(), rotatedLog.c_str()), 0);
            FrameFeed meanwhile(sensor, ValueFrames({3.0})); // still written to the moved file, until SIGHUP
            ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == 3; }, 20000, meanwhile));
        }
        logger->Signal(SIGHUP);
        if (rotated) {
            ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, 15000)) << logger->StderrText();
        }
        FrameFeed after(sensor, ValueFrames({4.0, 5.0}));
        const size_t shown = rotated ? 5 : 4;
        ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == shown; }, 20000, after));
        EXPECT_FALSE(logger->Ended()) << "SIGHUP does not end the logger";
        logger->Signal(SIGTERM);
        EXPECT_EQ(logger->WaitForExit(15000), 0);
        EXPECT_EQ(logger->StderrText(), "");
        if (rotated) {
            EXPECT_EQ(LogRecords(rotatedLog), Numbered(0, {1.0, 2.0, 3.0}));
            EXPECT_EQ(LogRecords(log), Numbered(0, {4.0, 5.0})) << "a new file is numbered from its start";
        } else {
            EXPECT_EQ(LogRecords(log), Numbered(0, {1.0, 2.0, 4.0, 5.0}));
        }
    }
}

TEST(LogCommandSighup, WithoutALogDoesNotEndTheRun) {
    TempFolder folder;
    SensorPty sensor;
    const std::unique_ptr<Program> logger = StartLogger({"--device", sensor.path(), "--format", "csv"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return CsvHeaderShown(*logger); }, kStartMs)) << logger->StderrText();
    logger->Signal(SIGHUP);
    FrameFeed feed(sensor, ValueFrames({1.0, 2.0}));
    ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == 2; }, 20000, feed));
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);
}

// logrotate moves the log away and the name cannot be a log again (a folder took it, the folder can
// no longer be written): the open file is written on, the logger says why, and the next SIGHUP
// tries again.
TEST(LogCommandSighup, ReopenThatFailsKeepsTheOpenLogUntilTheNextOne) {
    TempFolder folder;
    const std::string log = folder.path("log.txt");
    const std::string rotatedLog = folder.path("log.txt.1");
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", "log.txt", "--format", "csv"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    const auto feed = [&](const std::vector<double> &celsius, size_t shown) {
        FrameFeed frames(sensor, ValueFrames(celsius));
        return WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() == shown; }, 20000, frames);
    };
    ASSERT_TRUE(feed({1.0}, 1));
    ASSERT_EQ(rename(log.c_str(), rotatedLog.c_str()), 0);
    ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    logger->Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), "SIGHUP"); }, 15000));
    ASSERT_TRUE(feed({2.0}, 2));
    EXPECT_FALSE(logger->Ended()) << logger->StderrText();
    ASSERT_EQ(rmdir(log.c_str()), 0);
    logger->Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, 15000)) << logger->StderrText();
    ASSERT_TRUE(feed({3.0}, 3));
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);
    EXPECT_EQ(LogRecords(rotatedLog), Numbered(0, {1.0, 2.0}));
    EXPECT_EQ(LogRecords(log), Numbered(0, {3.0}));
    const std::vector<std::string> said = logger->StderrLines();
    ASSERT_EQ(said.size(), 1u) << logger->StderrText();
    EXPECT_TRUE(Contains(said[0], "logging goes on in log.txt") && Contains(said[0], "not a regular file")) << said[0];
}

TEST(LogCommandWithoutADesktop, RunsWithNothingButAPath) {
    TempFolder folder;
    Program simulator({SIMULATOR_PATH, "--interval", "0.2", "--duration", "60"}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return Contains(simulator.Stdout(), "\n"); }, kStartMs)) << "zek640-sim named no device";
    const std::string device = simulator.StdoutLines()[0];
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", device, "--log", "log.txt", "--count", "3"}, folder.path(), {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(logger->WaitForExit(30000), 0) << logger->StderrText();
    EXPECT_EQ(logger->StderrText(), "") << "no complaint about a display, fonts or a session bus";
    EXPECT_EQ(LogRecords(folder.path("log.txt")).size(), 3u);
    EXPECT_EQ(logger->StdoutLines().size(), 3u);
    simulator.Signal(SIGTERM);
    simulator.WaitForExit(15000);
}

// The logger runs on the C run-time alone, its C++ run-time linked in: no Qt, not even its core, and no ICU.
TEST(LogCommandWithoutADesktop, LinksNoGuiLibrary) {
    std::string libraries;
    ASSERT_EQ(RunShell(std::string("ldd ") + LOG_COMMAND_PATH, &libraries), 0) << libraries;
    ASSERT_TRUE(Contains(libraries, "libc.so.6")) << libraries;
    for (const char *gui : {"Qt6", "libicu", "libdbus", "fontconfig", "libX11", "libxcb", "libEGL", "libGL", "wayland"})
        EXPECT_FALSE(Contains(libraries, gui)) << gui << " in\n" << libraries;
}

// The units as the package ships them, with the program of this build in place of the installed one.
struct ServiceUnit {
    const char *file;
    const char *instance;
    double highestExposure; // systemd-analyze security's overall exposure level, at most
};

void PrintTo(const ServiceUnit &unit, std::ostream *out) { *out << unit.file; }

class LogCommandServiceUnit : public testing::TestWithParam<ServiceUnit> {};

TEST_P(LogCommandServiceUnit, PassesSystemdVerifyAndItsSecurityLevel) {
    if (!ToolExists("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    TempFolder folder;
    const ServiceUnit &tested = GetParam();
    const std::string unitName = tested.instance;
    std::string unit = ReadFileBytes(std::string(PACKAGING_DIR) + "/" + tested.file);
    const size_t program = unit.find("/usr/bin/zek640-log");
    ASSERT_NE(program, std::string::npos) << unit;
    unit.replace(program, std::strlen("/usr/bin/zek640-log"), LOG_COMMAND_PATH);
    std::ofstream(folder.path(unitName)) << unit;
    ASSERT_EQ(mkdir(folder.path("man").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.path("man/man1").c_str(), 0700), 0);
    const std::string page = ReadFileBytes(std::string(PACKAGING_DIR) + "/man/zek640-log.1");
    if (!page.empty()) // else the unit's Documentation= names a page that nobody ships, and verify says so
        std::ofstream(folder.path("man/man1/zek640-log.1")) << page;
    // Without man, systemd-analyze cannot look up any manual page; the rest of the unit is checked all the same.
    const std::string manPages = ToolExists("man") ? "" : "--man=no ";
    std::string output;
    EXPECT_EQ(RunShell("MANPATH=" + folder.path("man") + " systemd-analyze verify " + manPages + folder.path(unitName),
                       &output),
              0)
        << output;
    for (const std::string &line : SplitLines(output))
        EXPECT_FALSE(Contains(line, "zek640-log")) << line;

    std::string security;
    ASSERT_EQ(RunShell("systemd-analyze security --offline=yes " + folder.path(unitName), &security), 0) << security;
    std::smatch level;
    ASSERT_TRUE(std::regex_search(security, level, std::regex("Overall exposure level for [^:]*: ([0-9.]+)")))
        << security;
    EXPECT_LE(std::stod(level[1]), tested.highestExposure) << security;
}

INSTANTIATE_TEST_SUITE_P(
    Units, LogCommandServiceUnit,
    testing::Values(ServiceUnit{"zek640-log@.service", "zek640-log@dev-ttyUSB0.service", 2.0},
                    ServiceUnit{"zek640-log-mqtt@.service", "zek640-log-mqtt@dev-ttyUSB0.service", 3.0}),
    [](const testing::TestParamInfo<ServiceUnit> &unit) { return unit.index == 0 ? "Plain" : "Broker"; });

// systemd's side of its notify protocol: the socket that NOTIFY_SOCKET names, and what came there.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string &path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~NotifySocket() { close(fd_); }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    std::string variable() const { return "NOTIFY_SOCKET=" + path_; }

    // Each datagram that has come, in the order it came.
    const std::vector<std::string> &received() {
        char datagram[4096];
        for (long n; (n = recv(fd_, datagram, sizeof datagram, 0)) >= 0;)
            received_.emplace_back(datagram, static_cast<size_t>(n));
        return received_;
    }
    bool Has(const std::string &part) {
        const std::vector<std::string> &all = received();
        return std::any_of(all.begin(), all.end(), [&](const std::string &one) { return Contains(one, part); });
    }
    long Count(const std::string &datagram) {
        const std::vector<std::string> &all = received();
        return std::count(all.begin(), all.end(), datagram);
    }

  private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> received_;
};

std::string Received(NotifySocket &notify) {
    std::string all;
    for (const std::string &datagram : notify.received())
        all += "[" + datagram + "] ";
    return all;
}

// Under systemd: ready once the port and the log are open, then alive at every tick and a status
// line that says what the logger does, its readings and the last one, and, once the adapter is
// pulled out, that it waits for it. A line end in the log's name stays in the status line.
TEST(LogCommandService, ReadyOnceOpenThenAliveAtEachTickWithAStatusLine) {
    TempFolder folder;
    NotifySocket notify(folder.path("notify"));
    SensorPty sensor;
    const std::string logName = "log\nREADY=0.txt";
    const std::string log = folder.path(logName);
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--log", logName, "--reconnect", "0.5"}, folder.path(),
                    With(InheritedEnvironment(), {notify.variable(), "WATCHDOG_USEC=60000000"}));
    ASSERT_TRUE(WaitFor([&] { return notify.Has("READY=1"); }, kStartMs)) << logger->StderrText();
    EXPECT_TRUE(HasHeader(log)) << "ready before the log was begun";
    const std::vector<std::string> first = notify.received();
    EXPECT_EQ(first.front(), "STATUS=acquiring from " + sensor.path() +
                                 " into log?READY=0.txt"
                                 "; 0 readings")
        << Received(notify);
    FrameFeed feed(sensor, ValueFrames({4.0, 5.0}));
    ASSERT_TRUE(WaitFor(
        [&] {
            return notify.Has("; 2 readings, the last 5.0 \xC2\xB0"
                              "C (sample 1) at ");
        },
        20000, feed))
        << Received(notify);
    sensor.hangUp();
    EXPECT_TRUE(WaitFor(
        [&] {
            return notify.Has("STATUS=waiting for the sensor's port " + sensor.path() +
                              " (tried every 0.5 s); 2 readings");
        },
        20000))
        << Received(notify);
    const long alive = notify.Count("WATCHDOG=1");
    EXPECT_TRUE(WaitFor([&] { return notify.Count("WATCHDOG=1") >= alive + 2; }, 5000))
        << "alive at every tick while it waits too";
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0) << logger->StderrText();
    EXPECT_EQ(notify.Count("READY=1"), 1) << Received(notify);
    for (const std::string &datagram : notify.received())
        EXPECT_EQ(datagram.find('\n'), std::string::npos) << "one assignment a datagram: " << datagram;
}

// The watchdog another process is meant for (WATCHDOG_PID), or none at all, is not fed; the
// logger runs as well without a service manager that listens.
TEST(LogCommandService, WatchdogOfAnotherProcessOrNoneIsNotFed) {
    for (const char *watchdog : {"WATCHDOG_PID=1", "WATCHDOG_USEC=0"}) {
        TempFolder folder;
        NotifySocket notify(folder.path("notify"));
        SensorPty sensor;
        const std::unique_ptr<Program> logger =
            StartLogger({"--device", sensor.path(), "--duration", "2"}, folder.path(),
                        With(InheritedEnvironment(), {notify.variable(), "WATCHDOG_USEC=60000000", watchdog}));
        EXPECT_EQ(logger->WaitForExit(20000), 0) << watchdog << ": " << logger->StderrText();
        EXPECT_TRUE(notify.Has("READY=1")) << watchdog;
        EXPECT_EQ(notify.Count("WATCHDOG=1"), 0) << watchdog;
    }
}

} // namespace
