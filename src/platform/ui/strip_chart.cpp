#include "platform/ui/strip_chart.h"
#include "platform/ui/engine_internal.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kMinimumSpanMs = 60 * 1000;  // the x axis never shows less than a minute
constexpr qreal kTimeStepMs = 10 * 1000;     // and moves on ten seconds at a time
constexpr double kMinimumValueMargin = 0.5; // nor the y axis less than a degree
// Five ticks over at least a degree put the y axis on steps of 0.2 or more: the sensor's
// resolution of 0.1 shows every tick exactly.
constexpr int kValueTickCount = 5;
const char *const kValueLabelFormat = "%.1f";
constexpr int kMaxTimeTicks = 7; // a minute in steps of ten seconds
// Neighbouring time labels keep a quarter of a label's width between them. Qt itself cuts a
// label wider than the axis over the tick count; the axis reaches past the plot on both sides,
// so labels spaced on the plot's width stay clear of that.
constexpr qreal kTimeLabelGap = 0.25;
constexpr double kMinimumTraceContrast = 3.0;
const QColor kTraceColor(0x20, 0x9f, 0xdf); // the blue the chart has always drawn in

// The widest label the time axis can show: its format with every digit the font's widest.
qreal WidestTimeLabel(const QDateTimeAxis &axis) {
    const QFontMetricsF metrics(axis.labelsFont());
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    QString label = QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toString(axis.format());
    for (QChar &c : label)
        if (c.isDigit())
            c = widest;
    return metrics.horizontalAdvance(label);
}

QString ClockTime(qint64 msecsSinceEpoch, const QString &format) {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(format);
}
} // namespace

StripChart::StripChart(QWidget *parent)
    : QChartView(parent), series_(new QLineSeries), timeAxis_(new QDateTimeAxis), valueAxis_(new QValueAxis) {
    auto *chart = new QChart;
    chart->legend()->hide();
    // The background is the view's own plain fill: the chart's rounded one is antialiased, and
    // Qt's raster engine hands fills that large to its pool of threads, which then stay awake.
    chart->setBackgroundVisible(false);
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->addSeries(series_);
    timeAxis_->setFormat(QStringLiteral("hh:mm:ss"));
    timeAxis_->setTickCount(kMaxTimeTicks);
    valueAxis_->setLabelFormat(QLatin1String(kValueLabelFormat));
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
    // The chart shows and takes no input: the keyboard passes it by.
    setFocusPolicy(Qt::NoFocus);
    connect(chart, &QChart::plotAreaChanged, this, &StripChart::fitTimeTicks);
    followPalette();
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
    if (timeAxis_->min() != from || timeAxis_->max() != to) {
        timeAxis_->setRange(from, to);
        roundTimeTicks();
    }
    fitValueAxis();
    describe();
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
    rounding_.setTickCount(kValueTickCount);
    rounding_.setRange(low - margin, high + margin);
    rounding_.applyNiceNumbers();
    if (rounding_.min() != valueAxis_->min() || rounding_.max() != valueAxis_->max() ||
        rounding_.tickCount() != valueAxis_->tickCount()) {
        valueAxis_->setTickCount(rounding_.tickCount());
        valueAxis_->setRange(rounding_.min(), rounding_.max());
    }
}

// As many time ticks as the plot's width has room for whole labels, and never fewer than two.
// The chart tells of a new plot area whenever the view is resized or its axes change size.
void StripChart::fitTimeTicks(const QRectF &plotArea) {
    const qreal spacing = WidestTimeLabel(*timeAxis_) * (1.0 + kTimeLabelGap);
    const int fitting = static_cast<int>(std::floor(plotArea.width() / spacing)) + 1;
    fittingTimeTicks_ = std::clamp(fitting, 2, kMaxTimeTicks);
    roundTimeTicks();
}

// Of the tick counts that fit, the largest that puts every tick on a whole step of the axis
// (21:27:10, 21:27:30, ... rather than 21:27:22): the span is a whole number of steps.
void StripChart::roundTimeTicks() {
    const qint64 spanMs = timeAxis_->min().msecsTo(timeAxis_->max());
    const qint64 steps = std::max<qint64>(1, std::llround(static_cast<double>(spanMs) / kTimeStepMs));
    int ticks = fittingTimeTicks_;
    while (ticks > 2 && steps % (ticks - 1) != 0)
        --ticks;
    if (timeAxis_->tickCount() != ticks)
        timeAxis_->setTickCount(ticks);
}

QColor StripChart::traceColor() const { return series_->pen().color(); }

void StripChart::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        followPalette();
    QChartView::changeEvent(event);
}

// Text in the palette's text colour on its base colour, as in a list or a text field;
// the grid and axis lines between the two, the grid the fainter.
void StripChart::followPalette() {
    const QColor background = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    setBackgroundBrush(background);
    for (QAbstractAxis *axis : {static_cast<QAbstractAxis *>(timeAxis_), static_cast<QAbstractAxis *>(valueAxis_)}) {
        axis->setLabelsBrush(text);
        axis->setTitleBrush(text);
        axis->setLinePenColor(engine::Mix(background, text, 0.35));
        axis->setGridLineColor(engine::Mix(background, text, 0.15));
    }
    QPen pen = series_->pen();
    // The blue stays where it stands out enough, and is darkened or lit up until it does.
    pen.setColor(engine::LegibleOn(kTraceColor, background, kMinimumTraceContrast));
    series_->setPen(pen);
}

// What a screen reader says of the chart: the newest reading and the stretch of time in view.
void StripChart::describe() {
    QString description = QStringLiteral("No readings");
    if (!points_.isEmpty()) {
        const QString format = timeAxis_->format();
        const QPointF &last = points_.last();
        description = QStringLiteral("Last reading %1 °C at %2; showing %3 to %4")
                          .arg(QString::number(last.y(), 'f', 1),
                               ClockTime(static_cast<qint64>(last.x()), format),
                               timeAxis_->min().toString(format), timeAxis_->max().toString(format));
    }
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}
