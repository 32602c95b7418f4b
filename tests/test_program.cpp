// The whole program end to end: real panels on the offscreen platform, buttons clicked,
// fields read, the sensor on a pseudo-terminal and the log in a temporary folder.
#include "frames.h"
#include "platform/ui/display_field.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/path_field.h"
#include "platform/ui/strip_chart.h"
#include "platform/ui/timer_control.h"
#include "support/program_fixture.h"
#include "sensor_pty.h"
#include "support/support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>


namespace {

constexpr int kPort = 11;
constexpr int DARK_GREEN = 0x008000;
constexpr int RED = 0xFF0000;
const std::string kHeader = "         Date & Time;     Local Time(sec);    T,\xB0"
                            "C;\r\n\r\n";

QWidget *Widget(int panel, int control) {
    int error = 0;
    return engine::FindControl(panel, control, &error);
}

void Click(int control) { qobject_cast<QAbstractButton *>(Widget(panelHandle, control))->click(); }

// Counts the ticks the program is given (not those dropped while a popup is open).
class TickCounter {
  public:
    explicit TickCounter(int panel) {
        auto *timer = qobject_cast<TimerControl *>(Widget(panel, TIMER_1));
        connection_ = QObject::connect(timer, &TimerControl::tick, [this] {
            if (!engine::IsBusy())
                ++ticks;
        });
    }
    ~TickCounter() { QObject::disconnect(connection_); }
    int ticks = 0;

  private:
    QMetaObject::Connection connection_;
};

// Sends one value frame a second, as the sensor does.
class Feeder {
  public:
    Feeder(SensorPty &line, double first) : celsius_(first) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &line] {
            line.send(ValueFrame(celsius_));
            sent.push_back(celsius_);
            celsius_ += 0.5;
        });
        timer_.start(1000);
    }
    void stop() { timer_.stop(); }
    std::vector<double> sent;

  private:
    QTimer timer_;
    double celsius_;
};

class Program : public ProgramPanels {
  protected:
    void SetUp() override {
        ProgramPanels::SetUp();
        engine::SetComDevice(kPort, sensor.path());
        SetCtrlVal(panelHandle, NUMERIC_COM_PORT, kPort);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, logPath.c_str());
    }

    void ExpectIdle() {
        EXPECT_FALSE(Timer_Enabled);
        EXPECT_FALSE(File_Open);
        EXPECT_EQ(GetInQLen(kPort), COM_ERR_NOT_OPEN) << "port closed";
        for (int id : {BTN_START, NUMERIC_COM_PORT, STRING_FILE_NAME, BTN_OUTPUT_FILE})
            EXPECT_EQ(Dimmed(id), 0) << id;
        EXPECT_EQ(Dimmed(BTN_STOP), 1);
        EXPECT_EQ(Text(STRING_T_VALUE), "--");
        EXPECT_EQ(Text(STRING_ERR_MSG), "");
    }

    void ExpectRunning() {
        EXPECT_TRUE(Timer_Enabled);
        for (int id : {BTN_START, NUMERIC_COM_PORT, STRING_FILE_NAME, BTN_OUTPUT_FILE})
            EXPECT_EQ(Dimmed(id), 1) << id;
        EXPECT_EQ(Dimmed(BTN_STOP), 0);
    }

    bool WaitForRecords(int count, int timeoutMs = 8000) {
        return RunEventsUntil([&] { return time_counter >= count; }, timeoutMs);
    }

    StripChart *Chart() { return qobject_cast<StripChart *>(Widget(panelHandle, CHART_T)); }

    SensorPty sensor;
    TempFolder folder;
    std::string logPath = folder.path("run.txt");
};

TEST_F(Program, AcquisitionLogsEveryGoodReadingAndShowsIt) {
    Click(BTN_START);
    ExpectRunning();
    Feeder feeder(sensor, 20.0);
    ASSERT_TRUE(WaitForRecords(1));
    EXPECT_EQ(Text(STRING_T_VALUE), "20.0");
    EXPECT_EQ(Text(STRING_ERR_MSG), "No Error");
    EXPECT_EQ(TextColour(STRING_ERR_MSG), DARK_GREEN);
    ASSERT_TRUE(WaitForRecords(4));
    feeder.stop();
    Click(BTN_STOP);
    ExpectIdle();

    const std::string file = ReadFileBytes(logPath);
    ASSERT_EQ(file.substr(0, 55), kHeader);
    ASSERT_EQ(RecordCount(logPath), 4);
    const char *readings[] = {"   20.0;", "   20.5;", "   21.0;", "   21.5;"};
    size_t at = 55;
    for (int sample = 0; sample < 4; ++sample) {
        const size_t end = file.find("\r\n", at);
        const std::string record = file.substr(at, end - at);
        EXPECT_NE(record.find("; " + std::string(18, ' ') + std::to_string(sample) + "; "), std::string::npos)
            << record;
        EXPECT_EQ(record.substr(record.size() - 8), readings[sample]) << record;
        at = end + 2;
    }
    EXPECT_EQ(Chart()->pointCount(), 4);
}

TEST_F(Program, ErrorFrameTurnsRedAndTheNextReadingBackToNoError) {
    Click(BTN_START);
    sensor.send(ErrorFrame('2'));
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_ERR_MSG) == "No sensor is connected"; }, 3000));
    EXPECT_EQ(TextColour(STRING_ERR_MSG), RED);
    EXPECT_EQ(Text(STRING_T_VALUE), "--");
    RunEventsFor(600);
    sensor.send(ValueFrame(0.04));
    ASSERT_TRUE(WaitForRecords(1));
    EXPECT_EQ(Text(STRING_ERR_MSG), "No Error");
    EXPECT_EQ(TextColour(STRING_ERR_MSG), DARK_GREEN);
    EXPECT_EQ(Text(STRING_T_VALUE), "0.0");
    Click(BTN_STOP);
    EXPECT_EQ(RecordCount(logPath), 1) << "the error frame is not logged";
}

// A noisy line, a wrong device or a wrong speed: bytes arrive, but no frame. After five seconds
// the error field says so in red, without a box, and the acquisition goes on; the stale reading
// says its data are unreadable. The next good frame puts everything back.
TEST_F(Program, BytesThatMakeNoFrameAreSaidInTheErrorFieldAndTheRunGoesOn) {
    PopupAnswerer answerer;
    Click(BTN_START);
    sensor.send(ValueFrame(22.0));
    ASSERT_TRUE(WaitForRecords(1));
    const std::vector<std::string> junk{"#######", " nan \r\n", " 1e30\r\n"};
    size_t next = 0;
    QTimer noise;
    QObject::connect(&noise, &QTimer::timeout, [&] { sensor.send(junk[next++ % junk.size()]); });
    noise.start(500);
    const std::string said = "bytes arrive but no frame: wrong device or speed?";
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_ERR_MSG) == said; }, 15000)) << Text(STRING_ERR_MSG);
    EXPECT_EQ(TextColour(STRING_ERR_MSG), RED);
    EXPECT_EQ(Text(STRING_STALE).rfind("unreadable data for ", 0), 0u) << Text(STRING_STALE);
    EXPECT_EQ(Text(STRING_T_VALUE), "22.0") << "the last reading stays on show";
    EXPECT_TRUE(answerer.seen().empty()) << "no box";
    ExpectRunning();
    noise.stop();
    sensor.send(ValueFrame(23.0));
    ASSERT_TRUE(WaitForRecords(2));
    EXPECT_EQ(Text(STRING_ERR_MSG), "No Error");
    EXPECT_EQ(TextColour(STRING_ERR_MSG), DARK_GREEN);
    EXPECT_EQ(Text(STRING_STALE), "");
    Click(BTN_STOP);
    EXPECT_EQ(RecordCount(logPath), 2) << "junk is never logged";
}

