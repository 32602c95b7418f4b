// Saved logs beside the main panel: a log dropped on it or named on the command line, and a saved
// log or the live view exported while a run goes on.
#include "saved_logs_fixture.h"

namespace {

class SavedLogOnTheMainPanel : public ProgramPanels {
  protected:
    void TearDown() override {
        CloseLogWindows();
        ProgramPanels::TearDown();
    }

    static std::vector<LogWindow *> Log_Windows() {
        std::vector<LogWindow *> windows;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<LogWindow *>(top); window && window->isVisible())
                windows.push_back(window);
        return windows;
    }
};

// A log dropped on the main panel opens in a window of its own, as Open Log... opens it.
TEST_F(SavedLogOnTheMainPanel, ADroppedLogOpensInAWindowOfItsOwn) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    Write_File(path, CLASSIC_HEADER + Classic_Record(T0, 0, 23.5));
    QWidget *main = engine::FindPanel(panelHandle)->window;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &drop);
    ASSERT_TRUE(RunEventsUntil([] { return Log_Windows().size() == 1; }, 5000));
    LogWindow *window = Log_Windows().front();
    EXPECT_EQ(window->path().toStdString(), path);
    ASSERT_TRUE(RunEventsUntil([window] { return !window->busy(); }, 5000));
    EXPECT_EQ(window->history().size(), 1u);
}

// What is no local file (a web address) is not taken.
TEST_F(SavedLogOnTheMainPanel, ADropOfNoLocalFileIsRefused) {
    QWidget *main = engine::FindPanel(panelHandle)->window;
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.org/temp_log.txt"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// zek640_logger LOG: the main window, and the log in a window of its own.
TEST(LogOnTheCommandLine, OpensInAWindowOfItsOwnBesideTheMainPanel) {
    TempFolder folder;
    Write_File(folder.path("yesterday.txt"), CLASSIC_HEADER + Classic_Record(T0, 0, 23.5));
    // The value of a broker option is no log (the box about the broker is answered).
    ProbedProgram program(LOGGER_PROBE_PATH, {folder.path("yesterday.txt"), "--mqtt-client-id", "lab"}, folder.path(),
                          "", {"ZEK_PROBE_ANSWER=1", "XDG_CONFIG_HOME=" + folder.path("config")});
    EXPECT_TRUE(program.WaitForReport("window yesterday.txt \u2014 ZEK640 Logger", 30000))
        << ReadFileBytes(folder.path("stderr.txt"));
    EXPECT_FALSE(program.WaitForReport("window lab", 2000));
}

constexpr int kPort = 12;

QWidget *Control_Widget(int control) {
    int error = 0;
    return engine::FindControl(panelHandle, control, &error);
}

void Click(int control) { qobject_cast<QAbstractButton *>(Control_Widget(control))->click(); }

template <typename Window> Window *Shown_Window() {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<Window *>(top); window && window->isVisible())
            return window;
    return nullptr;
}

// An acquisition with a sensor that sends a reading every half second.
class SavedLogBesideAnAcquisition : public SavedLogOnTheMainPanel {
  protected:
    void SetUp() override {
        SavedLogOnTheMainPanel::SetUp();
        engine::SetComDevice(kPort, sensor.path());
        SetCtrlVal(panelHandle, NUMERIC_COM_PORT, kPort);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, log.c_str());
        QObject::connect(&feeder, &QTimer::timeout, [this] { sensor.send(ValueFrame(21.5)); });
        feeder.start(500);
        Click(BTN_START);
        ASSERT_TRUE(Timer_Enabled);
    }
    void TearDown() override {
        feeder.stop();
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(top); dialog && dialog->isVisible())
                dialog->reject();
        SavedLogOnTheMainPanel::TearDown();
    }
    bool Records_Grow_By(int more) {
        const int64_t until = time_counter + more;
        return RunEventsUntil([until] { return time_counter >= until; }, 10000);
    }

    SensorPty sensor;
    TempFolder folder;
    std::string log = folder.path("run.txt");
    QTimer feeder;
};

