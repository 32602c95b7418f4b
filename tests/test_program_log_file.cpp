// The window program end to end: the log file it is given, refused, appended to or replaced, a
// record that cannot be written, and Start and Stop at random through the boxes and the dialog.
#include "program_run_fixture.h"

#include <regex>

namespace {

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
    const std::string lfHeader =
        std::regex_replace(kHeader, std::regex("\r\n"), "\n") + " 01.02.2026 10:00:00;                   0;    21.0;\n";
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

} // namespace
