#include "platform/ui/run_view.h"
#include "platform/ui/display_field.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {
const char *const kNone = "--";

// Local time to a tenth of a second, the finest the sensor's half-second polls need: cut, as every
// other time shown is, so that 12:56:57.964 is 12:56:57.9 and never the second after it. The times
// are whole milliseconds; they are taken as such before the cut.
QDateTime ToTenths(double seconds) {
    const qint64 milliseconds = std::llround(seconds * 1000);
    const qint64 tenths = milliseconds / 100 - (milliseconds % 100 < 0 ? 1 : 0);
    return QDateTime::fromMSecsSinceEpoch(tenths * 100);
}

QString ClockTime(const QDateTime &at) {
    // Dividing by 100 loses nothing, since the time is already rounded to tenths: 12.96 s has
    // become 13.0 s, not 12.9 s.
    return at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.")) + QString::number(at.time().msec() / 100);
}

QString ClockTime(double seconds) { return ClockTime(ToTenths(seconds)); }

// The end of a stretch without its date when that is the start's.
QString Stretch(double from, double to) {
    // Both ends are rounded before their dates are compared, so an end at 23:59:59.96 counts as
    // the next day and is written with its date.
    const QDateTime start = ToTenths(from), end = ToTenths(to);
    const QString last = start.date() == end.date()
                             ? end.toString(QStringLiteral("hh:mm:ss.")) + QString::number(end.time().msec() / 100)
                             : ClockTime(end);
    return ClockTime(start) + QStringLiteral(" to ") + last;
}

QString Celsius(double value, int decimals = 1) {
    return QString::number(value, 'f', decimals) + QStringLiteral(" °C");
}

// "4.5 s", "3 min 4.5 s", "2 h 3 min 4.5 s", "1 d 2 h 3 min 4.5 s".
QString Duration(double seconds) {
    // Rounding once, before the split, lets a carry reach the larger units: 59.96 s is 600 tenths
    // and reads "1 min 0.0 s", never "60.0 s". The sign is dropped, as the later mark may have
    // been set first.
    const qint64 tenths = std::llround(std::abs(seconds) * 10);
    // 93784.5 s is 937845 tenths: 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes, and 45 tenths
    // left for the seconds.
    const qint64 days = tenths / 864000, hours = tenths / 36000 % 24, minutes = tenths / 600 % 60;
    QString text;
    if (days > 0)
        text += QStringLiteral("%1 d ").arg(days);
    // Once a larger unit is written the smaller ones follow even at zero: an hour reads "1 h 0 min
    // 0.0 s".
    if (days > 0 || hours > 0)
        text += QStringLiteral("%1 h ").arg(hours);
    if (days > 0 || hours > 0 || minutes > 0)
        text += QStringLiteral("%1 min ").arg(minutes);
    return text + QStringLiteral("%1 s").arg(QString::number(static_cast<double>(tenths % 600) / 10, 'f', 1));
}

// What the field may draw cut short at its end is there whole in its tooltip (and for a screen reader).
void Show(DisplayField *field, const QString &text) {
    field->setText(text);
    field->setToolTip(text);
}

QString Reading(const HistoryPoint &point) {
    return Celsius(point.celsius) + QStringLiteral(" at ") + ClockTime(point.time);
}
} // namespace

RunView::RunView(QWidget *parent) : QWidget(parent), chart_(new RunChart) {
    chart_->setAccessibleName(QStringLiteral("Whole run chart"));
    chart_->setXAxisTitle(QStringLiteral("time"));
    chart_->setYAxisTitle(QStringLiteral("Temperature, °C"));
    chart_->setHistory(&live_);
    follow_ = new QCheckBox(QStringLiteral("Keep the newest &in view"));
    follow_->setToolTip(
        QStringLiteral("The view moves on with each new reading (End); zooming or panning stops it (Home: whole run)"));
    fixValues_ = new QCheckBox(QStringLiteral("Fix &value axis"));
    fixValues_->setToolTip(
        QStringLiteral("Keep the temperature axis where it is instead of fitting the readings in view"));
    auto *toggles = new QHBoxLayout;
    toggles->addWidget(follow_);
    toggles->addWidget(fixValues_);
    toggles->addStretch(1);

    auto *grid = new QGridLayout;
    cursor_ = addField(grid, 0, 0, QStringLiteral("Cursor"));
    marks_ = addField(grid, 0, 2, QStringLiteral("Marks"));
    range_ = addField(grid, 1, 0, QStringLiteral("In view"));
    count_ = addField(grid, 1, 2, QStringLiteral("Records"));
    min_ = addField(grid, 2, 0, QStringLiteral("Minimum"));
    max_ = addField(grid, 2, 2, QStringLiteral("Maximum"));
    mean_ = addField(grid, 3, 0, QStringLiteral("Mean"));
    gaps_ = addField(grid, 3, 2, QStringLiteral("Gaps"));
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    toggles->setContentsMargins(margin, 0, margin, 0);
    grid->setContentsMargins(margin, 0, margin, margin);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chart_, 1);
    layout->addLayout(toggles);
    layout->addLayout(grid);

    connect(follow_, &QCheckBox::toggled, chart_, &RunChart::setFollowLive);
    connect(chart_, &RunChart::followLiveChanged, follow_, &QCheckBox::setChecked);
    connect(fixValues_, &QCheckBox::toggled, chart_, &RunChart::setValueAxisFixed);
    connect(chart_, &RunChart::viewChanged, this, &RunView::showStatistics);
    connect(chart_, &RunChart::detailChanged, this, &RunView::showFields);
    connect(chart_, &RunChart::cursorChanged, this, &RunView::showCursor);
    connect(chart_, &RunChart::marksChanged, this, &RunView::showMarks);
    showFields();
}

