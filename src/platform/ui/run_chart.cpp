#include "platform/ui/run_chart.h"
#include "platform/ui/engine_internal.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaximumSpanSeconds = 10.0 * 366 * 86400; // a view wider than ten years says nothing more
constexpr double kDefaultSpanSeconds = 600;                // before there is a run to show
constexpr double kKeyZoom = 2.0;
constexpr double kKeyPan = 0.5;  // of the view
constexpr double kDotPixels = 4; // a reading with a break on each side: a line of it would be nothing

QString ClockTime(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
} // namespace

RunChart::RunChart(QWidget *parent)
    : TimeChart(parent), dotTrace_(addGraph()), cursorLine_(new QCPItemStraightLine(this)) {
    setTicksFromEnd(false);
    // Up to four points a pixel column, drawn with a one-pixel cosmetic pen: the raster engine has a
    // fast way for those, and a thicker line would smear the columns' extremes into each other.
    QPen pen = trace()->pen();
    pen.setWidth(1);
    pen.setCosmetic(true);
    trace()->setPen(pen);
    dotTrace_->setLineStyle(QCPGraph::lsNone);
    dotTrace_->setAdaptiveSampling(false);
    dotTrace_->setSelectable(QCP::stNone);
    traceColourChanged();
    // Tab or a click gives the chart the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    for (QCPItemStraightLine *&line : markLines_)
        line = new QCPItemStraightLine(this);
    for (QCPItemStraightLine *line : {cursorLine_, markLines_[0], markLines_[1]}) {
        line->setVisible(false);
        line->setSelectable(false);
    }
    connect(xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, &RunChart::userMovedView);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    settingView_ = true;
    xAxis->setRange(now - kDefaultSpanSeconds, now);
    settingView_ = false;
    describe();
    // QCustomPlot replots on its own too (its first layout, a queued replot): out of sight, what that
    // painted is let go at once.
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        if (!isVisible())
            mPaintBuffers.clear();
    });
}

void RunChart::setHistory(const History *history) {
    history_ = history;
    detail_ = nullptr;
    clearCursorAndMarks();
    wholeRun_ = true;
    setFollowLive(false);
    historyChanged();
}

// New records move a view that follows the run: the whole run as it grows, or the live edge at the
// view's own span.
void RunChart::historyChanged() {
    if (history_ && history_->size() > 0) {
        const double first = history_->firstTime(), last = history_->lastTime();
        if (wholeRun_)
            applyView(QCPRange(first, std::max(last, first + kMinimumSpanSeconds)));
        else if (followLive_)
            applyView(QCPRange(last - xAxis->range().size(), last));
    }
    redraw();
}

void RunChart::setDetail(const History *detail, double from, double to) {
    detail_ = detail;
    detailFrom_ = from;
    detailTo_ = to;
    if (hasCursor_)
        setCursorAt(cursorPoint_.time);
    redraw();
    emit detailChanged();
}

// A view beyond the history's last record is covered up to it: no record lies there.
bool RunChart::detailCovers(double from, double to) const {
    if (!detail_ || !history_ || history_->size() == 0)
        return false;
    return from >= detailFrom_ && std::min(to, history_->lastTime()) <= detailTo_;
}

const History *RunChart::drawnHistory() const { return detailCovers(viewFrom(), viewTo()) ? detail_ : history_; }

bool RunChart::nearestRecord(double time, HistoryPoint *point) const {
    const History *from = detailCovers(time, time) ? detail_ : history_;
    return from && from->nearest(time, point);
}

void RunChart::setView(double from, double to) {
    wholeRun_ = false;
    setFollowLive(false);
    applyView(QCPRange(from, to));
    redraw();
}

void RunChart::showWholeRun() {
    wholeRun_ = true;
    setFollowLive(false);
    historyChanged();
}

void RunChart::zoomBy(double factor) {
    const QCPRange view = xAxis->range();
    const double centre = hasCursor_ && view.contains(cursorPoint_.time) ? cursorPoint_.time : view.center();
    setView(centre - (centre - view.lower) / factor, centre + (view.upper - centre) / factor);
}

void RunChart::panBy(double fractionOfView) {
    const QCPRange view = xAxis->range();
    const double by = view.size() * fractionOfView;
    setView(view.lower + by, view.upper + by);
}

