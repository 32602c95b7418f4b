// The window program end to end: its device and log path as shown, the device of a port chosen
// and remembered, and a port that cannot be opened or that another program holds.
#include "program_run_fixture.h"
#include "support/child_process.h"

namespace {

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
        QFileInfo(
            QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, "ZEK640", "ZEK640 Logger").fileName())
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
        {"the settings file read-only", folder.path("a"),
         "The settings file " + folder.path("a") + file + " is read-only."},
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
        QFileInfo(
            QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, "ZEK640", "ZEK640 Logger").fileName())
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
    for (const Case &c :
         {Case{kChosenPort, "To use another device as COM7, choose it with Device\u2026", "--com7"},
          Case{kPort, "To use another device as COM11, start the program with --com11=DEVICE.", "Device\u2026"}}) {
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
        holder_.StartRunning([path, &ready] {
            const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            if (::write(ready[1], &held, 1) != 1)
                return 1;
            for (;;)
                pause();
        });
        ::close(ready[1]);
        char held = '0';
        held_ = holder_.Started() && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    DeviceHolder(const DeviceHolder &) = delete;
    DeviceHolder &operator=(const DeviceHolder &) = delete;
    bool held() const { return held_; }

  private:
    ChildProcess holder_; // killed with the holder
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

} // namespace