// Open Log... and the log's window hold the acquisition up in nothing: its own log, still being
// written, opens beside it while the readings go on being logged.
TEST_F(SavedLogBesideAnAcquisition, OpeningALogNeitherStopsNorHoldsUpTheRun) {
    ASSERT_TRUE(Records_Grow_By(2));
    Click(BTN_OPEN_LOG);
    auto *dialog = Shown_Window<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_TRUE(Records_Grow_By(2)) << "readings are logged while the dialog is up";
    // As a person types the name into the dialog and confirms it.
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(log));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(RunEventsUntil([] { return Log_Windows().size() == 1; }, 5000));
    LogWindow *window = Log_Windows().front();
    ASSERT_TRUE(RunEventsUntil([window] { return !window->busy(); }, 5000));
    EXPECT_FALSE(window->statusIsError()) << window->statusText().toStdString();
    EXPECT_GE(window->history().size(), 3u);
    EXPECT_TRUE(Records_Grow_By(2));
    EXPECT_TRUE(Timer_Enabled);
    EXPECT_EQ(Dimmed(BTN_STOP), 0);
}

// Export View... of the live run: its records as CSV come from the run's own log, all of them for
// the whole run in view, while the run goes on.
TEST_F(SavedLogBesideAnAcquisition, ExportOfTheLiveViewWritesTheRunsOwnRecords) {
    ASSERT_TRUE(Records_Grow_By(4));
    feeder.stop();
    RunEventsFor(1200); // the last frame is in
    Click(BTN_EXPORT_VIEW);
    auto *dialog = Shown_Window<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    const std::string csv = folder.path("run.csv");
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(csv));
    QMetaObject::invokeMethod(dialog, "accept");
    QMessageBox *box = nullptr;
    ASSERT_TRUE(RunEventsUntil([&] { return (box = Shown_Window<QMessageBox>()) != nullptr; }, 10000));
    EXPECT_TRUE(
        box->text().endsWith(QStringLiteral("records of the view are saved in %1.").arg(QString::fromStdString(csv))))
        << box->text().toStdString();
    EXPECT_EQ(static_cast<int>(Lines_Of(csv).size()) - 1, RecordCount(log));
    EXPECT_TRUE(Timer_Enabled);
}

// Export View... as CSV onto the running acquisition's own CSV log, by its name or a link to it, is
// refused in a box: the log keeps its header, its start row and every record, and goes on.
TEST_F(SavedLogBesideAnAcquisition, ExportOfTheLiveViewOntoTheRunsOwnLogIsRefused) {
    Click(BTN_STOP);
    const std::string csvLog = folder.path("run.csv");
    SetCtrlVal(panelHandle, STRING_FILE_NAME, csvLog.c_str());
    Click(BTN_START);
    ASSERT_TRUE(Timer_Enabled);
    ASSERT_TRUE(Records_Grow_By(3));
    ASSERT_EQ(::symlink(csvLog.c_str(), folder.path("link.csv").c_str()), 0);
    ASSERT_EQ(::symlink(csvLog.c_str(), folder.path("<b>link.csv").c_str()), 0); // a name that looks like markup
    for (const std::string &target : {csvLog, folder.path("link.csv"), folder.path("<b>link.csv")}) {
        SCOPED_TRACE(target);
        Click(BTN_EXPORT_VIEW);
        auto *dialog = Shown_Window<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        emit dialog->fileSelected(QString::fromStdString(target)); // as the dialog does once the name is confirmed
        dialog->reject();
        QMessageBox *box = nullptr;
        ASSERT_TRUE(RunEventsUntil([&] { return (box = Shown_Window<QMessageBox>()) != nullptr; }, 10000));
        EXPECT_EQ(box->text().toStdString(),
                  target + " is the log that the export reads: an export is not written over it.");
        EXPECT_EQ(ReadAs(box->text(), box->textFormat()), box->text().toStdString());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->close();
        RunEventsFor(50);
    }
    const int64_t logged = time_counter;
    EXPECT_TRUE(Records_Grow_By(2));
    feeder.stop();
    RunEventsFor(1200); // the last frame is in
    const std::vector<std::string> lines = Lines_Of(csvLog);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time,sample,celsius,error,text,event");
    EXPECT_NE(lines[1].find("\"start\""), std::string::npos) << lines[1];
    EXPECT_EQ(static_cast<int64_t>(lines.size()) - 2, time_counter) << "the header, the start row and every reading";
    EXPECT_GE(time_counter, logged + 2);
    EXPECT_TRUE(Timer_Enabled);
}

