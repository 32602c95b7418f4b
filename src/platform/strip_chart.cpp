#include "platform/strip_chart.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kMinimumSpanMs = 60 * 1000;  // the x axis never shows less than a minute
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
    setChart(chart);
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
    series_->clear();
    fitAxes();
}

void StripChart::append(double value, qint64 msecsSinceEpoch) {
    if (!std::isfinite(value))
        return;
    const qreal x = static_cast<qreal>(msecsSinceEpoch);
    series_->append(x, value);
    dropPointsBefore(x - windowSeconds_ * 1000.0);
    fitAxes();
}

int StripChart::pointCount() const { return series_->count(); }
QPointF StripChart::point(int index) const { return series_->at(index); }

void StripChart::dropPointsBefore(qreal msecs) {
    int old = 0;
    while (old < series_->count() && series_->at(old).x() < msecs)
        ++old;
    if (old > 0)
        series_->removePoints(0, old);
}

void StripChart::fitAxes() {
    const int n = series_->count();
    const qreal last = n ? series_->at(n - 1).x() : static_cast<qreal>(QDateTime::currentMSecsSinceEpoch());
    const qreal first = n ? series_->at(0).x() : last;
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::min(first, last - kMinimumSpanMs))),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last)));

    double low = n ? series_->at(0).y() : 0.0;
    double high = n ? low : 40.0;
    for (int i = 1; i < n; ++i) {
        low = std::min(low, series_->at(i).y());
        high = std::max(high, series_->at(i).y());
    }
    const double margin = std::max((high - low) * 0.1, kMinimumValueMargin);
    valueAxis_->setRange(low - margin, high + margin);
    valueAxis_->applyNiceNumbers(); // ticks on round values
}
