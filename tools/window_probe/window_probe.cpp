// Linked into a program with a window, for the benchmarks and the tests that drive it from
// outside: reports on a file descriptor what the program shows, and can end it as soon as its
// window is exposed or press one of its buttons as an operator would.
//
//   ZEK_PROBE_FD=n             where the reports go, one a line: "exposed <ns>" and "pressed <ns>"
//                              (CLOCK_MONOTONIC), "popup <title>" each time a dialog box is shown,
//                              "window <title>" each time another window is shown
//   ZEK_PROBE_EXIT=1           end the program as soon as the window is exposed
//   ZEK_PROBE_PRESS=objectName click that button once the window is exposed
//   ZEK_PROBE_ANSWER=1         answer every dialog box as a person would, a moment after it shows
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

long long MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void Report(const std::string &what) {
    const char *fd = std::getenv("ZEK_PROBE_FD");
    if (!fd)
        return;
    const std::string line = what + "\n";
    if (write(std::atoi(fd), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(3);
}

void ReportMoment(const char *what) { Report(std::string(what) + " " + std::to_string(MonotonicNanoseconds())); }

void PressButton(const QString &name) {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *button = top->findChild<QAbstractButton *>(name)) {
            button->click();
            ReportMoment("pressed");
            return;
        }
    std::fprintf(stderr, "probe: no button named %s\n", qPrintable(name));
    std::_Exit(4);
}

class Watcher : public QObject {
  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<QDialog *>(watched))
                OnDialogShown(dialog);
            else if (auto *window = qobject_cast<QWidget *>(watched); window && window->isWindow())
                Report("window " + window->windowTitle().toStdString());
        }
        auto *window = qobject_cast<QWindow *>(watched);
        if (!exposed_ && event->type() == QEvent::Expose && window && window->isExposed())
            OnExposed();
        return false;
    }

  private:
    // The default button of a question (Enter), or OK.
    static void AnswerAsAPersonWould(QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (box && box->defaultButton())
            box->defaultButton()->click();
        else
            dialog->accept();
    }

    static void OnDialogShown(QDialog *dialog) {
        Report("popup " + dialog->windowTitle().toStdString());
        if (std::getenv("ZEK_PROBE_ANSWER"))
            QTimer::singleShot(200, dialog, [dialog] { AnswerAsAPersonWould(dialog); });
    }

    void OnExposed() {
        exposed_ = true;
        ReportMoment("exposed");
        if (std::getenv("ZEK_PROBE_EXIT"))
            std::_Exit(0);
        if (const char *button = std::getenv("ZEK_PROBE_PRESS"); button && *button) { // "" presses nothing
            const QString name = QString::fromLocal8Bit(button);
            QTimer::singleShot(0, qApp, [name] { PressButton(name); });
        }
    }

    bool exposed_ = false;
};

void InstallProbe() { qApp->installEventFilter(new Watcher); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