// The live whole run of a run and the same run's log opened afterwards: one set of records, the
// times and samples the log holds, broken where the log's errors are, with the lone reading as a
// dot; the fields say the same in both views, and an export of the live view writes the log's rows.
// A run of the window's own into a log of the given name, with its whole run in view; the frames
// are sent one a poll.
class ARunAndItsLog : public SavedLogOnTheMainPanel {
  protected:
    void Start_Run(const std::string &name) {
        log = folder.path(name);
        engine::SetComDevice(kPort, sensor.path());
        SetCtrlVal(panelHandle, NUMERIC_COM_PORT, kPort);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, log.c_str());
        Click(BTN_START);
        ASSERT_TRUE(Timer_Enabled);
        engine::FindPanel(panelHandle)->window->findChild<QTabWidget *>()->setCurrentIndex(1);
    }
    void Send(const std::vector<std::string> &frames) {
        for (const std::string &frame : frames) {
            const int64_t before = time_counter;
            sensor.send(frame);
            RunEventsUntil([before] { return time_counter > before; }, 700); // a poll, or a reading
        }
    }
    // Export View... of the live view as CSV, once its box says it is done.
    std::vector<std::string> Exported_Rows() {
        Click(BTN_EXPORT_VIEW);
        auto *dialog = Shown_Window<QFileDialog>();
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return {};
        const std::string csv = folder.path("view.csv");
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(csv));
        QMetaObject::invokeMethod(dialog, "accept");
        EXPECT_TRUE(RunEventsUntil([] { return Shown_Window<QMessageBox>() != nullptr; }, 10000));
        if (QMessageBox *box = Shown_Window<QMessageBox>())
            box->close();
        return Lines_Of(csv);
    }
    // The log's readings (JSON lines or CSV) as the export writes them, those of [from, to].
    std::vector<std::string> Logged_Rows(double from, double to) {
        std::vector<std::string> rows = {"time,celsius"};
        const std::regex json("^\\{\"time\":\"([^\"]+)\",\"sample\":\\d+,\"celsius\":([0-9.]+)\\}$");
        const std::regex csv("^([^,]+),\\d+,([0-9.]+),,,$");
        for (const std::string &row : Lines_Of(log)) {
            std::smatch found;
            if (!std::regex_match(row, found, json) && !std::regex_match(row, found, csv))
                continue;
            const QDateTime at = QDateTime::fromString(QString::fromStdString(found[1].str()), Qt::ISODateWithMs);
            const double time = static_cast<double>(at.toMSecsSinceEpoch()) / 1000;
            if (time >= from && time <= to)
                rows.push_back(found[1].str() + "," + found[2].str());
        }
        return rows;
    }

    SensorPty sensor;
    TempFolder folder;
    std::string log;
};