// A device whose lines end in CR alone loses every other frame to the seven-byte rule, while the
// frames between are good: the error field says how many of the last minute's frames were dropped,
// in red, without a box, and the readings keep it there while it lasts. Frames ended as the sensor
// ends them make it fall below a quarter, and "No Error" comes back.
TEST_F(Program, FramesDroppedAmongGoodOnesAreSaidInTheErrorFieldWhileTheyLast) {
    PopupAnswerer answerer;
    Click(BTN_START);
    double celsius = 20.0;
    std::string lineEnd = "\r";
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        sensor.send(WithLineEnd(ValueFrame(celsius), lineEnd));
        celsius += 0.1;
    });
    feed.start(250);
    const std::string said = " frames in the last minute: a noisy line, or lines that do not end in CR LF?";
    const auto saysDropped = [&] {
        const std::string shown = Text(STRING_ERR_MSG);
        return shown.rfind("dropped ", 0) == 0 && shown.size() > said.size() &&
               shown.compare(shown.size() - said.size(), said.size(), said) == 0;
    };
    ASSERT_TRUE(RunEventsUntil(saysDropped, 15000)) << Text(STRING_ERR_MSG);
    EXPECT_EQ(TextColour(STRING_ERR_MSG), RED);
    ASSERT_TRUE(WaitForRecords(static_cast<int>(time_counter) + 2));
    EXPECT_TRUE(saysDropped()) << "a good reading does not hide it: " << Text(STRING_ERR_MSG);
    EXPECT_EQ(TextColour(STRING_ERR_MSG), RED);
    EXPECT_TRUE(answerer.seen().empty()) << "no box";
    ExpectRunning();
    lineEnd = "\r\n";
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_ERR_MSG) == "No Error"; }, 20000)) << Text(STRING_ERR_MSG);
    EXPECT_EQ(TextColour(STRING_ERR_MSG), DARK_GREEN);
    feed.stop();
    Click(BTN_STOP);
    EXPECT_GT(RecordCount(logPath), 0);
}

// Watches the wait panel come and go while the port is being closed, and whether its message
// was painted before the port was closed (the close may block for seconds).
struct WaitPanelWatch : QObject {
    WaitPanelWatch() {
        engine::FindPanel(panelWait)->window->installEventFilter(this);
        Widget(panelWait, PANEL_WAIT_TEXTMSG)->installEventFilter(this);
    }
    bool shown = false;
    bool mainHiddenMeanwhile = false;
    bool paintedBeforeTheClose = false;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && watched == engine::FindPanel(panelWait)->window) {
            shown = true;
            mainHiddenMeanwhile = !engine::FindPanel(panelHandle)->window->isVisible();
        }
        if (event->type() == QEvent::Paint && watched == Widget(panelWait, PANEL_WAIT_TEXTMSG) && shown &&
            GetInQLen(kPort) != COM_ERR_NOT_OPEN)
            paintedBeforeTheClose = true;
        return false;
    }
};

// What the panel behind the Connection Error box shows while the box is up.
struct BehindTheBox {
    BehindTheBox() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->windowTitle() != QStringLiteral("Connection Error") || seen)
                return;
            seen = true;
            errorField = Shown(STRING_ERR_MSG);
            GetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, &errorColour);
            GetCtrlAttribute(panelHandle, BTN_START, CTRL_ATTR_DIMMED, &startDimmed);
        });
        timer.start(5);
    }
    static std::string Shown(int control) {
        std::string text;
        GetCtrlVal(panelHandle, control, &text);
        return text;
    }
    QTimer timer;
    bool seen = false;
    std::string errorField;
    int errorColour = -1;
    int startDimmed = -1;
};

// What the program says after a lost connection: in the box, behind it while it is up (the log
// is still open, Start still dimmed: the box says what holds then) and, once it is gone, on the panel.
void ExpectConnectionLossPath(const PopupAnswerer &answerer, const WaitPanelWatch &watch, int records,
                              const std::string &logPath, const std::string &runStatus, const BehindTheBox &behind) {
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Connection Error");
    const std::string &text = answerer.seen()[0].text;
    EXPECT_EQ(text.rfind("No connection!\n\n", 0), 0u) << text;
    const std::string told = std::to_string(records) + (records == 1 ? " record in " : " records in ");
    for (const std::string &named : {ComPortDevice(kPort), std::string("No more readings are taken"),
                                     std::string("the log is closed when this box is closed"), told + logPath})
        EXPECT_NE(text.find(named), std::string::npos) << named << " in " << text;
    EXPECT_EQ(text.find("stopped"), std::string::npos) << "nothing has stopped yet: " << text;
    ASSERT_TRUE(behind.seen);
    EXPECT_EQ(behind.startDimmed, 1);
    EXPECT_EQ(behind.errorField, "No connection!");
    EXPECT_EQ(behind.errorColour, RED);
    EXPECT_TRUE(watch.shown) << "the wait panel is shown while the port closes";
    EXPECT_TRUE(watch.mainHiddenMeanwhile);
    EXPECT_TRUE(watch.paintedBeforeTheClose) << "its message is on the screen while the port closes";
    EXPECT_FALSE(engine::FindPanel(panelWait)->window->isVisible());
    EXPECT_TRUE(engine::FindPanel(panelHandle)->window->isVisible());
    EXPECT_EQ(runStatus, "Stopped: no connection, " + told + "run.txt.");
}

TEST_F(Program, SilentSensorEndsTheAcquisitionOnTheTwelfthTick) {
    WaitPanelWatch watch;
    BehindTheBox behind;
    PopupAnswerer answerer(200); // time to look behind the box
    Click(BTN_START);
    TickCounter counter(panelHandle);
    int lastReadingTick = -1;
    int lossTick = -1;
    auto *timer = qobject_cast<TimerControl *>(Widget(panelHandle, TIMER_1));
    int64_t recordsSeen = 0;
    bool fed = true;
    bool staleWhileFed = false;
    std::vector<std::string> agesShown;
    QObject::connect(timer, &TimerControl::tick, &watch, [&] {
        if (engine::IsBusy())
            return;
        if (time_counter != recordsSeen) {
            recordsSeen = time_counter;
            lastReadingTick = counter.ticks;
        }
        if (!answerer.seen().empty() && lossTick < 0)
            lossTick = counter.ticks;
        const std::string age = Text(STRING_STALE);
        staleWhileFed = staleWhileFed || (fed && !age.empty());
        if (!fed && !age.empty() && (agesShown.empty() || agesShown.back() != age)) {
            agesShown.push_back(age);
            EXPECT_EQ(Dimmed(STRING_T_VALUE), 1) << "a stale reading is greyed";
            EXPECT_EQ(Text(STRING_T_VALUE), "22.5") << "the last reading stays on show";
        }
    });
    {
        Feeder feeder(sensor, 22.0);
        ASSERT_TRUE(WaitForRecords(2));
        RunEventsFor(200); // the next frame is half a second away: nothing is stale in between
    }
    fed = false;
    ASSERT_TRUE(RunEventsUntil([&] { return lossTick >= 0; }, 10000));
    EXPECT_EQ(lossTick - lastReadingTick, 12);
    EXPECT_FALSE(staleWhileFed) << "a sensor sending once a second never looks stale";
    ASSERT_GE(agesShown.size(), 5u);
    EXPECT_EQ(agesShown[0], "no data for 1 s");
    EXPECT_EQ(agesShown[1], "no data for 2 s");
    ExpectConnectionLossPath(answerer, watch, 2, logPath, Text(STRING_RUN_STATUS), behind);
    ExpectIdle();
    EXPECT_EQ(RecordCount(logPath), 2) << "the log keeps its records";
    EXPECT_EQ(Chart()->pointCount(), 2) << "the chart keeps its points until the next Start";
}

