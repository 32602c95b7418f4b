// How the program starts and ends: options that are mistyped stop it, signals end it through its
// stop sequence, and a callback that throws does not hold up the ones after it. The real program
// runs as a process of its own on the offscreen platform, in a temporary folder, with the sensor
// on a pseudo-terminal.
#include "frames.h"
#include "platform/ui/engine_internal.h"
#include "support/probed_program.h"
#include "sensor_pty.h"
#include "support/support.h"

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

namespace {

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
    ProbedProgram program(LOGGER_PROBE_PATH, {"--com1=" + sensor.path()}, folder.path(), "BTN_START");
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
    ProbedProgram program(LOGGER_PROBE_PATH, {"--com1=" + folder.path("no-such-device")}, folder.path(), "BTN_START");
    ASSERT_TRUE(program.WaitForReport("popup ComPort Error", 30000));
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(5000), 0);
    EXPECT_EQ(PopupCount(program.reports()), 1) << "no box is shown while the program ends";
}

TEST(EndedBySignalWithABoxOpen, SensorThatWentSilent) {
    SensorPty sensor;
    TempFolder folder;
    const std::string log = folder.path("temp_log.txt");
    ProbedProgram program(LOGGER_PROBE_PATH, {"--com1=" + sensor.path()}, folder.path(), "BTN_START");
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
        {{"--com1=/dev/ttyUSB0", "--com1=/dev/ttyUSB1"}, "--com1=/dev/ttyUSB1"}, // which one was meant?
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        TempFolder folder;
        ProbedProgram program(LOGGER_PATH, c.arguments, folder.path());
        EXPECT_EQ(program.WaitForExit(15000), 2);
        const std::vector<std::string> lines = program.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << ReadFileBytes(folder.path("stderr.txt"));
        EXPECT_NE(lines[0].find(": " + c.named + ": "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("--comN=DEVICE"), std::string::npos) << lines[0];
    }
}

// The engine says what is wrong and leaves the end to the program: it never ends the process itself,
// not even once it runs.
TEST(ComOptions, MistypedOptionIsReturnedToTheProgramNotEnded) {
    for (const char *wrong : {"--com0=/dev/ttyUSB0", "--com1"}) {
        SCOPED_TRACE(wrong);
        char program[] = "zek640-log";
        std::string option = wrong;
        char *argv[] = {program, option.data(), nullptr};
        testing::internal::CaptureStderr();
        EXPECT_EQ(InitCoreRTE(0, argv, 0), INIT_USAGE_ERROR);
        EXPECT_EQ(InitRTE(0, argv, 0), INIT_USAGE_ERROR);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("zek640-log: " + option + ": "), 0u) << said;
    }
}

// --help and --version answer on stdout without a window, so they work where there is no display;
// without a display anything else says so and ends with 1, not with the 0 of a normal end.
TEST(ProgramEntry, HelpAndVersionNeedNoDisplayAndAMissingDisplayIsAnError) {
    const struct {
        const char *option;
        int exitCode;
        const char *onStdout;
        const char *onStderr;
    } cases[] = {
        {"--help", 0, "Usage: zek640_logger", ""},
        {"--version", 0, "zek640_logger " ZEK640_VERSION "\n", ""},
        {"--com1=/dev/ttyUSB0", 1, "", "No display"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        TempFolder folder;
        const std::string command = "env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY " + std::string(LOGGER_PATH) +
                                    " " + c.option + " >" + folder.path("out") + " 2>" + folder.path("err");
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(ReadFileBytes(folder.path("out")).rfind(c.onStdout, 0), 0u) << ReadFileBytes(folder.path("out"));
        const std::string errors = ReadFileBytes(folder.path("err"));
        EXPECT_EQ(*c.onStderr ? errors.find(c.onStderr) != std::string::npos : errors.empty(), true) << errors;
    }
}

TEST(ComOptions, WellFormedOptionAndQtOptionsStartTheProgram) {
    TempFolder folder;
    ProbedProgram program(LOGGER_PROBE_PATH, {"--com3=/dev/whatever", "-platform", "offscreen"}, folder.path());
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
