#include "platform/strip_chart.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kMinimumSpanMs = 60 * 1000;  // the x axis never shows less than a minute
constexpr qreal kTimeStepMs = 10 * 1000;     // and moves on ten seconds at a time
constexpr double kMinimumValueMargin = 0.5; // nor the y axis less than a degree
} // namespace

StripChart::StripChart(QWidget *parent)
    : QChartView(parent), series_(new QLineSeries), timeAxis_(new QDateTimeAxis), valueAxis_(new QValueAxis) {
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->addSeries(series_);
    timeAxis_->setFormat(QStringLiteral("hh:mm:ss"));
    timeAxis_->setTickCount(6);
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    series_->attachAxis(timeAxis_);
    series_->attachAxis(valueAxis_);
    QPen pen = series_->pen();
    pen.setWidthF(2.0);
    series_->setPen(pen);
    // The view starts with a chart of its own and lets go of it here; it is ours to delete.
    QChart *initial = this->chart();
    setChart(chart);
    delete initial;
    setRenderHint(QPainter::Antialiasing);
    fitAxes();
}

QString StripChart::xAxisTitle() const { return timeAxis_->titleText(); }
void StripChart::setXAxisTitle(const QString &title) { timeAxis_->setTitleText(title); }
QString StripChart::yAxisTitle() const { return valueAxis_->titleText(); }
void StripChart::setYAxisTitle(const QString &title) { valueAxis_->setTitleText(title); }
double StripChart::windowSeconds() const { return windowSeconds_; }
void StripChart::setWindowSeconds(double seconds) { windowSeconds_ = std::max(1.0, seconds); }

void StripChart::clear() {
    points_.clear();
    series_->clear();
    fitAxes();
}

// Every change the chart hears of makes it lay out its whole trace again, so an append
// hands over all points in one go, and the axes change only when their ranges move.
void StripChart::append(double value, qint64 msecsSinceEpoch) {
    if (!std::isfinite(value))
        return;
    const qreal x = static_cast<qreal>(msecsSinceEpoch);
    // After the clock has been set back, the points from "later" would stay for as long
    // as the clock needs to catch up with them; the trace starts again instead.
    while (!points_.isEmpty() && points_.last().x() > x)
        points_.removeLast();
    points_.append(QPointF(x, value));
    const qreal oldest = x - windowSeconds_ * 1000.0;
    qsizetype expired = 0;
    while (expired < points_.size() && points_[expired].x() < oldest)
        ++expired;
    expired = std::max(expired, points_.size() - kMaxPoints);
    points_.remove(0, expired);
    series_->replace(points_);
    fitAxes();
}

int StripChart::pointCount() const { return static_cast<int>(points_.size()); }
QPointF StripChart::point(int index) const { return points_.at(index); }

// The time axis moves on in whole steps, not with every point: its labels stay put between
// steps, and most points cost one layout of the trace instead of two.
void StripChart::fitAxes() {
    const qreal last = points_.isEmpty() ? static_cast<qreal>(QDateTime::currentMSecsSinceEpoch()) : points_.last().x();
    const qreal first = points_.isEmpty() ? last : points_.first().x();
    const qreal end = std::ceil(last / kTimeStepMs) * kTimeStepMs;
    const qreal shown = std::ceil((end - first) / kTimeStepMs) * kTimeStepMs;
    const qreal span = std::max(kMinimumSpanMs, std::min(shown, windowSeconds_ * 1000.0));
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(end - span));
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(end));
    if (timeAxis_->min() != from || timeAxis_->max() != to)
        timeAxis_->setRange(from, to);
    fitValueAxis();
}

// The y axis follows the data on round values. The round range is worked out on an axis
// the chart does not know of, so the chart's axis changes only when the range really moves.
void StripChart::fitValueAxis() {
    double low = points_.isEmpty() ? 0.0 : points_.first().y();
    double high = points_.isEmpty() ? 40.0 : low;
    for (const QPointF &p : std::as_const(points_)) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
    }
    const double margin = std::max((high - low) * 0.1, kMinimumValueMargin);
    rounding_.setTickCount(valueAxis_->tickCount());
    rounding_.setRange(low - margin, high + margin);
    rounding_.applyNiceNumbers();
    if (rounding_.min() != valueAxis_->min() || rounding_.max() != valueAxis_->max() ||
        rounding_.tickCount() != valueAxis_->tickCount()) {
        valueAxis_->setTickCount(rounding_.tickCount());
        valueAxis_->setRange(rounding_.min(), rounding_.max());
    }
}
