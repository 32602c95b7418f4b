// How the program starts and ends: options that are mistyped stop it, signals end it through its
// stop sequence, and a callback that throws does not hold up the ones after it. The real program
// runs as a process of its own on the offscreen platform, in a temporary folder, with the sensor
// on a pseudo-terminal.
#include "frames.h"
#include "platform/engine_internal.h"
#include "sensor_pty.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int kReportFd = 3; // where the probe in the program under test writes
constexpr int kStillRunning = -1;

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// The program under test, started as a process of its own.
class Process {
  public:
    Process(const std::string &program, const std::vector<std::string> &arguments, const std::string &folder,
            const std::string &pressButton = "")
        : stderrPath_(folder + "/stderr.txt") {
        std::vector<std::string> texts{program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "ZEK_PROBE_FD=" + std::to_string(kReportFd)};
        if (!pressButton.empty())
            environment.push_back("ZEK_PROBE_PRESS=" + pressButton);
        for (char **variable = environ; *variable; ++variable)
            if (std::strncmp(*variable, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*variable, "ZEK_PROBE_", 10) != 0)
                environment.push_back(*variable);
        Start(texts, environment, folder);
    }

    ~Process() {
        if (pid_ > 0 && exitCode_ == kStillRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reports_ >= 0)
            ::close(reports_);
    }

    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the probe's report that begins with `prefix`; `meanwhile` runs every few
    // milliseconds (to play the sensor). False when the time runs out or the program ends first.
    bool WaitForReport(const std::string &prefix, int timeoutMs, const std::function<void()> &meanwhile = {}) {
        const auto start = std::chrono::steady_clock::now();
        while (ElapsedMs(start) < timeoutMs) {
            if (TakeReportLine(prefix))
                return true;
            if (meanwhile)
                meanwhile();
            if (!ReadReports(50))
                return TakeReportLine(prefix);
        }
        return false;
    }

    // The exit code (128 + N after signal N), or kStillRunning when the program has not ended
    // in time; it is then killed.
    int WaitForExit(int timeoutMs) {
        if (pid_ <= 0)
            return kStillRunning;
        const auto start = std::chrono::steady_clock::now();
        while (exitCode_ == kStillRunning) {
            int status = 0;
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_)
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (ElapsedMs(start) > timeoutMs)
                return kStillRunning;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (ReadReports(0)) {
        }
        return exitCode_;
    }

    // Every report the program has made, once it has ended.
    const std::vector<std::string> &reports() const { return lines_; }
    std::vector<std::string> StderrLines() const {
        std::vector<std::string> lines;
        const std::string text = ReadFileBytes(stderrPath_);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

  private:
    void Start(const std::vector<std::string> &texts, const std::vector<std::string> &environment,
               const std::string &folder) {
        int channel[2];
        ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
        std::vector<char *> argv, envp;
        for (const std::string &text : texts)
            argv.push_back(const_cast<char *>(text.c_str()));
        argv.push_back(nullptr);
        for (const std::string &variable : environment)
            envp.push_back(const_cast<char *>(variable.c_str()));
        envp.push_back(nullptr);
        const int errorFile = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(errorFile, 0);

        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec. The ending signals start from
            // their defaults, whatever the test runner left them at.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (int number : {SIGTERM, SIGINT, SIGHUP})
                sigaction(number, &byDefault, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(folder.c_str()) != 0 || dup2(errorFile, STDOUT_FILENO) < 0 || dup2(errorFile, STDERR_FILENO) < 0)
                _exit(126);
            if (channel[1] == kReportFd)
                fcntl(kReportFd, F_SETFD, 0);
            else if (dup2(channel[1], kReportFd) < 0)
                _exit(126);
            closefrom(kReportFd + 1);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(errorFile);
        ::close(channel[1]);
        reports_ = channel[0];
    }

    // Reads what has arrived within the time; false once the program has closed its end.
    bool ReadReports(int timeoutMs) {
        pollfd ready{reports_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0)
            return true;
        char bytes[512];
        const ssize_t got = read(reports_, bytes, sizeof bytes);
        if (got <= 0)
            return false;
        pending_.append(bytes, static_cast<size_t>(got));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return true;
    }

    bool TakeReportLine(const std::string &prefix) {
        for (; seen_ < lines_.size(); ++seen_)
            if (lines_[seen_].rfind(prefix, 0) == 0) {
                ++seen_;
                return true;
            }
        return false;
    }

    pid_t pid_ = -1;
    int reports_ = -1;
    int exitCode_ = kStillRunning;
    std::string stderrPath_;
    std::string pending_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};

int RecordCount(const std::string &log) {
    const std::string bytes = ReadFileBytes(log);
    int lines = 0;
    for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2))
        ++lines;
    return lines - 2; // the header and the empty line after it
}

