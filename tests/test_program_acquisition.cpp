// The window program end to end: a run, its readings, errors and frames shown and logged, the
// ticks, and a lost sensor ending the run; the README's simulator example followed as a person does.
#include "program_run_fixture.h"
#include "support/child_process.h"

namespace {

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
        ChildSetup setup;
        setup.command = {"/bin/sh", "-c", "exec " + command};
        setup.stderrFd = STDERR_FILENO; // what goes wrong is said in the test's output
        shell_.Start(setup);
    }
    ~ShellCommand() { shell_.Stop(); }
    ShellCommand(const ShellCommand &) = delete;
    ShellCommand &operator=(const ShellCommand &) = delete;

  private:
    ChildProcess shell_;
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

} // namespace