TEST_F(Program, HungUpPortReachesTheConnectionLossPath) {
    WaitPanelWatch watch;
    BehindTheBox behind;
    PopupAnswerer answerer(200); // time to look behind the box
    Click(BTN_START);
    sensor.send(ValueFrame(19.5));
    ASSERT_TRUE(WaitForRecords(1));
    sensor.hangUp();
    ASSERT_TRUE(RunEventsUntil([&] { return !Timer_Enabled; }, 10000));
    ExpectConnectionLossPath(answerer, watch, 1, logPath, Text(STRING_RUN_STATUS), behind);
    ExpectIdle();
    EXPECT_EQ(RecordCount(logPath), 1);
}

// The simulator's arguments in the README's example, as written there; empty when there is none.
std::string ReadmeSimulatorArguments() {
    const std::string command = "zek640-sim ";
    std::ifstream readme(README_PATH);
    for (std::string line; std::getline(readme, line);)
        if (line.rfind(command, 0) == 0 && line.find("--script") != std::string::npos && line.size() > 2 &&
            line.compare(line.size() - 2, 2, " &") == 0)
            return line.substr(command.size(), line.size() - command.size() - 2);
    return "";
}

// A command run by the shell in the background, as a person types it; ended at the latest with the test.
class ShellCommand {
  public:
    explicit ShellCommand(const std::string &command) {
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~ShellCommand() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ShellCommand(const ShellCommand &) = delete;
    ShellCommand &operator=(const ShellCommand &) = delete;

  private:
    pid_t pid_ = -1;
};

// The README's example of the simulator, followed at a person's pace: the simulator started as
// written, Start pressed some seconds later. The error frame, the silence and the hang-up all reach
// the window, in that order: the silence ends in a reading, and the hang-up in the loss.
TEST_F(Program, ReadmeSimulatorExampleShowsItsScriptToAPersonWhoStartsLater) {
    std::string arguments = ReadmeSimulatorArguments();
    const std::string readmeLink = "/tmp/zek640";
    const size_t linkAt = arguments.find("--link " + readmeLink + " ");
    ASSERT_NE(linkAt, std::string::npos) << "README: zek640-sim " << arguments;
    const std::string link = folder.path("zek640"); // a link of this test's own, beside other runs
    arguments.replace(linkAt + 7, readmeLink.size(), link);
    ShellCommand simulator(std::string(SIMULATOR_PATH) + " " + arguments);
    struct stat info {};
    ASSERT_TRUE(RunEventsUntil([&] { return lstat(link.c_str(), &info) == 0; }, 5000));
    RunEventsFor(3000); // the person turns to the window and presses Start
    engine::SetComDevice(kPort, link);
    PopupAnswerer answerer;
    Click(BTN_START);

    bool errorSeen = false, silenceSeen = false, readingAfterSilence = false;
    int64_t recordsAtSilence = 0;
    std::vector<std::string> agesShown;
    auto *timer = qobject_cast<TimerControl *>(Widget(panelHandle, TIMER_1));
    QObject watch;
    QObject::connect(timer, &TimerControl::tick, &watch, [&] {
        if (engine::IsBusy() || !answerer.seen().empty())
            return;
        errorSeen = errorSeen || Text(STRING_ERR_MSG) == "No sensor is connected";
        const std::string age = Text(STRING_STALE);
        if (errorSeen && !silenceSeen && !age.empty()) {
            silenceSeen = true;
            recordsAtSilence = time_counter;
        }
        if (silenceSeen && !age.empty() && !readingAfterSilence)
            agesShown.push_back(age);
        readingAfterSilence = readingAfterSilence || (silenceSeen && time_counter > recordsAtSilence);
    });
    ASSERT_TRUE(RunEventsUntil([&] { return !answerer.seen().empty(); }, 40000)) << "no loss";
    EXPECT_TRUE(errorSeen) << "the error frame is shown";
    EXPECT_TRUE(silenceSeen) << "the silence greys the reading";
    EXPECT_NE(std::find(agesShown.begin(), agesShown.end(), "no data for 3 s"), agesShown.end());
    EXPECT_TRUE(readingAfterSilence) << "the silence alone does not end the run; the hang-up does";
    EXPECT_EQ(answerer.seen()[0].title, "Connection Error");
    ASSERT_TRUE(RunEventsUntil([&] { return !Timer_Enabled; }, 5000));
    EXPECT_EQ(RecordCount(logPath), 3) << "each value frame of the script is logged";
}

TEST_F(Program, PortThatDoesNotExistLeavesTheLogFileAlone) {
    engine::SetComDevice(kPort, "/dev/zek640-no-such-port");
    std::ofstream(logPath) << "an older log";
    const std::string neverCreated = folder.path("never.txt");
    for (const std::string &path : {logPath, neverCreated}) {
        SetCtrlVal(panelHandle, STRING_FILE_NAME, path.c_str());
        PopupAnswerer answerer;
        answerer.answerWith("Replace"); // the older log is asked about first, and not touched yet
        Click(BTN_START);
        const size_t asked = path == logPath ? 1 : 0;
        ASSERT_EQ(answerer.seen().size(), asked + 1);
        EXPECT_EQ(answerer.seen()[0].title, asked ? "Log File Exists" : "ComPort Error");
        EXPECT_EQ(answerer.seen()[asked].title, "ComPort Error");
        EXPECT_NE(answerer.seen()[asked].text.find("/dev/zek640-no-such-port"), std::string::npos);
        EXPECT_NE(answerer.seen()[asked].text.find("no such device"), std::string::npos);
        ExpectIdle();
    }
    EXPECT_EQ(ReadFileBytes(logPath), "an older log");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(neverCreated)));
}

TEST_F(Program, PathInAMissingFolderIsReportedAndThePortClosed) {
    SetCtrlVal(panelHandle, STRING_FILE_NAME, folder.path("missing/run.txt").c_str());
    PopupAnswerer answerer;
    Click(BTN_START);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Error");
    EXPECT_EQ(answerer.seen()[0].text.rfind("File open error!\n\n", 0), 0u) << answerer.seen()[0].text;
    EXPECT_NE(answerer.seen()[0].text.find(folder.path("missing/run.txt") + ": the folder " + folder.path("missing") +
                                           " does not exist."),
              std::string::npos)
        << answerer.seen()[0].text;
    ExpectIdle();
}

// Another copy of the program on another port, the same log path: the second Start must not
// touch the file the first one writes.
TEST_F(Program, LogFileThatAnotherAcquisitionWritesIsRefused) {
    FILE *otherCopy = OpenLogFile(logPath.c_str(), 0, nullptr); // empties it, as the other copy's Start does
    ASSERT_NE(otherCopy, nullptr);
    std::fputs("the other copy's records", otherCopy);
    std::fflush(otherCopy);

    PopupAnswerer answerer;
    answerer.answerWith("Replace");
    Click(BTN_START);
    std::fclose(otherCopy);
    ASSERT_EQ(answerer.seen().size(), 1u) << "nothing to ask about a file that cannot be had";
    EXPECT_EQ(answerer.seen()[0].title, "Error");
    EXPECT_EQ(answerer.seen()[0].text, "File open error!\n\n" + logPath + " is written by another acquisition.");
    ExpectIdle();
    EXPECT_EQ(ReadFileBytes(logPath), "the other copy's records");
}

TEST_F(Program, LogPathThatIsNoRegularFileIsRefusedWithoutBlocking) {
    const std::string fifo = folder.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    for (const Case &bad : {Case{fifo, " is not a regular file."}, Case{sensor.path(), " is not a regular file."},
                            Case{folder.path(), " is a folder, not a regular file."}}) {
        SCOPED_TRACE(bad.path);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, bad.path.c_str());
        PopupAnswerer answerer;
        Click(BTN_START);
        ASSERT_EQ(answerer.seen().size(), 1u) << "nothing to ask about: it holds no log";
        EXPECT_EQ(answerer.seen()[0].title, "Error");
        EXPECT_EQ(answerer.seen()[0].text, "File open error!\n\n" + bad.path + bad.reason);
        ExpectIdle();
    }
}

