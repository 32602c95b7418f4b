// Linked into a program under measurement: reports on a file descriptor when its first window
// is exposed, and can then end the program or press one of its buttons as an operator would.
//
//   ZEK_PROBE_FD=n             where the reports go: "exposed <ns>", "pressed <ns>" (CLOCK_MONOTONIC)
//   ZEK_PROBE_EXIT=1           end the program as soon as the window is exposed
//   ZEK_PROBE_PRESS=objectName click that button once the window is exposed
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long long MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void Report(const char *what) {
    const char *fd = std::getenv("ZEK_PROBE_FD");
    if (!fd)
        return;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %lld\n", what, MonotonicNanoseconds());
    if (write(std::atoi(fd), line, static_cast<size_t>(length)) != length)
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

class ExposeWatcher : public QObject {
  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *window = qobject_cast<QWindow *>(watched);
        if (event->type() == QEvent::Expose && window && window->isExposed()) {
            qApp->removeEventFilter(this);
            Report("exposed");
            if (std::getenv("ZEK_PROBE_EXIT"))
                std::_Exit(0);
            if (const char *button = std::getenv("ZEK_PROBE_PRESS")) {
                const QString name = QString::fromLocal8Bit(button);
                QTimer::singleShot(0, qApp, [name] { PressButton(name); });
            }
        }
        return false;
    }
};

void InstallProbe() { qApp->installEventFilter(new ExposeWatcher); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
