// Linked into the logger for test_entry: tells the test on a file descriptor what the program
// shows, and presses a button as an operator would, so that a test can end the real program
// at a known moment.
//
//   ZEK_PROBE_FD=n             where the reports go, one a line: "exposed", "pressed",
//                              "popup <title>" each time a dialog box is shown
//   ZEK_PROBE_PRESS=objectName the button clicked once the window is exposed
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void Report(const std::string &what) {
    const char *fd = std::getenv("ZEK_PROBE_FD");
    if (!fd)
        return;
    const std::string line = what + "\n";
    if (write(std::atoi(fd), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(3);
}

void PressButton(const QString &name) {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *button = top->findChild<QAbstractButton *>(name)) {
            button->click();
            Report("pressed");
            return;
        }
    std::fprintf(stderr, "probe: no button named %s\n", qPrintable(name));
    std::_Exit(4);
}

class Watcher : public QObject {
  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QDialog *>(watched))
                Report("popup " + dialog->windowTitle().toStdString());
        auto *window = qobject_cast<QWindow *>(watched);
        if (!exposed_ && event->type() == QEvent::Expose && window && window->isExposed()) {
            exposed_ = true;
            Report("exposed");
            if (const char *button = std::getenv("ZEK_PROBE_PRESS")) {
                const QString name = QString::fromLocal8Bit(button);
                QTimer::singleShot(0, qApp, [name] { PressButton(name); });
            }
        }
        return false;
    }

  private:
    bool exposed_ = false;
};

void InstallProbe() { qApp->installEventFilter(new Watcher); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