void RunChart::setFollowLive(bool follow) {
    if (follow)
        wholeRun_ = false;
    if (follow != followLive_) {
        followLive_ = follow;
        emit followLiveChanged(follow);
    }
    if (follow)
        historyChanged();
}

void RunChart::setValueAxisFixed(bool fixed) {
    valueAxisFixed_ = fixed;
    if (!fixed)
        redraw();
}

void RunChart::setCursorAt(double time) {
    HistoryPoint nearest;
    if (!nearestRecord(time, &nearest))
        return;
    hasCursor_ = true;
    cursorPoint_ = nearest;
    showCursorAndMarks();
    emit cursorChanged();
}

void RunChart::clearCursorAndMarks() {
    const bool had = hasCursor_ || !marks_.empty();
    hasCursor_ = false;
    marks_.clear();
    showCursorAndMarks();
    if (had) {
        emit cursorChanged();
        emit marksChanged();
    }
}

// A third mark starts a new pair.
void RunChart::markCursor() {
    if (!hasCursor_)
        return;
    if (marks_.size() == 2)
        marks_.clear();
    marks_.push_back(cursorPoint_);
    showCursorAndMarks();
    emit marksChanged();
}

int RunChart::columns() const {
    const QMargins margins = axisRect()->margins();
    return std::max(1, width() - margins.left() - margins.right());
}

void RunChart::keyPressEvent(QKeyEvent *event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int cursorStep = event->modifiers() & Qt::ControlModifier ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(kKeyZoom);
        break;
    case Qt::Key_Minus:
        zoomBy(1 / kKeyZoom);
        break;
    case Qt::Key_Left:
        shift ? moveCursorBy(-cursorStep) : panBy(-kKeyPan);
        break;
    case Qt::Key_Right:
        shift ? moveCursorBy(cursorStep) : panBy(kKeyPan);
        break;
    case Qt::Key_Home:
        showWholeRun();
        break;
    case Qt::Key_End:
        setFollowLive(true);
        break;
    case Qt::Key_M:
    case Qt::Key_Space:
        markCursor();
        break;
    case Qt::Key_Escape:
        clearCursorAndMarks();
        break;
    default:
        TimeChart::keyPressEvent(event);
        return;
    }
    event->accept();
}

// A right click marks the record nearest it; Shift and a drag zooms to the range dragged out, a
// plain drag pans.
void RunChart::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        setCursorAt(xAxis->pixelToCoord(event->position().x()));
        markCursor();
        event->accept();
        return;
    }
    setSelectionRectMode(event->modifiers() & Qt::ShiftModifier ? QCP::srmZoom : QCP::srmNone);
    TimeChart::mousePressEvent(event);
}

void RunChart::mouseMoveEvent(QMouseEvent *event) {
    if (event->buttons() == Qt::NoButton && axisRect()->rect().contains(event->position().toPoint()))
        setCursorAt(xAxis->pixelToCoord(event->position().x()));
    TimeChart::mouseMoveEvent(event);
}

// Out of sight (the other tab) the chart keeps no picture of itself: QCustomPlot's paint buffer is
// a widget's worth of pixels, made again when it is shown.
void RunChart::showEvent(QShowEvent *event) {
    TimeChart::showEvent(event);
    setViewport(rect());
    redraw();
}

void RunChart::hideEvent(QHideEvent *event) {
    TimeChart::hideEvent(event);
    mPaintBuffers.clear();
}

void RunChart::resizeEvent(QResizeEvent *event) {
    if (!isVisible()) {
        QWidget::resizeEvent(event); // laid out with the other tab: no replot, no buffer
        return;
    }
    TimeChart::resizeEvent(event);
    redraw();
}

// The view QCustomPlot moved on a wheel turn, a drag or a range dragged out: the user's own.
void RunChart::userMovedView(const QCPRange &range) {
    if (settingView_)
        return;
    wholeRun_ = false;
    setFollowLive(false);
    applyView(range);
    redraw();
}

void RunChart::applyView(const QCPRange &wanted) {
    QCPRange range = wanted;
    const double span = std::clamp(range.size(), kMinimumSpanSeconds, kMaximumSpanSeconds);
    if (span != range.size())
        range = QCPRange(range.center() - span / 2, range.center() + span / 2);
    settingView_ = true;
    xAxis->setRange(range);
    settingView_ = false;
    emit viewChanged(range.lower, range.upper);
}