// A Start on a log that holds records asks first, naming the file, its size and its last
// record: Append goes on after them with the next sample number, Replace starts the file anew,
// Cancel leaves everything as it was. An empty file is simply used.
TEST_F(Program, StartOnALogWithRecordsAsksToAppendReplaceOrCancel) {
    const std::string older = kHeader + " 01.02.2026 10:00:00;                   0;    21.0;\r\n" +
                              " 01.02.2026 10:00:01;                   1;    21.5;\r\n";
    struct Case {
        std::string existing;
        const char *answer;
        bool asked;
        bool started;
        std::string kept; // what the file begins with after the run
        int firstSample;
    };
    const Case cases[] = {
        {older, "Append", true, true, older, 2},
        {older, "Replace", true, true, kHeader, 0},
        {older, "Cancel", true, false, older, -1},
        {"", "Cancel", false, true, kHeader, 0}, // an empty file is no log to lose
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer + std::string(c.asked ? "" : ", empty file"));
        { std::ofstream(logPath, std::ios::binary) << c.existing; }
        PopupAnswerer answerer;
        answerer.answerWith(c.answer);
        Click(BTN_START);
        ASSERT_EQ(answerer.seen().size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(answerer.seen()[0].title, "Log File Exists");
            for (const std::string &named :
                 {logPath, std::to_string(older.size()) + " bytes", std::string("01.02.2026 10:00:01")})
                EXPECT_NE(answerer.seen()[0].text.find(named), std::string::npos)
                    << named << " in " << answerer.seen()[0].text;
        }
        EXPECT_EQ(Timer_Enabled, c.started);
        if (!c.started) {
            ExpectIdle();
            EXPECT_EQ(GetInQLen(kPort), COM_ERR_NOT_OPEN) << "the port was never opened";
            EXPECT_EQ(ReadFileBytes(logPath), c.existing);
            continue;
        }
        sensor.send(ValueFrame(30.0));
        ASSERT_TRUE(RunEventsUntil([&] { return ReadFileBytes(logPath).size() > c.kept.size(); }, 5000));
        Click(BTN_STOP);
        const std::string bytes = ReadFileBytes(logPath);
        EXPECT_EQ(bytes.rfind(c.kept, 0), 0u) << bytes;
        EXPECT_NE(bytes.find(std::string(19 - std::to_string(c.firstSample).size(), ' ') +
                             std::to_string(c.firstSample) + ";    30.0;\r\n"),
                  std::string::npos)
            << bytes;
        EXPECT_EQ(bytes.find(kHeader, 1), std::string::npos) << "one header only";
    }
}

// The keyboard follows the next button that makes sense: a second Space after Start stops the
// run, it never quits the program.
TEST_F(Program, FocusMovesToStopWhenRunningAndBackToStartWhenIdle) {
    QWidget *window = engine::FindPanel(panelHandle)->window;
    Click(BTN_START);
    ASSERT_TRUE(Timer_Enabled);
    EXPECT_EQ(window->focusWidget(), Widget(panelHandle, BTN_STOP));
    Click(BTN_STOP);
    EXPECT_EQ(window->focusWidget(), Widget(panelHandle, BTN_START));
    for (int id : {BTN_START, BTN_STOP, BTN_EXIT})
        EXPECT_TRUE(qobject_cast<QPushButton *>(Widget(panelHandle, id))->autoDefault()) << "Enter presses it";
    EXPECT_EQ(qobject_cast<QAbstractButton *>(Widget(panelHandle, BTN_START))->shortcut(), QKeySequence("Alt+S"));
    EXPECT_EQ(qobject_cast<QAbstractButton *>(Widget(panelHandle, BTN_STOP))->shortcut(), QKeySequence("Alt+T"));
    EXPECT_EQ(qobject_cast<QAbstractButton *>(Widget(panelHandle, BTN_EXIT))->shortcut(), QKeySequence("Alt+X"));
    // Tab goes through the settings and then the buttons, in the order they are laid out.
    std::vector<QWidget *> order;
    QWidget *at = Widget(panelHandle, NUMERIC_COM_PORT);
    for (int i = 0; i < 5; ++i) {
        at = at->nextInFocusChain();
        // (the number field's own line edit is part of it, not a stop of its own)
        while (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled() ||
               qobject_cast<QAbstractSpinBox *>(at->parentWidget()))
            at = at->nextInFocusChain();
        order.push_back(at);
    }
    const std::vector<QWidget *> expected{Widget(panelHandle, BTN_DEVICE), Widget(panelHandle, STRING_FILE_NAME),
                                          Widget(panelHandle, BTN_OUTPUT_FILE), Widget(panelHandle, BTN_START),
                                          Widget(panelHandle, BTN_EXIT)};
    EXPECT_EQ(order, expected);
}

// Counts the dialogs that come up, by their titles.
struct DialogWatch : QObject {
    DialogWatch() { qApp->installEventFilter(this); }
    ~DialogWatch() override { qApp->removeEventFilter(this); }
    std::vector<std::string> titles;
    int fileDialogs = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && qobject_cast<QDialog *>(watched)) {
            titles.push_back(static_cast<QWidget *>(watched)->windowTitle().toStdString());
            fileDialogs += qobject_cast<QFileDialog *>(watched) != nullptr;
        }
        return false;
    }
};

// A key as the window system hands it over: to the window that has the focus when it is pressed.
void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (QWindow *window = QGuiApplication::focusWindow())
        QTest::keyClick(window, key, modifiers);
}

// Closes every dialog that a script of keys left open, so that a test that fails does not hang.
void RejectOpenDialogs() {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            dialog->reject();
}

// The sample numbers of a log's records, in the order they stand.
std::vector<long> SampleNumbers(const std::string &bytes) {
    std::vector<long> numbers;
    for (size_t at = bytes.find("\r\n\r\n") + 4; at < bytes.size();) {
        const size_t end = bytes.find("\r\n", at);
        const std::string record = bytes.substr(at, end - at);
        const size_t first = record.find("; ");
        numbers.push_back(std::strtol(record.c_str() + first + 2, nullptr, 10));
        at = end == std::string::npos ? bytes.size() : end + 2;
    }
    return numbers;
}

// Alt+S, Return, Alt+T in quick succession, as an operator's fingers do it: each key does what
// it says where the focus is, no Start runs while an acquisition runs (Qt clicks a button a tenth
// of a second after its key, dimmed or not), and no stray file dialog takes the keys that follow.
// The focus starts on the file button (Tab after typing the path) or on Start.
TEST_F(Program, QuickStartReturnStopFromTheKeyboardKeepsTheLogWhole) {
    Feeder feeder(sensor, 20.0);
    QWidget *window = engine::FindPanel(panelHandle)->window;
    for (const int focused : {BTN_OUTPUT_FILE, BTN_START}) {
        SCOPED_TRACE(focused);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        DialogWatch dialogs;
        const std::string path = folder.path("keys" + std::to_string(focused) + ".txt");
        Key(Qt::Key_F, Qt::AltModifier);
        ASSERT_EQ(QApplication::focusWidget(), Widget(panelHandle, STRING_FILE_NAME));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(path));
        Key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), Widget(panelHandle, BTN_OUTPUT_FILE));
        SetActiveCtrl(panelHandle, focused);

        constexpr int kCycles = 20;
        constexpr int kCycleMs = 180;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const int at = cycle * kCycleMs;
            QTimer::singleShot(at, [] { Key(Qt::Key_S, Qt::AltModifier); });
            QTimer::singleShot(at + 50, [] { Key(Qt::Key_Return); });
            QTimer::singleShot(at + 100, [] { Key(Qt::Key_T, Qt::AltModifier); });
        }
        bool scriptDone = false;
        QTimer::singleShot(kCycles * kCycleMs + 500, [&] { scriptDone = true; });
        QTimer rescue;
        QObject::connect(&rescue, &QTimer::timeout, [&] {
            if (scriptDone)
                RejectOpenDialogs();
        });
        rescue.start(300);
        ASSERT_TRUE(RunEventsUntil([&] { return scriptDone && !QApplication::activeModalWidget(); }, 30000));
        Stop();

        EXPECT_EQ(dialogs.fileDialogs, 0) << "Return pressed the file button";
        for (const std::string &title : dialogs.titles)
            EXPECT_EQ(title, "Log File Exists");
        const std::string bytes = ReadFileBytes(path);
        ASSERT_EQ(bytes.rfind(kHeader, 0), 0u) << bytes;
        EXPECT_EQ(bytes.find(kHeader, 1), std::string::npos) << "one header only";
        const std::vector<long> numbers = SampleNumbers(bytes);
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], static_cast<long>(i)) << bytes;
    }
}

