// The window's event loop is Qt's: it serves the core's timers, watched descriptors and posted
// calls beside the windows' own events.
#include "platform/ui/engine_internal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace {

void Run() { QCoreApplication::exec(); }

void Stop() { QCoreApplication::exit(0); }

void NotifyReadable(int fd, void (*onReadable)(void)) {
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onReadable] { onReadable(); });
}

void StartTimer(int milliseconds, std::function<void()> onTimeout) {
    auto *timer = new QTimer(qApp);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(onTimeout));
    timer->start(milliseconds);
}

void Post(std::function<void()> call) { QTimer::singleShot(0, qApp, std::move(call)); }

void ProcessWindowEvents() { QCoreApplication::processEvents(); }

} // namespace

namespace engine {

void UseQtEventLoop() { SetEventLoop({Run, Stop, NotifyReadable, StartTimer, Post, ProcessWindowEvents}); }

} // namespace engine
