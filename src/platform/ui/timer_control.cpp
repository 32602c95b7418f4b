#include "platform/ui/timer_control.h"

#include <cmath>

TimerControl::TimerControl(QWidget *parent) : QWidget(parent) {
    hide();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TimerControl::tick);
    timer_.start();
}

double TimerControl::interval() const { return timer_.interval() / 1000.0; }

void TimerControl::setInterval(double seconds) { timer_.setInterval(static_cast<int>(std::lround(seconds * 1000.0))); }