TEST_F(ARunAndItsLog, TheLiveWholeRunHoldsExactlyWhatItsLogHolds) {
    Start_Run("run.jsonl");
    Send({ValueFrame(23.5), ValueFrame(23.5), ErrorFrame('2'), ValueFrame(30.0), ErrorFrame('2'), ValueFrame(23.5),
          ValueFrame(23.5)});
    ASSERT_TRUE(RunEventsUntil([] { return time_counter == 5; }, 5000));
    Click(BTN_STOP);
    const std::vector<std::string> rows = Lines_Of(log);
    ASSERT_EQ(rows.size(), 9u) << ReadFileBytes(log);

    auto *live = qobject_cast<RunView *>(Control_Widget(CHART_RUN));
    const History &logged = live->liveHistory();
    auto saved = Opened(log);
    const History &read = saved->history();
    ASSERT_EQ(logged.size(), 5u);
    ASSERT_EQ(read.size(), 5u);
    const double whole = std::numeric_limits<double>::infinity();
    const HistoryStats a = logged.statsFor(-whole, whole), b = read.statsFor(-whole, whole);
    EXPECT_EQ(a.gaps, 2u);
    EXPECT_EQ(std::tie(a.count, a.firstTime, a.lastTime, a.min, a.minTime, a.max, a.maxTime, a.mean, a.gaps),
              std::tie(b.count, b.firstTime, b.lastTime, b.min, b.minTime, b.max, b.maxTime, b.mean, b.gaps));
    for (const int columns : {1, 3, 700}) {
        std::vector<HistoryPoint> fromLive, fromLog;
        logged.pointsForView(a.firstTime, a.lastTime, columns, &fromLive);
        read.pointsForView(a.firstTime, a.lastTime, columns, &fromLog);
        ASSERT_EQ(fromLive.size(), fromLog.size()) << columns << " columns";
        for (std::size_t at = 0; at < fromLive.size(); ++at) {
            EXPECT_EQ(fromLive[at].time, fromLog[at].time) << columns << " columns, point " << at;
            EXPECT_EQ(std::isnan(fromLive[at].celsius), std::isnan(fromLog[at].celsius));
            if (!std::isnan(fromLog[at].celsius)) {
                EXPECT_EQ(fromLive[at].celsius, fromLog[at].celsius);
            }
        }
    }
    for (const char *field : {"In view", "Records", "Minimum", "Maximum", "Mean", "Gaps"})
        EXPECT_EQ(live->fieldText(QString::fromLatin1(field)), saved->view()->fieldText(QString::fromLatin1(field)))
            << field;
    EXPECT_TRUE(Drawn_As_A_Dot(*live->chart(), a.maxTime, 30.0));
    EXPECT_TRUE(Drawn_As_A_Dot(*saved->chart(), a.maxTime, 30.0));

    const std::vector<std::string> readings = Logged_Rows(-whole, whole);
    EXPECT_EQ(readings.size(), 6u);
    EXPECT_EQ(Exported_Rows(), readings);
}

// A zoomed view of the live run exports the records in view and no other, where a log of UTC
// milliseconds knows exactly which those are: its edges cut through a second.
TEST_F(ARunAndItsLog, ExportOfAZoomedLiveViewHoldsExactlyTheRecordsInView) {
    Start_Run("run.csv");
    ASSERT_EQ(log.substr(log.size() - 4), ".csv");
    const std::vector<std::string> frames(24, ValueFrame(21.5));
    Send(frames);
    ASSERT_TRUE(RunEventsUntil([] { return time_counter == 24; }, 5000));
    Click(BTN_STOP);
    const History &live = qobject_cast<RunView *>(Control_Widget(CHART_RUN))->liveHistory();
    ASSERT_GT(live.lastTime() - live.firstTime(), RunChart::kMinimumSpanSeconds + 1);
    // Just after a record that is not its second's last millisecond, and the view's least span on.
    HistoryPoint edge;
    ASSERT_TRUE(live.nearest(live.firstTime() + 0.6, &edge));
    if (edge.time - std::floor(edge.time) > 0.99) {
        ASSERT_TRUE(live.nearest(edge.time + 0.5, &edge));
    }
    RunChart *chart = qobject_cast<RunView *>(Control_Widget(CHART_RUN))->chart();
    chart->setView(edge.time + 0.001, edge.time + 0.001 + RunChart::kMinimumSpanSeconds);
    const std::vector<std::string> expected = Logged_Rows(chart->viewFrom(), chart->viewTo());
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(Exported_Rows(), expected);
}

} // namespace
