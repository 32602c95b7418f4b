#include "platform/ui/time_chart.h"
#include "platform/ui/engine_internal.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

namespace {
constexpr double kTimeStepSeconds = 10;     // ticks anchored at the end fall on whole ten seconds
constexpr double kMinimumValueMargin = 0.5; // the value axis never shows less than a degree
constexpr int kValueTickCount = 5;          // steps of 0.5 or more over at least a degree: one decimal is exact
constexpr int kMaxTimeTicks = 7;            // a minute in steps of ten seconds
// Neighbouring time labels keep a quarter of a label's width between them.
constexpr qreal kTimeLabelGap = 0.25;
constexpr double kMinimumTraceContrast = 3.0;
const QColor kTraceColor(0x20, 0x9f, 0xdf); // the blue the chart has always drawn in
const char *const kClockFormat = "hh:mm:ss";

// Steps of the clock for a view of any length, from a second to a month, in seconds.
const double kClockSteps[] = {1,    2,    5,    10,    15,    30,    60,    120,    300,    600,     900,
                              1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2592000};

// The nicest step of 1, 2 or 5 times a power of ten not below raw.
double NiceStep(double raw) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double mantissa : {1.0, 2.0, 5.0})
        if (mantissa * magnitude >= raw * (1 - 1e-9))
            return mantissa * magnitude;
    return 10.0 * magnitude;
}

QString ClockFormatFor(double stepSeconds, double spanSeconds) {
    if (stepSeconds < 60)
        return QString::fromLatin1(kClockFormat);
    if (stepSeconds >= 86400)
        return QStringLiteral("d MMM");
    return spanSeconds > 86400 ? QStringLiteral("d MMM hh:mm") : QStringLiteral("hh:mm");
}
} // namespace

// Clock-time ticks as many as fit whole: on whole steps from the axis's end (the strip), or on the
// clock's round steps in local time (any other view), its labels' format chosen by the step.
class ClockTicker : public QCPAxisTickerDateTime {
  public:
    using LabelWidth = std::function<qreal(const QString &format)>;
    using PlotWidth = std::function<qreal()>;

    void setRoom(PlotWidth plotWidth, LabelWidth labelWidth) {
        plotWidth_ = std::move(plotWidth);
        labelWidth_ = std::move(labelWidth);
    }
    void setFromEnd(bool fromEnd) { fromEnd_ = fromEnd; }
    bool fromEnd() const { return fromEnd_; }
    void setFixedFormat(const QString &format) { fixedFormat_ = format; }
    QString format() const { return mDateTimeFormat; }
    int fitting(const QString &format) const {
        const qreal spacing = labelWidth_(format) * (1.0 + kTimeLabelGap);
        return std::max(2, static_cast<int>(std::floor(plotWidth_() / spacing)) + 1);
    }

  protected:
    double getTickStep(const QCPRange &range) override {
        mDateStrategy = dsNone;
        if (fromEnd_)
            return stepFromEnd(range);
        return clockStep(range);
    }
    int getSubTickCount(double) override { return 0; }

  private:
    // Of the tick counts that fit, the largest that puts every tick on a whole step of the axis
    // (21:27:10, 21:27:30, ... rather than 21:27:22): the span is a whole number of steps.
    double stepFromEnd(const QCPRange &range) {
        mDateTimeFormat = fixedFormat_;
        mTickOrigin = range.upper;
        const double span = range.size();
        const long steps = std::max(1L, std::lround(span / kTimeStepSeconds));
        int ticks = std::min(kMaxTimeTicks, fitting(mDateTimeFormat));
        while (ticks > 2 && steps % (ticks - 1) != 0)
            --ticks;
        return span / (ticks - 1);
    }

    double clockStep(const QCPRange &range) {
        const double span = range.size();
        // Wider than the steps go (years): whole months of thirty days, as many as fit.
        const double longest = std::end(kClockSteps)[-1];
        const int fittingLong = fitting(ClockFormatFor(longest, span));
        double step = std::ceil(span / std::max(1, fittingLong - 1) / longest) * longest;
        for (double candidate : kClockSteps) {
            const QString format = ClockFormatFor(candidate, span);
            if (std::floor(span / candidate) + 1 <= fitting(format)) {
                step = candidate;
                break;
            }
        }
        mDateTimeFormat = ClockFormatFor(step, span);
        // Round steps of the local clock, from the local midnight before the view; steps of days stay on
        // midnight across a change of summer time.
        const QDateTime start = keyToDateTime(range.lower);
        mTickOrigin = dateTimeToKey(QDateTime(start.date(), QTime(0, 0)));
        if (step >= 86400)
            mDateStrategy = dsUniformTimeInDay;
        return step;
    }

    PlotWidth plotWidth_;
    LabelWidth labelWidth_;
    bool fromEnd_ = false;
    QString fixedFormat_ = QString::fromLatin1(kClockFormat);
};