// A sensor faster than the tick (or a program held up for a while) loses no frame.
TEST_F(Program, FramesFasterThanTheTickAreAllLogged) {
    Click(BTN_START);
    std::vector<double> sent;
    QTimer fast;
    QObject::connect(&fast, &QTimer::timeout, [&] {
        const double celsius = 20.0 + static_cast<double>(sent.size()) / 10.0;
        sensor.send(ValueFrame(celsius));
        sent.push_back(celsius);
    });
    fast.start(200); // five frames a second
    RunEventsUntil([&] { return sent.size() >= 15; }, 8000);
    fast.stop();
    ASSERT_TRUE(WaitForRecords(static_cast<int>(sent.size()), 3000)) << time_counter << " of " << sent.size();
    Click(BTN_STOP);
    const std::string file = ReadFileBytes(logPath);
    ASSERT_EQ(RecordCount(logPath), static_cast<int>(sent.size()));
    size_t at = 55;
    for (size_t sample = 0; sample < sent.size(); ++sample) {
        const size_t end = file.find("\r\n", at);
        char reading[16];
        std::snprintf(reading, sizeof reading, "%7.1f;", sent[sample]);
        EXPECT_EQ(file.substr(end - 8, 8), reading) << sample;
        at = end + 2;
    }
    EXPECT_EQ(Chart()->pointCount(), static_cast<int>(sent.size()));
}

TEST_F(Program, RecordThatCannotBeWrittenStopsTheAcquisition) {
    PopupAnswerer answerer;
    Click(BTN_START);
    Get_Current_DataTime();
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit full = saved; // the disk fills up after the first record
    full.rlim_cur = 55 + std::max<size_t>(std::strlen(date_time_buff), 20) + 33;
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    {
        Feeder feeder(sensor, 18.0);
        RunEventsUntil([&] { return !Timer_Enabled; }, 8000);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Error");
    EXPECT_EQ(answerer.seen()[0].text.rfind("File write error!\n\n", 0), 0u) << answerer.seen()[0].text;
    ExpectIdle();
    EXPECT_EQ(RecordCount(logPath), 1) << "the record before the failure stays";
}

TEST_F(Program, StartAfterStopBeginsAFreshFileAndChart) {
    Click(BTN_START);
    {
        Feeder feeder(sensor, 25.0);
        ASSERT_TRUE(WaitForRecords(2));
    }
    Click(BTN_STOP);
    ASSERT_EQ(Chart()->pointCount(), 2);
    PopupAnswerer answerer;
    answerer.answerWith("Replace");
    Click(BTN_START);
    EXPECT_EQ(Chart()->pointCount(), 0);
    EXPECT_EQ(ReadFileBytes(logPath), kHeader);
    sensor.send(ValueFrame(30.0));
    ASSERT_TRUE(WaitForRecords(1));
    Click(BTN_STOP);
    const std::string file = ReadFileBytes(logPath);
    EXPECT_EQ(RecordCount(logPath), 1);
    EXPECT_NE(file.find(std::string(18, ' ') + "0;    30.0;"), std::string::npos) << file;
}

TEST_F(Program, TicksInIdleNeverTouchThePort) {
    ASSERT_EQ(OpenComConfig(kPort, "", 1200, 0, 8, 1, 512, 512), 0);
    ComPortNumber = kPort;
    sensor.send(ValueFrame(20.0));
    Timeout_Counter = 0;
    TickCounter counter(panelHandle);
    RunEventsFor(1600);
    EXPECT_GE(counter.ticks, 2);
    EXPECT_EQ(GetInQLen(kPort), 7);
    EXPECT_EQ(Timeout_Counter, 0);
    CloseCom(kPort);
}

// Answers a dialog of the given kind as soon as it is open, as the given function does.
template <class Dialog> class DialogAnswerer {
  public:
    explicit DialogAnswerer(std::function<void(Dialog *)> answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            Dialog *dialog = nullptr;
            for (QWidget *window : QApplication::topLevelWidgets())
                if (auto *found = qobject_cast<Dialog *>(window); found && found->isVisible())
                    dialog = found;
            if (!dialog)
                return;
            timer_.stop();
            title = dialog->windowTitle().toStdString();
            answer(dialog);
        });
        timer_.start(50);
    }
    std::string title;

  private:
    QTimer timer_;
};
using FileDialogAnswerer = DialogAnswerer<QFileDialog>;

TEST_F(Program, FileDialogStartsOnTheDesktopAndChangesTheFieldOnlyOnASelection) {
    {
        QString directory;
        FileDialogAnswerer cancel([&directory](QFileDialog *dialog) {
            directory = dialog->directory().absolutePath();
            dialog->reject();
        });
        Click(BTN_OUTPUT_FILE);
        EXPECT_EQ(cancel.title, "Select or Create Log File");
        EXPECT_EQ(QDir(directory), QDir(QString::fromStdString(UserDesktopDirectory())));
        EXPECT_EQ(Text(STRING_FILE_NAME), logPath) << "cancel leaves the field";
    }
    const std::string chosen = folder.path("chosen.txt");
    FileDialogAnswerer choose([chosen](QFileDialog *dialog) {
        // As a person types the name into the dialog and confirms it.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(chosen));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Click(BTN_OUTPUT_FILE);
    EXPECT_EQ(Text(STRING_FILE_NAME), chosen);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(chosen))) << "only Start creates the file";

    // A name typed without an extension gets the dialog's .txt.
    FileDialogAnswerer bare([this](QFileDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
            ->setText(QString::fromStdString(folder.path("run2")));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Click(BTN_OUTPUT_FILE);
    EXPECT_EQ(Text(STRING_FILE_NAME), folder.path("run2.txt"));
}

// Answers the one message box that comes up with its default button (Enter) or the one named, and
// tells what it offered.
struct BoxAnswer {
    explicit BoxAnswer(const std::string &caption = "")
        : answerer([this, caption](QMessageBox *box) {
              for (QAbstractButton *button : box->buttons())
                  buttons.push_back(button->text().remove(QLatin1Char('&')).toStdString());
              std::sort(buttons.begin(), buttons.end()); // the order is the style's
              defaultButton = box->defaultButton()->text().remove(QLatin1Char('&')).toStdString();
              text = (box->text() + QStringLiteral("\n\n") + box->informativeText()).toStdString();
              Answer(box, caption);
          }) {}
    static void Answer(QMessageBox *box, const std::string &caption) {
        for (QAbstractButton *button : box->buttons())
            if (button->text().remove(QLatin1Char('&')).toStdString() == caption) {
                button->click();
                return;
            }
        box->defaultButton()->click();
    }
    std::vector<std::string> buttons;
    std::string defaultButton;
    std::string text;
    DialogAnswerer<QMessageBox> answerer;
};

// A file whose first line is not the log's header (a CSV file, a log with other line ends, a
// header torn short) is never appended to: the box says what it is and offers Replace and Cancel,
// Cancel the answer of Enter.
TEST_F(Program, FileThatIsNoLogIsReplacedOrLeftAloneNeverAppendedTo) {
    const std::string lfHeader = "         Date & Time;     Local Time(sec);    T,\xB0"
                                 "C;\n\n 01.02.2026 10:00:00;                   0;    21.0;\n";
    struct Case {
        const char *name;
        std::string existing;
        const char *answer; // "" for Enter
    };
    const Case cases[] = {
        {"a CSV file, Enter", "time,value\n2026-02-01 10:00,21.5\n", ""},
        {"a CSV file, Replace", "time,value\n2026-02-01 10:00,21.5\n", "Replace"},
        {"a log with LF line ends, Enter", lfHeader, ""},
        {"a torn header, Enter", kHeader.substr(0, 20), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(logPath, std::ios::binary) << c.existing; }
        BoxAnswer box(c.answer);
        Click(BTN_START);
        EXPECT_EQ(box.answerer.title, "Log File Exists");
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"Cancel", "Replace"}));
        EXPECT_EQ(box.defaultButton, "Cancel");
        for (const std::string &said : {logPath + " holds " + std::to_string(c.existing.size()) + " bytes",
                                        std::string("is not a log: its first line is not the log's header")})
            EXPECT_NE(box.text.find(said), std::string::npos) << said << " in " << box.text;
        if (std::string(c.answer) != "Replace") {
            ExpectIdle();
            EXPECT_EQ(ReadFileBytes(logPath), c.existing);
            continue;
        }
        EXPECT_TRUE(Timer_Enabled);
        Click(BTN_STOP);
        EXPECT_EQ(ReadFileBytes(logPath), kHeader);
    }
}

