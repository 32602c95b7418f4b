#include "platform/ui/strip_chart.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kTimeStepMs = 10 * 1000; // the time axis moves on ten seconds at a time

QString ClockTime(double msecsSinceEpoch, const QString &format) {
    return QDateTime::fromMSecsSinceEpoch(std::llround(msecsSinceEpoch)).toString(format);
}
} // namespace

StripChart::StripChart(QWidget *parent) : TimeChart(parent) {
    setTimeFormat(QStringLiteral("hh:mm:ss"));
    setTicksFromEnd(true);
    // The chart shows and takes no input: the keyboard passes it by.
    setFocusPolicy(Qt::NoFocus);
    fitAxes();
}

double StripChart::windowSeconds() const { return windowSeconds_; }
void StripChart::setWindowSeconds(double seconds) { windowSeconds_ = std::max(1.0, seconds); }

void StripChart::clear() {
    points_.clear();
    trace()->data()->clear();
    fitAxes();
    emit cleared();
}

void StripChart::append(double value, qint64 msecsSinceEpoch) {
    if (!std::isfinite(value))
        return;
    const double x = static_cast<double>(msecsSinceEpoch);
    // After the clock has been set back, the points from "later" would stay for as long
    // as the clock needs to catch up with them; the trace starts again instead.
    while (!points_.isEmpty() && points_.last().x() > x)
        points_.removeLast();
    points_.append(QPointF(x, value));
    const double oldest = x - windowSeconds_ * 1000.0;
    qsizetype expired = 0;
    while (expired < points_.size() && points_[expired].x() < oldest)
        ++expired;
    expired = std::max(expired, points_.size() - kMaxPoints);
    points_.remove(0, expired);
    QVector<double> keys, values;
    keys.reserve(points_.size());
    values.reserve(points_.size());
    for (const QPointF &p : std::as_const(points_)) {
        keys.append(p.x() / 1000.0);
        values.append(p.y());
    }
    trace()->setData(keys, values, true);
    fitAxes();
}

void StripChart::appendRecord(double value, qint64 sample, qint64 msecsSinceEpoch) {
    append(value, msecsSinceEpoch);
    if (std::isfinite(value))
        emit recorded(value, sample, msecsSinceEpoch);
}

void StripChart::breakLine() { emit lineBroken(); }

int StripChart::pointCount() const { return static_cast<int>(points_.size()); }
QPointF StripChart::point(int index) const { return points_.at(index); }

// The time axis spans the whole window from the first reading on, ending at the newest, and moves
// on in whole steps, not with every point: its labels stay put between steps. The value axis follows the data on
// round values.
void StripChart::fitAxes() {
    const double last =
        points_.isEmpty() ? static_cast<double>(QDateTime::currentMSecsSinceEpoch()) : points_.last().x();
    const double end = std::ceil(last / kTimeStepMs) * kTimeStepMs;
    setTimeRange(end - windowSeconds_ * 1000.0, end);
    if (points_.isEmpty()) {
        fitValueRange(0.0, 40.0);
    } else {
        double low = points_.first().y(), high = low;
        for (const QPointF &p : std::as_const(points_)) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
        fitValueRange(low, high);
    }
    describe();
    replot(rpQueuedReplot);
}

// What a screen reader says of the chart: the newest reading and the stretch of time in view.
void StripChart::describe() {
    QString description = QStringLiteral("No readings");
    if (!points_.isEmpty()) {
        const QString format = timeFormat();
        const QPointF &last = points_.last();
        description = QStringLiteral("Last reading %1 °C at %2; showing %3 to %4")
                          .arg(QString::number(last.y(), 'f', 1), ClockTime(last.x(), format),
                               ClockTime(static_cast<double>(timeFromMs()), format),
                               ClockTime(static_cast<double>(timeToMs()), format));
    }
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}