TimeChart::TimeChart(QWidget *parent)
    : QCustomPlot(parent), trace_(addGraph()), timeTicker_(new ClockTicker), valueTicker_(new QCPAxisTickerFixed) {
    timeTicker_->setDateTimeFormat(QString::fromLatin1(kClockFormat));
    // The plot's width within the margins last laid out: they change only with the value labels' width.
    timeTicker_->setRoom(
        [this] { return static_cast<qreal>(width() - axisRect()->margins().left() - axisRect()->margins().right()); },
        [this](const QString &format) { return widestLabelIn(format); });
    xAxis->setTicker(timeTicker_);
    valueTicker_->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    yAxis->setTicker(valueTicker_);
    yAxis->setNumberFormat(QStringLiteral("f"));
    yAxis->setNumberPrecision(1);
    for (QCPAxis *axis : {xAxis, yAxis}) {
        axis->setSubTicks(false);
        axis->grid()->setSubGridVisible(false);
    }
    QPen pen = trace_->pen();
    pen.setWidthF(2.0);
    trace_->setPen(pen);
    // The points handed over are already as few as the plot's width needs.
    trace_->setAdaptiveSampling(false);
    setAntialiasedElements(QCP::aePlottables);
    setNotAntialiasedElements(QCP::aeAxes | QCP::aeGrid | QCP::aeSubGrid | QCP::aeFills);
    setPlottingHints(QCP::phCacheLabels | QCP::phFastPolylines);
    // One paint buffer for every layer: each buffer more is a clear and a blend of the whole widget per repaint.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    setTicksFromEnd(true);
    followPalette();
    fitValueRange(0.0, 40.0);
}

QString TimeChart::xAxisTitle() const { return xAxis->label(); }
void TimeChart::setXAxisTitle(const QString &title) { xAxis->setLabel(title); }
QString TimeChart::yAxisTitle() const { return yAxis->label(); }
void TimeChart::setYAxisTitle(const QString &title) { yAxis->setLabel(title); }
QString TimeChart::timeFormat() const { return timeTicker_->format(); }

void TimeChart::setTimeFormat(const QString &format) {
    timeTicker_->setFixedFormat(format);
    timeTicker_->setDateTimeFormat(format);
    fitTimeMargins();
}

void TimeChart::setTicksFromEnd(bool fromEnd) {
    timeTicker_->setFromEnd(fromEnd);
    fitTimeMargins();
}

void TimeChart::setTimeRange(double fromMs, double toMs) {
    const QCPRange range(fromMs / 1000.0, toMs / 1000.0);
    if (range != xAxis->range())
        xAxis->setRange(range);
}

// The value axis follows the data on round values: a margin of a tenth of the span, at least half a
// degree, and the ends on whole steps of 1, 2 or 5 times a power of ten.
void TimeChart::fitValueRange(double low, double high) {
    const double margin = std::max((high - low) * 0.1, kMinimumValueMargin);
    const double step = NiceStep((high - low + 2 * margin) / (kValueTickCount - 1));
    const QCPRange range(std::floor((low - margin) / step) * step, std::ceil((high + margin) / step) * step);
    valueTicker_->setTickStep(step);
    if (range != yAxis->range())
        yAxis->setRange(range);
}

QColor TimeChart::traceColor() const { return trace_->pen().color(); }

// The palette may settle only after the change is told of: it is read when the chart is painted next.
void TimeChart::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        paletteChanged_ = true;
        update();
    }
    QCustomPlot::changeEvent(event);
}

void TimeChart::paintEvent(QPaintEvent *event) {
    if (paletteChanged_) {
        paletteChanged_ = false;
        followPalette();
        replot(rpQueuedRefresh);
    }
    QCustomPlot::paintEvent(event);
}

// The labels at the ends of the axis reach half their width past the plot: the margins make room for that.
void TimeChart::fitTimeMargins() {
    const QString widestFormat = timeTicker_->fromEnd() ? timeFormat() : ClockFormatFor(60, 2 * 86400);
    const int half = static_cast<int>(std::ceil(widestLabelIn(widestFormat) / 2)) + 2;
    axisRect()->setMinimumMargins(QMargins(half, 12, half, 0));
}

// The widest label of a format: every digit the font's widest.
qreal TimeChart::widestLabelIn(const QString &format) const {
    const QFontMetricsF metrics(xAxis->tickLabelFont());
    QChar widestDigit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QLatin1Char(digit);
    QString label = QDateTime(QDate(2000, 9, 28), QTime(0, 0)).toString(format);
    for (QChar &c : label)
        if (c.isDigit())
            c = widestDigit;
    return metrics.horizontalAdvance(label);
}

// Text in the palette's text colour on its base colour, as in a list or a text field;
// the grid and axis lines between the two, the grid the fainter.
void TimeChart::followPalette() {
    const QColor background = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    setBackground(background);
    for (QCPAxis *axis : {xAxis, yAxis, xAxis2, yAxis2}) {
        const QPen line(engine::Mix(background, text, 0.35));
        axis->setBasePen(line);
        axis->setTickPen(line);
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
        axis->grid()->setPen(QPen(engine::Mix(background, text, 0.15), 0, Qt::SolidLine));
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }
    QPen pen = trace_->pen();
    // The blue stays where it stands out enough, and is darkened or lit up until it does.
    pen.setColor(engine::LegibleOn(kTraceColor, background, kMinimumTraceContrast));
    trace_->setPen(pen);
    traceColourChanged();
}
