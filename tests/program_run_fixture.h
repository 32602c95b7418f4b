// The whole program end to end: real panels on the offscreen platform, buttons clicked,
// fields read, the sensor on a pseudo-terminal and the log in a temporary folder. What its tests
// share: the program's panels at rest, the sensor fed, popups and dialogs answered.
#pragma once

#include "frames.h"
#include "platform/ui/display_field.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/path_field.h"
#include "platform/ui/strip_chart.h"
#include "platform/ui/timer_control.h"
#include "support/program_fixture.h"
#include "sensor_pty.h"
#include "support/support.h"
#include "support/log_bytes.h"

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

constexpr int kPort = 11;
constexpr int DARK_GREEN = 0x008000;
constexpr int RED = 0xFF0000;
const std::string kHeader = kClassicLogHeader;

QWidget *Widget(int panel, int control);

void Click(int control);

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

// Closes every dialog that a script of keys left open, so that a test that fails does not hang.
void RejectOpenDialogs();

// The sample numbers of a log's records, in the order they stand.
std::vector<long> SampleNumbers(const std::string &bytes);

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