// The view at the plot's width: what the history gives for it is handed to the plot as it is, a
// NaN value where the line breaks. A chart out of sight (the other tab) is drawn when it is shown.
void RunChart::redraw() {
    if (!isVisible())
        return;
    points_.clear();
    const History *drawn = drawnHistory();
    if (drawn && drawn->size() > 0)
        drawn->pointsForView(viewFrom(), viewTo(), columns(), &points_);
    QVector<double> keys, values;
    keys.reserve(static_cast<qsizetype>(points_.size()));
    values.reserve(static_cast<qsizetype>(points_.size()));
    for (const HistoryPoint &p : points_) {
        keys.append(p.time);
        values.append(p.celsius);
    }
    trace()->setData(keys, values, true);
    findDots();
    fitValueAxis();
    showCursorAndMarks();
    describe();
    replot(rpQueuedReplot);
}

// A reading with a break or the end of what is handed on each side: a line draws nothing of it.
void RunChart::findDots() {
    dots_.clear();
    const auto isPoint = [this](std::size_t at) { return at < points_.size() && !std::isnan(points_[at].celsius); };
    for (std::size_t at = 0; at < points_.size(); ++at)
        if (isPoint(at) && !(at > 0 && isPoint(at - 1)) && !isPoint(at + 1))
            dots_.push_back(points_[at]);
    QVector<double> keys, values;
    for (const HistoryPoint &p : dots_) {
        keys.append(p.time);
        values.append(p.celsius);
    }
    dotTrace_->setData(keys, values, true);
}

void RunChart::traceColourChanged() {
    dotTrace_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, traceColor(), traceColor(), kDotPixels));
}

// The value axis fits the records in view, not the ones just outside it that carry the line to the edges.
void RunChart::fitValueAxis() {
    if (valueAxisFixed_)
        return;
    double low = kNoData, high = kNoData;
    for (const HistoryPoint &p : points_) {
        if (std::isnan(p.celsius) || p.time < viewFrom() || p.time > viewTo())
            continue;
        low = std::isnan(low) ? p.celsius : std::min(low, p.celsius);
        high = std::isnan(high) ? p.celsius : std::max(high, p.celsius);
    }
    if (std::isnan(low))
        fitValueRange(0.0, 40.0);
    else
        fitValueRange(low, high);
}

void RunChart::showCursorAndMarks() {
    const QColor background = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    const auto place = [](QCPItemStraightLine *line, const std::optional<HistoryPoint> &at, const QPen &pen) {
        line->setVisible(at.has_value());
        if (!at)
            return;
        line->setPen(pen);
        line->point1->setCoords(at->time, 0);
        line->point2->setCoords(at->time, 1);
    };
    place(cursorLine_, cursor(), QPen(engine::Mix(background, text, 0.5), 1, Qt::DashLine));
    for (std::size_t i = 0; i < 2; ++i)
        place(markLines_[i], i < marks_.size() ? std::optional<HistoryPoint>(marks_[i]) : std::nullopt,
              QPen(text, 1, Qt::SolidLine));
    if (isVisible())
        replot(rpQueuedReplot);
}

// The cursor goes on to the next record that way, however many columns away it lies.
void RunChart::moveCursorBy(int columnsToGo) {
    if (!history_ || history_->size() == 0)
        return;
    const double perColumn = xAxis->range().size() / columns();
    const double from = hasCursor_ ? cursorPoint_.time : xAxis->range().center();
    double step = perColumn * columnsToGo;
    HistoryPoint next;
    while (hasCursor_ && nearestRecord(from + step, &next) && next.time == cursorPoint_.time &&
           std::abs(step) < xAxis->range().size())
        step *= 2;
    setCursorAt(hasCursor_ ? from + step : from);
    if (hasCursor_ && !xAxis->range().contains(cursorPoint_.time))
        panBy(cursorPoint_.time < viewFrom() ? -kKeyPan : kKeyPan);
}

// What a screen reader says of the chart: the stretch of time in view and whether it follows the run.
void RunChart::describe() {
    QString description = QStringLiteral("No readings");
    if (history_ && history_->size() > 0) {
        const QString state = followLive_ ? QStringLiteral("following the live edge")
                              : wholeRun_ ? QStringLiteral("the whole run")
                                          : QStringLiteral("zoomed");
        description = QStringLiteral("Showing %1 to %2, %3").arg(ClockTime(viewFrom()), ClockTime(viewTo()), state);
    }
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}
