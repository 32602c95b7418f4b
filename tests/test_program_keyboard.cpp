// The window program end to end from the keyboard and the file dialog: the focus, Start and Stop
// by key, the dialog's folder; and how the program ends.
#include "program_run_fixture.h"

namespace {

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

// A key as the window system hands it over: to the window that has the focus when it is pressed.
void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (QWindow *window = QGuiApplication::focusWindow())
        QTest::keyClick(window, key, modifiers);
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