bool EndsWithWholeRecord(const std::string &log) {
    const std::string bytes = ReadFileBytes(log);
    return bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0;
}

int PopupCount(const std::vector<std::string> &reports) {
    int popups = 0;
    for (const std::string &line : reports)
        popups += line.rfind("popup ", 0) == 0;
    return popups;
}

// Sends a value frame every quarter second while a test waits, as a (quick) sensor does.
struct SensorPlayer {
    SensorPty &line;
    std::chrono::steady_clock::time_point last{};
    void operator()() {
        if (ElapsedMs(last) < 250)
            return;
        line.send(ValueFrame(21.5));
        last = std::chrono::steady_clock::now();
    }
};

// What a program that has ended may have left on the device: its exclusive mode, a lock file.
bool ExclusiveModeLeft(const std::string &device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool asked = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return asked && exclusive != 0;
}

std::vector<std::string> LockFilesLeft(const std::string &device) {
    char *real = realpath(device.c_str(), nullptr);
    const std::string path = real ? real : device;
    std::free(real);
    std::string underscored = path.substr(std::strlen("/dev/"));
    for (char &c : underscored)
        if (c == '/')
            c = '_';
    std::vector<std::string> left;
    for (const char *folder : {"/run/lock", "/var/lock"})
        for (const std::string &name : {"LCK.." + path.substr(path.rfind('/') + 1), "LCK.." + underscored}) {
            const std::string lockFile = std::string(folder) + "/" + name;
            if (access(lockFile.c_str(), F_OK) == 0)
                left.push_back(lockFile);
        }
    return left;
}

void ExpectPortGivenBack(const std::string &device) {
    EXPECT_FALSE(ExclusiveModeLeft(device));
    EXPECT_EQ(LockFilesLeft(device), std::vector<std::string>{});
    constexpr int kPort = 12;
    EXPECT_EQ(OpenComConfig(kPort, device.c_str(), 1200, 0, 8, 1, 512, 512), 0) << GetRS232ErrorString(-1);
    CloseCom(kPort);
}

struct EndingSignal {
    int number;
    const char *name;
};

class EndedBySignal : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(EndedBySignal, AcquisitionStopsTheWayExitStopsIt) {
    SensorPty sensor;
    TempFolder folder;
    const std::string log = folder.path("temp_log.txt");
    Process program(LOGGER_PROBE_PATH, {"--com1=" + sensor.path()}, folder.path(), "BTN_START");
    ASSERT_TRUE(program.WaitForReport("pressed", 30000));
    SensorPlayer player{sensor};
    const auto start = std::chrono::steady_clock::now();
    while (RecordCount(log) < 1 && ElapsedMs(start) < 20000) {
        player();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(RecordCount(log), 1) << "no record was logged";

    ASSERT_EQ(kill(program.pid(), GetParam().number), 0);
    EXPECT_EQ(program.WaitForExit(15000), 0);
    EXPECT_TRUE(EndsWithWholeRecord(log));
    EXPECT_GE(RecordCount(log), 1);
    ExpectPortGivenBack(sensor.path());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(EndingSignal{SIGTERM, "SIGTERM"}, EndingSignal{SIGINT, "SIGINT"},
                                           EndingSignal{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<EndingSignal> &param) { return param.param.name; });

// Nobody may be at the screen to close a box; the end must not wait for them.
TEST(EndedBySignalWithABoxOpen, PortThatDoesNotExist) {
    TempFolder folder;
    Process program(LOGGER_PROBE_PATH, {"--com1=" + folder.path("no-such-device")}, folder.path(), "BTN_START");
    ASSERT_TRUE(program.WaitForReport("popup ComPort Error", 30000));
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(5000), 0);
    EXPECT_EQ(PopupCount(program.reports()), 1) << "no box is shown while the program ends";
}

TEST(EndedBySignalWithABoxOpen, SensorThatWentSilent) {
    SensorPty sensor;
    TempFolder folder;
    const std::string log = folder.path("temp_log.txt");
    Process program(LOGGER_PROBE_PATH, {"--com1=" + sensor.path()}, folder.path(), "BTN_START");
    ASSERT_TRUE(program.WaitForReport("pressed", 30000));
    sensor.send(ValueFrame(19.0));
    ASSERT_TRUE(program.WaitForReport("popup Connection Error", 30000));
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(5000), 0);
    EXPECT_EQ(PopupCount(program.reports()), 1) << "no box is shown while the program ends";
    EXPECT_EQ(RecordCount(log), 1);
    EXPECT_TRUE(EndsWithWholeRecord(log));
    ExpectPortGivenBack(sensor.path());
}