DisplayField *RunView::addField(QGridLayout *grid, int row, int column, const QString &caption) {
    auto *label = new QLabel(caption);
    auto *field = new DisplayField;
    field->setProperty("elideEnd", true); // the smallest window has not room for a whole reading with its date
    field->setAccessibleName(caption);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setBuddy(field);
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1);
    return field;
}

void RunView::showHistory(std::shared_ptr<const History> history) {
    // This may free the history the chart still points to, so nothing may use the chart before the
    // next line gives it the new one.
    shown_ = std::move(history);
    chart_->setHistory(shown_ ? shown_.get() : &live_);
    // An empty history moves no view and so sends no viewChanged; the fields are therefore filled
    // here in any case.
    showFields();
}

void RunView::showLive() { showHistory(nullptr); }

QString RunView::fieldText(const QString &accessibleName) const {
    for (const DisplayField *field : findChildren<DisplayField *>())
        if (field->accessibleName() == accessibleName)
            return field->text();
    return QString();
}

// A record whose time lies before the last one's (the clock was set back) starts the run's history
// again, as the strip starts its trace again: its order in time is what it is drawn by. A sample
// number that does not follow the last one's means records the view has not had: the line breaks.
void RunView::appendLive(double value, qint64 sample, qint64 msecsSinceEpoch) {
    const double time = static_cast<double>(msecsSinceEpoch) / 1000.0;
    if (lastSample_ >= 0 && sample != lastSample_ + 1)
        live_.breakLine();
    if (!live_.append(time, static_cast<float>(value)) && std::isfinite(value)) {
        live_.clear();
        live_.append(time, static_cast<float>(value));
    }
    lastSample_ = sample;
    if (showsLive()) {
        chart_->historyChanged();
        showStatistics();
    }
}

void RunView::breakLive() { live_.breakLine(); }

void RunView::clearLive() {
    live_.clear();
    lastSample_ = -1;
    if (showsLive()) {
        chart_->clearCursorAndMarks();
        chart_->showWholeRun();
        showFields();
    }
}

void RunView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Catches up on the changes showStatistics() passed over while the view was hidden.
    showStatistics();
}

void RunView::showFields() {
    showCursor();
    showMarks();
    showStatistics();
}

void RunView::showCursor() {
    const std::optional<HistoryPoint> at = chart_->cursor();
    Show(cursor_, at ? Reading(*at) : QString::fromLatin1(kNone));
}

void RunView::showMarks() {
    const std::vector<HistoryPoint> &marks = chart_->marks();
    if (marks.empty()) {
        Show(marks_, QString::fromLatin1(kNone));
    } else if (marks.size() == 1) {
        Show(marks_, QStringLiteral("one, ") + Reading(marks[0]));
    } else {
        const double change = marks[1].celsius - marks[0].celsius;
        Show(marks_, QStringLiteral("%1 apart, change %2%3")
                         .arg(Duration(marks[1].time - marks[0].time), change > 0 ? QStringLiteral("+") : QString(),
                              Celsius(change)));
    }
}

// Out of sight, the fields wait for the view to be shown.
void RunView::showStatistics() {
    if (!isVisible())
        return;
    const History *history = chart_->drawnHistory();
    const HistoryStats stats = history ? history->statsFor(chart_->viewFrom(), chart_->viewTo()) : HistoryStats{};
    if (stats.count == 0) {
        Show(range_, QStringLiteral("no records"));
        for (DisplayField *field : {count_, min_, max_, mean_, gaps_})
            Show(field, field == count_ ? QStringLiteral("0") : QString::fromLatin1(kNone));
        return;
    }
    const QString about = stats.exact ? QString() : QStringLiteral("about ");
    Show(range_, Stretch(stats.firstTime, stats.lastTime));
    Show(count_, about + QString::number(stats.count));
    Show(min_, Reading({stats.minTime, stats.min}));
    Show(max_, Reading({stats.maxTime, stats.max}));
    Show(mean_, about + Celsius(stats.mean, 2));
    Show(gaps_, about + QString::number(stats.gaps));
}