// A log whose last row was cut short (a power cut while it was written): the Append question shows
// the bytes that Append cuts off, so that Cancel leaves them and the file as they are, and Append
// goes on from the last whole record. A file that ends in more than a row after its last line end is
// no log: only Replace or Cancel, and Enter leaves it as it is.
TEST_F(Program, TornLastRowIsShownInTheAppendQuestionAndCutOffOnlyByAppend) {
    const std::string whole = kHeader + " 01.02.2026 10:00:00;                   0;    21.0;\r\n" +
                              " 01.02.2026 10:00:01;                   1;    21.5;\r\n";
    const std::string torn = " 01.02.2026 10:00:02;                   2;    2";
    for (const std::string answer : {"Cancel", "Append"}) {
        SCOPED_TRACE(answer);
        { std::ofstream(logPath, std::ios::binary) << whole + torn; }
        BoxAnswer box(answer);
        Click(BTN_START);
        EXPECT_EQ(box.answerer.title, "Log File Exists");
        for (const std::string &said : {std::string("its last record from 01.02.2026 10:00:01."),
                                        "Its last row was cut short; Append first cuts off its " +
                                            std::to_string(torn.size()) + " bytes: \"" + torn + "\"."})
            EXPECT_NE(box.text.find(said), std::string::npos) << said << " in " << box.text;
        if (answer == "Cancel") {
            ExpectIdle();
            EXPECT_EQ(ReadFileBytes(logPath), whole + torn);
            continue;
        }
        EXPECT_EQ(ReadFileBytes(logPath), whole) << "Append cut the torn row off";
        sensor.send(ValueFrame(30.0));
        ASSERT_TRUE(RunEventsUntil([&] { return ReadFileBytes(logPath).size() > whole.size(); }, 5000));
        Click(BTN_STOP);
        const std::string bytes = ReadFileBytes(logPath);
        EXPECT_EQ(bytes.rfind(whole, 0), 0u) << bytes;
        const std::string appended = bytes.substr(std::min(bytes.size(), whole.size()));
        EXPECT_EQ(appended.find("\r\n"), appended.size() - 2) << "one record: " << appended;
        EXPECT_NE(appended.find(";                   2;    30.0;\r\n"), std::string::npos) << appended;
    }

    const std::string longer = whole + std::string(400, 'x');
    { std::ofstream(logPath, std::ios::binary) << longer; }
    BoxAnswer box;
    Click(BTN_START);
    EXPECT_EQ(box.answerer.title, "Log File Exists");
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"Cancel", "Replace"}));
    EXPECT_EQ(box.defaultButton, "Cancel");
    const std::string said = "is not a log: it ends in more bytes after its last line end than a row of the log has.";
    EXPECT_NE(box.text.find(said), std::string::npos) << box.text;
    ExpectIdle();
    EXPECT_EQ(ReadFileBytes(logPath), longer);
}

// Read-only files stop root only on a read-only mount: run as root, the test acts as nobody
// while the program meets them.
class Unprivileged {
  public:
    Unprivileged() {
        if (geteuid() != 0)
            return;
        const passwd *nobody = getpwnam("nobody");
        // The real user too (access() asks about it); root stays the saved one, to come back to.
        active = nobody && setresuid(nobody->pw_uid, nobody->pw_uid, 0) == 0;
    }
    ~Unprivileged() {
        if (active)
            (void)!setresuid(0, 0, 0);
    }
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;
    bool possible() const { return active || geteuid() != 0; }

  private:
    bool active = false;
};

// What cannot be written is said before anything is asked, and the port is not opened for it.
TEST_F(Program, LogThatCannotBeWrittenIsSaidBeforeAnyQuestion) {
    const std::string older = kHeader + " 01.02.2026 10:00:00;                   0;    21.0;\r\n";
    { std::ofstream(logPath, std::ios::binary) << older; }
    const std::string lockedFolder = folder.path("locked");
    ASSERT_EQ(mkdir(lockedFolder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(logPath.c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0); // the folder is open, its file read-only
    for (const std::string &path : {logPath, lockedFolder + "/new.txt"}) {
        SCOPED_TRACE(path);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, path.c_str());
        PopupAnswerer answerer;
        answerer.answerWith("Append");
        {
            Unprivileged meanwhile;
            if (!meanwhile.possible())
                GTEST_SKIP() << "root without a user nobody to act as";
            Click(BTN_START);
        }
        ASSERT_EQ(answerer.seen().size(), 1u) << answerer.seen()[0].title;
        EXPECT_EQ(answerer.seen()[0].title, "Error");
        EXPECT_EQ(answerer.seen()[0].text, "File open error!\n\n" + path + ": permission denied.");
        ExpectIdle();
        EXPECT_EQ(ComErr, 0) << "the port was not opened";
    }
    EXPECT_EQ(ReadFileBytes(logPath), older);
    chmod(lockedFolder.c_str(), 0755);
}

// Answers whatever box or dialog is open with one of its answers, picked by `random`.
void AnswerAtRandom(std::mt19937 &random, const std::vector<std::string> &paths) {
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        const QList<QAbstractButton *> buttons = box->buttons();
        buttons.at(static_cast<qsizetype>(random() % static_cast<unsigned>(buttons.size())))->click();
    } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        const size_t pick = random() % (paths.size() + 1);
        if (pick == paths.size()) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(paths[pick]));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }
}