TEST(ComOptions, MistypedOptionStopsTheProgramBeforeAnyWindow) {
    const struct {
        std::vector<std::string> arguments;
        std::string named; // the argument the message must quote
    } cases[] = {
        {{"--com1="}, "--com1="},
        {{"--com1"}, "--com1"},
        {{"--com1", "/dev/ttyUSB0"}, "--com1"},
        {{"--com0=/dev/ttyUSB0"}, "--com0=/dev/ttyUSB0"},
        {{"--com-1=/dev/ttyUSB0"}, "--com-1=/dev/ttyUSB0"},
        {{"--comx=/dev/ttyUSB0"}, "--comx=/dev/ttyUSB0"},
        {{"--com1x=/dev/x"}, "--com1x=/dev/x"},
        {{"--com1025=/dev/ttyUSB0"}, "--com1025=/dev/ttyUSB0"},
        {{"--com99999999999999999999=/dev/ttyUSB0"}, "--com99999999999999999999=/dev/ttyUSB0"},
        {{"--com1=/dev/ttyUSB0", "--com2"}, "--com2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        TempFolder folder;
        Process program(LOGGER_PATH, c.arguments, folder.path());
        EXPECT_EQ(program.WaitForExit(15000), 2);
        const std::vector<std::string> lines = program.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << ReadFileBytes(folder.path("stderr.txt"));
        EXPECT_NE(lines[0].find(": " + c.named + ": "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("--comN=DEVICE"), std::string::npos) << lines[0];
    }
}

TEST(ComOptions, WellFormedOptionAndQtOptionsStartTheProgram) {
    TempFolder folder;
    Process program(LOGGER_PROBE_PATH, {"--com3=/dev/whatever", "-platform", "offscreen"}, folder.path());
    ASSERT_TRUE(program.WaitForReport("exposed", 30000)) << ReadFileBytes(folder.path("stderr.txt"));
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(15000), 0);
}

TEST(CallbackDelivery, CallbackThatThrowsHoldsUpNoLaterTick) {
    using Delivery = void (*)(std::function<void()>);
    for (Delivery deliver : {Delivery(engine::DeliverEvent), Delivery(engine::DeliverTick)}) {
        bool waitedRan = false;
        EXPECT_THROW(deliver([&] {
                         engine::DeliverEvent([&] { waitedRan = true; }); // a click while the callback runs
                         throw std::runtime_error("callback failed");
                     }),
                     std::runtime_error);
        EXPECT_FALSE(engine::IsBusy());
        bool ticked = false;
        engine::DeliverTick([&] { ticked = true; });
        EXPECT_TRUE(ticked) << "the next tick is delivered";
        EXPECT_TRUE(waitedRan) << "the click that waited is not lost";
    }
}

// A child forked without exec (as a test does) shares the engine's pipe; its signal is its own.
TEST(EndingSignalInAForkedChild, EndsTheChildAloneAsIfCaughtByNobody) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    RunEventsFor(100);
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    RunEventsFor(300);
    EXPECT_FALSE(engine::IsEnding()) << "this process was not asked to end";
}

// Counts the dialog boxes that are shown.
struct BoxWatch : QObject {
    int shown = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && qobject_cast<QDialog *>(watched))
            ++shown;
        return false;
    }
};

std::vector<std::string> g_order;

void EndOfTheProgram() {
    g_order.push_back("end");
    MessagePopup("Error", "shown while the program ends");
    g_order.push_back("box after the end returned");
}

// This leaves the engine of this test program ending: no test after it may wait for a box.
TEST(EndedBySignalInThisProcess, OpenBoxClosesAndTheEndComesOnceAfterTheRunningCallback) {
    BoxWatch boxes;
    qApp->installEventFilter(&boxes);
    // Should the box stay open, the test fails instead of hanging.
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            qobject_cast<QDialog *>(box)->reject();
    });
    rescue.start(5000);
    SetTerminationCallback(EndOfTheProgram);

    engine::DeliverEvent([] {
        g_order.push_back("callback");
        QTimer::singleShot(200, [] { raise(SIGTERM); });
        MessagePopup("Connection Error", "open when the signal comes");
        g_order.push_back("box closed");
    });
    ASSERT_TRUE(RunEventsUntil([] { return g_order.size() >= 4; }, 10000));
    raise(SIGTERM);
    RunEventsFor(300);

    const std::vector<std::string> expected{"callback", "box closed", "end", "box after the end returned"};
    EXPECT_EQ(g_order, expected);
    EXPECT_EQ(boxes.shown, 1);
    std::string chosen;
    EXPECT_EQ(FileSelectPopup("", "*.txt", "*.txt", "Select", FILE_BUTTON_DEFAULT, 0, 0, 1, 1, &chosen),
              FILE_SELECT_CANCEL);
    EXPECT_EQ(boxes.shown, 1) << "no file dialog is shown while the program ends";
    qApp->removeEventFilter(&boxes);
    SetTerminationCallback(nullptr);
}

} // namespace