// Start, Stop and the file button pressed at random, also while a box or the dialog is open (the
// press then waits for it, as a Start that waited is delivered), the boxes and the dialog answered
// at random: there is never a second acquisition, the open log is never lost, every log stays whole.
TEST_F(Program, StartAndStopAtRandomThroughBoxesAndTheDialogKeepEveryLogWhole) {
    const std::vector<std::string> paths{folder.path("a.txt"), folder.path("b.txt"), folder.path("other.csv")};
    const std::string foreign = "time,value\n2026-02-01 10:00,21.5\n";
    { std::ofstream(paths[2], std::ios::binary) << foreign; }
    SetCtrlVal(panelHandle, STRING_FILE_NAME, paths[0].c_str());
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] { sensor.send(ValueFrame(21.0)); });
    frames.start(200);
    DialogWatch dialogs;
    std::mt19937 random(19);
    int steps = 0;
    bool done = false;
    bool fileLost = false;
    std::function<void()> step = [&] {
        if (++steps > 200) {
            done = true;
            return;
        }
        QTimer::singleShot(static_cast<int>(random() % 60) + 10, step); // before this step may open a box
        fileLost = fileLost || File_Open != (file_out != nullptr);
        switch (random() % 6) {
        case 0:
            Click(BTN_START);
            break;
        case 1:
            Click(BTN_STOP);
            break;
        case 2:
            Click(BTN_OUTPUT_FILE);
            break;
        case 3: // a press of Start that waited, whatever became of the button meanwhile
            engine::DeliverEvent([] { cbStart(panelHandle, BTN_START, EVT_COMMIT, nullptr, 0, 0); });
            break;
        default:
            AnswerAtRandom(random, paths);
        }
    };
    QTimer::singleShot(0, step);
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        if (done)
            RejectOpenDialogs();
    });
    rescue.start(200);
    ASSERT_TRUE(RunEventsUntil([&] { return done && !QApplication::activeModalWidget(); }, 60000));
    frames.stop();
    Stop();

    EXPECT_FALSE(fileLost) << "File_Open said a file was open that was not";
    EXPECT_GT(dialogs.fileDialogs, 0);
    EXPECT_EQ(std::count(dialogs.titles.begin(), dialogs.titles.end(), "Error"), 0) << "no open was refused";
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadFileBytes(path);
        if (bytes.empty() || bytes == foreign)
            continue;
        ASSERT_EQ(bytes.rfind(kHeader, 0), 0u) << bytes;
        EXPECT_EQ(bytes.find(kHeader, 1), std::string::npos) << "one header only";
        const std::vector<long> numbers = SampleNumbers(bytes);
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], static_cast<long>(i)) << bytes;
    }
}

// A device's name, an adapter's product string and a log's path come from outside: one that looks
// like markup is shown as it is, in its field and in the field's tooltip (which Qt would take for
// markup).
TEST_F(Program, DeviceAndLogPathThatLookLikeMarkupAreShownAsTheyAre) {
    const std::string device = "/dev/serial/by-id/usb-<b>Bold</b>_&amp;_<img src=x>-port0";
    constexpr int kMarkupPort = 8;
    ASSERT_EQ(SetComPortDevice(kMarkupPort, device.c_str()), 0);
    qobject_cast<QSpinBox *>(Widget(panelHandle, NUMERIC_COM_PORT))->setValue(kMarkupPort);
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_DEVICE) == device; }, 2000)) << Text(STRING_DEVICE);
    const std::string path = "<b>run</b> &amp; log.txt";
    SetCtrlVal(panelHandle, STRING_FILE_NAME, path.c_str());
    for (const auto &[control, text] : {std::pair{STRING_DEVICE, device}, std::pair{STRING_FILE_NAME, path}}) {
        SCOPED_TRACE(text);
        QWidget *field = Widget(panelHandle, control);
        if (auto *label = qobject_cast<QLabel *>(field)) {
            EXPECT_EQ(ReadAs(label->text(), label->textFormat()), text);
        }
        EXPECT_EQ(ReadAs(field->toolTip()), text);
    }
    SetComPortDevice(kMarkupPort, "");
}

// A path too long for its field is shown with its middle left out, so that the folder it starts
// in and the file's name both stay in sight; the whole path is its tooltip and its value.
TEST_F(Program, LongLogPathIsShownWhole) {
    const std::string path = "/home/lab/measurements/2026/december/bench-seven/freezer-door-test/run_log.txt";
    SetCtrlVal(panelHandle, STRING_FILE_NAME, path.c_str());
    auto *field = qobject_cast<PathField *>(Widget(panelHandle, STRING_FILE_NAME));
    ASSERT_NE(field, nullptr);
    DisplayPanel(panelHandle);
    const QString shown = field->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/hom"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/run_log.txt"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(field->toolTip().toStdString(), path);
    EXPECT_EQ(Text(STRING_FILE_NAME), path);
}

// The device behind a port number is shown beside it and chosen from the ports there are (or
// typed); the choice is remembered for the next run, and a --comN option wins over it.
TEST_F(Program, DeviceOfAPortIsShownChosenAndRemembered) {
    setenv("XDG_CONFIG_HOME", folder.path("config").c_str(), 1);
    auto *number = qobject_cast<QSpinBox *>(Widget(panelHandle, NUMERIC_COM_PORT));
    constexpr int kChosenPort = 5;
    number->setValue(kChosenPort); // as the user types it
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_DEVICE).rfind("/dev/ttyS4", 0) == 0; }, 2000))
        << Text(STRING_DEVICE);

    QStringList offered;
    DialogAnswerer<QInputDialog> choose([&](QInputDialog *dialog) {
        offered = dialog->comboBoxItems();
        dialog->setTextValue(QString::fromStdString(sensor.path())); // a device that is not listed, typed
        dialog->accept();
    });
    Click(BTN_DEVICE);
    EXPECT_EQ(choose.title, "Device of COM 5");
    EXPECT_TRUE(offered.contains(QStringLiteral("/dev/ttyS4"))) << "the device it means now is on offer";
    for (const SerialDeviceInfo &port : ListSerialDevices())
        EXPECT_TRUE(std::any_of(offered.begin(), offered.end(), [&](const QString &item) {
            return item.startsWith(QString::fromStdString(port.device));
        })) << port.device;
    EXPECT_EQ(ComPortDevice(kChosenPort), sensor.path());
    EXPECT_EQ(Text(STRING_DEVICE), sensor.path());
    std::string remembered;
    ASSERT_EQ(GetSetting("ports/com5", &remembered), 1);
    EXPECT_EQ(remembered, sensor.path());

    // An acquisition on that number reads that device.
    Click(BTN_START);
    sensor.send(ValueFrame(24.5));
    ASSERT_TRUE(WaitForRecords(1));
    Click(BTN_STOP);
    EXPECT_EQ(ComPortNumber, kChosenPort);

    // The next run knows it from the settings.
    SetComPortDevice(kChosenPort, "");
    number->setValue(1);
    number->setValue(kChosenPort);
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_DEVICE) == sensor.path(); }, 2000)) << Text(STRING_DEVICE);

    // A port the command line maps keeps its device; the box says why.
    SetSetting("ports/com9", sensor.path().c_str());
    number->setValue(9);
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_DEVICE) == "/dev/zek640-mapped"; }, 2000))
        << Text(STRING_DEVICE);
    PopupAnswerer answerer;
    Click(BTN_DEVICE);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_NE(answerer.seen()[0].text.find("--com9"), std::string::npos) << answerer.seen()[0].text;
    EXPECT_EQ(ComPortDevice(9), "/dev/zek640-mapped");
    SetComPortDevice(kChosenPort, "");
    unsetenv("XDG_CONFIG_HOME");
}

// A device chosen while its choice cannot be remembered (the settings file read-only, its folder
// read-only, a read-only home) is used for this run, and the box says that the next start will not
// know it, and why.
TEST_F(Program, DeviceChoiceThatCannotBeKeptIsSaidWithTheReason) {
    const QString settingsBefore =
        QFileInfo(QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, "ZEK640", "ZEK640 Logger")
                                .fileName())
                      .absolutePath())
            .absolutePath();
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string file = "/ZEK640/ZEK640 Logger.conf";
    struct Case {
        const char *name;
        std::string settings; // the folder the settings of this user are kept in
        std::string reason;
    };
    const Case cases[] = {
        {"the settings file read-only", folder.path("a"), "The settings file " + folder.path("a") + file +
                                                              " is read-only."},
        {"its folder read-only", folder.path("b"), "The settings folder " + folder.path("b/ZEK640") + " is read-only."},
        {"a read-only home", folder.path("c/.config"),
         "The settings folder " + folder.path("c/.config/ZEK640") + " cannot be made: " + folder.path("c") +
             " is read-only."},
    };
    ASSERT_EQ(mkdir(folder.path("a").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(folder.path("a/ZEK640").c_str(), 0777), 0);
    { std::ofstream(folder.path("a") + file) << "[ports]\ncom5=/dev/ttyS4\n"; }
    ASSERT_EQ(chmod((folder.path("a") + file).c_str(), 0444), 0);
    ASSERT_EQ(mkdir(folder.path("b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.path("b/ZEK640").c_str(), 0555), 0);
    ASSERT_EQ(mkdir(folder.path("c").c_str(), 0555), 0);
    auto *number = qobject_cast<QSpinBox *>(Widget(panelHandle, NUMERIC_COM_PORT));
    number->setValue(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(c.settings));
        DialogAnswerer<QInputDialog> choose([&](QInputDialog *dialog) {
            dialog->setTextValue(QString::fromStdString(sensor.path()));
            dialog->accept();
        });
        PopupAnswerer answerer;
        {
            Unprivileged meanwhile;
            if (!meanwhile.possible())
                GTEST_SKIP() << "root without a user nobody to act as";
            Click(BTN_DEVICE);
        }
        EXPECT_EQ(ComPortDevice(5), sensor.path()) << "used for this run";
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, "Settings Error");
        EXPECT_EQ(answerer.seen()[0].text, "COM 5 is " + sensor.path() +
                                               " for this run, but the choice could not be kept for the next "
                                               "start.\n\n" +
                                               c.reason);
        SetComPortDevice(5, "");
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsBefore);
}

// A device that is not there: the box points at where another is chosen, Device… for a device
// chosen there (remembered from an earlier run), the command line for one given there.
TEST_F(Program, ComPortErrorPointsAtWhereTheDeviceWasChosen) {
    const QString settingsBefore =
        QFileInfo(QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, "ZEK640", "ZEK640 Logger")
                                .fileName())
                      .absolutePath())
            .absolutePath();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.path("config")));
    constexpr int kChosenPort = 7;
    ASSERT_EQ(SetSetting("ports/com7", "/dev/zek640-unplugged"), 0);
    engine::SetComDevice(kPort, "/dev/zek640-no-such-port");
    struct Case {
        int port;
        std::string advice;
        std::string notSaid;
    };
    for (const Case &c : {Case{kChosenPort, "To use another device as COM7, choose it with Device\u2026", "--com7"},
                          Case{kPort, "To use another device as COM11, start the program with --com11=DEVICE.",
                               "Device\u2026"}}) {
        SCOPED_TRACE(c.port);
        SetCtrlVal(panelHandle, NUMERIC_COM_PORT, c.port);
        PopupAnswerer answerer;
        Click(BTN_START);
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, "ComPort Error");
        const std::string &text = answerer.seen()[0].text;
        EXPECT_NE(text.find("no such device"), std::string::npos) << text;
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
        EXPECT_EQ(text.find(c.notSaid), std::string::npos) << text;
        ExpectIdle();
    }
    SetComPortDevice(kChosenPort, "");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsBefore);
}

// Another program that holds the device, as a terminal program that locks it does: a child process
// that opens it and takes its flock until it is killed.
class DeviceHolder {
  public:
    explicit DeviceHolder(const std::string &device) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        const char *path = device.c_str();
        pid_ = fork();
        if (pid_ == 0) { // only async-signal-safe calls here
            const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            if (::write(ready[1], &held, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        ::close(ready[1]);
        char held = '0';
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    ~DeviceHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    DeviceHolder(const DeviceHolder &) = delete;
    DeviceHolder &operator=(const DeviceHolder &) = delete;
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A port that another program holds: the box says so, and that Start is pressed once it is closed.
TEST_F(Program, ComPortInUseSaysToCloseTheOtherProgramAndPressStartAgain) {
    const DeviceHolder holder(sensor.path());
    ASSERT_TRUE(holder.held());
    PopupAnswerer answerer;
    Click(BTN_START);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "ComPort Error");
    const std::string &text = answerer.seen()[0].text;
    EXPECT_NE(text.find(" is in use by "), std::string::npos) << text;
    const std::string advice = "Close that program, or choose another port. Then press Start again.";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), advice.size())), advice) << text;
    EXPECT_EQ(text.find("zek640-log"), std::string::npos) << text;
    ExpectIdle();
}

// A device path of thousands of characters is cut in the middle in the device line, with an
// ellipsis; the window keeps its size, and the tooltip, the value and a screen reader have it whole.
TEST_F(Program, VeryLongDevicePathIsCutInTheMiddleAndKeptWhole) {
    const std::string device = "/dev/serial/by-id/usb-" + std::string(4000, 'x') + "-if00-port0";
    constexpr int kLongPort = 8;
    ASSERT_EQ(SetComPortDevice(kLongPort, device.c_str()), 0);
    auto *number = qobject_cast<QSpinBox *>(Widget(panelHandle, NUMERIC_COM_PORT));
    number->setValue(kLongPort);
    ASSERT_TRUE(RunEventsUntil([&] { return Text(STRING_DEVICE) == device; }, 2000)) << Text(STRING_DEVICE).size();
    QWidget *window = engine::FindPanel(panelHandle)->window;
    RunEventsFor(50);
    auto *field = qobject_cast<DisplayField *>(Widget(panelHandle, STRING_DEVICE));
    ASSERT_NE(field, nullptr);
    EXPECT_LE(window->minimumSizeHint().width(), 640) << "the window is not widened by the path";
    EXPECT_LE(field->geometry().right(), field->parentWidget()->width());
    const QString shown = field->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/dev/serial/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-port0"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->contentsRect().width());
    EXPECT_EQ(field->toolTip().toStdString(), device);
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Value).toStdString(), device);
    SetComPortDevice(kLongPort, "");
}

// main itself, run in this process with a script of clicks.
class ProgramMain : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterCallbacks(zek640_callbacks, zek640_callback_count); }
    int RunMain() {
        char name[] = "zek640_logger";
        char *argv[] = {name, nullptr};
        return zek640_logger_main(1, argv);
    }
};

TEST_F(ProgramMain, ExitWhileIdleEndsWithCodeZeroAndNoPanelsLeft) {
    QTimer::singleShot(700, [] { Click(BTN_EXIT); });
    EXPECT_EQ(RunMain(), 0);
    EXPECT_EQ(engine::FindPanel(panelHandle), nullptr);
    EXPECT_EQ(engine::FindPanel(panelWait), nullptr);
    EXPECT_FALSE(Timer_Enabled);
}

TEST_F(ProgramMain, ClosingTheWindowWhileRunningKeepsEveryRecord) {
    SensorPty sensor;
    TempFolder folder;
    const std::string logPath = folder.path("closed.txt");
    engine::SetComDevice(kPort, sensor.path());
    std::unique_ptr<Feeder> feeder;
    QTimer::singleShot(300, [&] {
        SetCtrlVal(panelHandle, NUMERIC_COM_PORT, kPort);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, logPath.c_str());
        Click(BTN_START);
        feeder = std::make_unique<Feeder>(sensor, 24.0);
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (time_counter >= 3)
            engine::FindPanel(panelHandle)->window->close();
    });
    watch.start(50);
    EXPECT_EQ(RunMain(), 0);
    watch.stop();
    EXPECT_TRUE(Timer_Enabled) << "closing the window skips the stop sequence";
    EXPECT_EQ(RecordCount(logPath), time_counter) << "each record is in the file already";
    EXPECT_GE(time_counter, 3);
    Stop(); // what the end of the process would do
}

} // namespace
