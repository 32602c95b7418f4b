// The whole run's chart as it is used: what it hands to the plot at several zooms (a single-sample
// spike and a gap kept, at most four points a pixel column), zoom and pan by keyboard and mouse with
// the follow-live state, and the cursor, marks and statistics fields against a hand computation.
// Real widgets on the offscreen platform, over real histories.
#include "runlog/history.h"
#include "platform/ui/display_field.h"
#include "platform/ui/run_view.h"
#include "support/plot_columns.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <string>

namespace {

const double kStart = static_cast<double>(QDateTime(QDate(2026, 11, 10), QTime(0, 0)).toMSecsSinceEpoch()) / 1000;

// A day at two records a second, slowly swinging round 20 °C, with one single-sample spike, a
// Stop and Start (a break in the line) and a minute of silence (a gap in time).
struct DayOfRecords {
    static constexpr int kRecords = 172'800;
    static constexpr int kSpikeAt = 100'000;
    static constexpr int kBreakBefore = 50'000;
    static constexpr int kSilenceBefore = 150'000;
    static constexpr double kSpike = 35.0;
    static constexpr double kSilenceSeconds = 60.0;

    History history{History::KEEP_ALL};

    DayOfRecords() {
        for (int i = 0; i < kRecords; ++i) {
            if (i == kBreakBefore)
                history.breakLine();
            const float value =
                i == kSpikeAt ? static_cast<float>(kSpike) : static_cast<float>(20.0 + std::sin(i / 900.0));
            history.append(timeOf(i), value);
        }
    }
    static double timeOf(int i) { return kStart + i * 0.5 + (i >= kSilenceBefore ? kSilenceSeconds : 0.0); }
};

// The line's breaks handed to the plot: each NaN point, between the times of the points either side.
struct Break {
    double before, after;
};

std::vector<Break> BreaksIn(const std::vector<HistoryPoint> &points) {
    std::vector<Break> breaks;
    for (size_t i = 1; i + 1 < points.size(); ++i)
        if (std::isnan(points[i].celsius))
            breaks.push_back({points[i - 1].time, points[i + 1].time});
    return breaks;
}

void Key(QWidget *to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(to, &press);
}

void Mouse(QWidget *to, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, to->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(to, &event);
}

// A pixel of the trace, whole or in part: the trace's blue is the one colour on a chart in the default
// palette with far more blue than red; an antialiased pixel of the one-pixel line has a share of it.
bool OfTheTrace(const QColor &pixel, const QColor &trace) {
    return pixel.blue() - pixel.red() > (trace.blue() - trace.red()) / 4;
}

// The chart shown at a size, as a window shows it.
struct ShownRun {
    RunChart chart;
    explicit ShownRun(const History *history, int width = 1000, int height = 400) {
        chart.resize(width, height);
        chart.show();
        chart.setHistory(history);
        settle();
    }
    void settle() {
        RunEventsFor(20);
        chart.replot();
        // The plot's width comes with its first layout: the points for it come after.
        chart.setView(chart.viewFrom(), chart.viewTo());
        chart.replot();
    }
};

} // namespace

// At every zoom the plot gets at most four points a pixel column, the one-sample spike among them
// whenever it is in view, and a NaN exactly where the line breaks: at the Stop and Start and at the
// minute of silence, nowhere else. The spike is drawn too, at its height, over the whole day.
TEST(RunChartDrawing, KeepsSpikeAndGapsAtEveryZoom) {
    const DayOfRecords day;
    ShownRun shown(&day.history);
    ASSERT_EQ(day.history.size(), static_cast<size_t>(DayOfRecords::kRecords));
    const double spike = DayOfRecords::timeOf(DayOfRecords::kSpikeAt);
    const double breakAt = DayOfRecords::timeOf(DayOfRecords::kBreakBefore);
    const double silenceEnd = DayOfRecords::timeOf(DayOfRecords::kSilenceBefore);
    struct Zoom {
        const char *name;
        double from, to;
    };
    const Zoom zooms[] = {
        {"the whole day", kStart, DayOfRecords::timeOf(DayOfRecords::kRecords - 1)},
        {"an hour round the spike", spike - 1800, spike + 1800},
        {"a minute round the spike", spike - 30, spike + 30},
        {"the spike in the first column", spike - 0.01, spike + 3600},
        {"ten minutes round the Stop and Start", breakAt - 300, breakAt + 300},
        {"ten minutes round the silence", silenceEnd - 300, silenceEnd + 300},
        {"an hour of nothing but the swing", kStart + 3600, kStart + 7200},
    };
    for (const Zoom &zoom : zooms) {
        SCOPED_TRACE(zoom.name);
        shown.chart.setView(zoom.from, zoom.to);
        const std::vector<HistoryPoint> &points = shown.chart.handedPoints();
        ASSERT_FALSE(points.empty());
        EXPECT_LE(MostPointsInAColumn(shown.chart), 4);
        const bool spikeInView = spike >= zoom.from && spike <= zoom.to;
        const bool spikeHanded = std::any_of(points.begin(), points.end(),
                                             [](const HistoryPoint &p) { return p.celsius == DayOfRecords::kSpike; });
        EXPECT_EQ(spikeHanded, spikeInView);
        std::vector<Break> expected;
        if (breakAt >= zoom.from && breakAt <= zoom.to)
            expected.push_back({breakAt - 0.5, breakAt});
        if (silenceEnd >= zoom.from && silenceEnd - DayOfRecords::kSilenceSeconds <= zoom.to)
            expected.push_back({silenceEnd - DayOfRecords::kSilenceSeconds - 0.5, silenceEnd});
        const std::vector<Break> breaks = BreaksIn(points);
        ASSERT_EQ(breaks.size(), expected.size());
        for (size_t i = 0; i < breaks.size(); ++i) {
            EXPECT_LE(breaks[i].before, expected[i].before) << "the line stops at or before the last record";
            EXPECT_GE(breaks[i].after, expected[i].after) << "and goes on at or after the next";
        }
    }
    shown.chart.showWholeRun();
    shown.chart.replot();
    const QImage image = shown.chart.toPixmap().toImage();
    const int x = static_cast<int>(std::lround(shown.chart.timeAxis()->coordToPixel(spike)));
    const int y = static_cast<int>(std::lround(shown.chart.valueAxis()->coordToPixel(DayOfRecords::kSpike)));
    int traced = 0;
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            traced += OfTheTrace(image.pixelColor(x + dx, y + dy), shown.chart.traceColor());
    EXPECT_GT(traced, 0) << "the spike's tip is drawn at " << x << "," << y;
}

// Ten minutes round the silence: inside it no column of the plot holds a trace pixel.
TEST(RunChartDrawing, DrawsASilenceAsAGap) {
    const DayOfRecords day;
    ShownRun shown(&day.history);
    const double silenceEnd = DayOfRecords::timeOf(DayOfRecords::kSilenceBefore);
    const double silenceStart = silenceEnd - DayOfRecords::kSilenceSeconds - 0.5;
    shown.chart.setView(silenceStart - 300, silenceEnd + 300);
    shown.chart.replot();
    const QImage image = shown.chart.toPixmap().toImage();
    const QRect plot = shown.chart.axisRect()->rect();
    const auto tracedIn = [&](int x) {
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            if (OfTheTrace(image.pixelColor(x, y), shown.chart.traceColor()))
                return true;
        return false;
    };
    const int gapFrom = static_cast<int>(std::ceil(shown.chart.timeAxis()->coordToPixel(silenceStart))) + 2;
    const int gapTo = static_cast<int>(std::floor(shown.chart.timeAxis()->coordToPixel(silenceEnd))) - 2;
    ASSERT_GT(gapTo - gapFrom, 50);
    for (int x = gapFrom; x <= gapTo; ++x)
        EXPECT_FALSE(tracedIn(x)) << "column " << x;
    EXPECT_TRUE(tracedIn(gapFrom - 20)) << "the line runs up to the silence";
    EXPECT_TRUE(tracedIn(gapTo + 20)) << "and on after it";
}

// From a minute to a year the time labels are as many as fit whole, each a different time, none
// over its neighbour, and on the local clock's round steps.
TEST(RunChartDrawing, TimeLabelsAreDistinctAndClearAtEverySpan) {
    History history(History::KEEP_ALL);
    history.append(kStart, 20.0f);
    history.append(kStart + 366 * 86400.0, 20.0f);
    ShownRun shown(&history, 1000, 400);
    const double spans[] = {60, 600, 3600, 6 * 3600, 86400, 5 * 86400, 30 * 86400, 366 * 86400};
    for (double span : spans) {
        SCOPED_TRACE("span " + std::to_string(span) + " s");
        shown.chart.setView(kStart + 1234, kStart + 1234 + span);
        shown.chart.replot();
        shown.chart.replot(); // the ticks take the width of the layout before
        const QCPAxis *axis = shown.chart.timeAxis();
        const QFontMetricsF metrics(axis->tickLabelFont());
        const QVector<double> ticks = axis->tickVector();
        const QVector<QString> labels = axis->tickVectorLabels();
        ASSERT_GE(ticks.size(), 3);
        double previousRight = -1e9;
        for (int i = 0; i < ticks.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(ticks[i], ticks[i - 1]);
                EXPECT_NE(labels[i], labels[i - 1]);
            }
            const double centre = axis->coordToPixel(ticks[i]);
            const double half = metrics.horizontalAdvance(labels[i]) / 2;
            EXPECT_GT(centre - half, previousRight) << labels[i].toStdString() << " runs into the label before";
            EXPECT_GE(centre - half, 0.0);
            EXPECT_LE(centre + half, shown.chart.width());
            previousRight = centre + half;
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(std::llround(ticks[i] * 1000));
            EXPECT_EQ(at.time().msec(), 0);
            if (span >= 86400) {
                EXPECT_EQ(at.time().second(), 0) << labels[i].toStdString();
            }
        }
    }
}

// The keyboard reaches the chart by Tab; +, -, the arrows, Home and End move the view; following
// the live edge is turned off by zooming or panning and on by End, and keeps the newest record in
// view as the run grows. The value axis fits what is in view unless it is fixed.
TEST(RunChartNavigation, KeyboardZoomPanHomeEndAndFollowLive) {
    History history(History::KEEP_ALL);
    for (int i = 0; i < 7200; ++i)
        history.append(kStart + i * 0.5, static_cast<float>(i < 3600 ? 20.0 : 30.0));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"));
    auto *chart = new RunChart;
    layout->addWidget(before);
    layout->addWidget(chart);
    window.resize(900, 450);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(RunEventsUntil([&] { return window.isActiveWindow(); }, 5000));
    chart->setHistory(&history);
    before->setFocus(Qt::TabFocusReason);
    Key(before, Qt::Key_Tab);
    ASSERT_TRUE(chart->hasFocus()) << "Tab gives the chart the keyboard";

    const double first = kStart, last = kStart + 7199 * 0.5;
    EXPECT_TRUE(chart->showsWholeRun());
    EXPECT_DOUBLE_EQ(chart->viewFrom(), first);
    EXPECT_DOUBLE_EQ(chart->viewTo(), last);
    EXPECT_LE(chart->valueAxis()->range().lower, 20.0);
    EXPECT_GE(chart->valueAxis()->range().upper, 30.0);

    Key(chart, Qt::Key_Plus);
    EXPECT_FALSE(chart->showsWholeRun());
    EXPECT_NEAR(chart->viewTo() - chart->viewFrom(), (last - first) / 2, 1e-6);
    EXPECT_NEAR((chart->viewFrom() + chart->viewTo()) / 2, (first + last) / 2, 1e-6) << "about the middle";
    Key(chart, Qt::Key_Left);
    EXPECT_NEAR(chart->viewFrom(), first, 1e-6) << "Left pans by half a view";
    EXPECT_GT(chart->valueAxis()->range().upper, 20.0);
    EXPECT_LT(chart->valueAxis()->range().upper, 30.0) << "the value axis fits the first half alone";
    Key(chart, Qt::Key_Right);
    Key(chart, Qt::Key_Right);
    EXPECT_NEAR(chart->viewTo(), last, 1e-6);
    Key(chart, Qt::Key_Minus);
    EXPECT_NEAR(chart->viewTo() - chart->viewFrom(), last - first, 1e-6);

    Key(chart, Qt::Key_Plus);
    Key(chart, Qt::Key_Plus);
    const double span = chart->viewTo() - chart->viewFrom();
    EXPECT_FALSE(chart->followsLive());
    Key(chart, Qt::Key_End);
    EXPECT_TRUE(chart->followsLive());
    EXPECT_NEAR(chart->viewTo(), last, 1e-6);
    EXPECT_NEAR(chart->viewTo() - chart->viewFrom(), span, 1e-6) << "End keeps the zoom";
    for (int i = 7200; i < 7300; ++i)
        history.append(kStart + i * 0.5, 30.0f);
    chart->historyChanged();
    EXPECT_NEAR(chart->viewTo(), kStart + 7299 * 0.5, 1e-6) << "the view moves on with the run";
    Key(chart, Qt::Key_Plus);
    EXPECT_FALSE(chart->followsLive()) << "zooming stops following";
    Key(chart, Qt::Key_End);
    Key(chart, Qt::Key_Left);
    EXPECT_FALSE(chart->followsLive()) << "and so does panning";

    Key(chart, Qt::Key_Home);
    EXPECT_TRUE(chart->showsWholeRun());
    EXPECT_DOUBLE_EQ(chart->viewTo(), kStart + 7299 * 0.5);

    chart->setView(first + 600, first + 1200); // only 20 °C in view
    const QCPRange fitted = chart->valueAxis()->range();
    EXPECT_LT(fitted.upper, 30.0);
    chart->setValueAxisFixed(true);
    chart->setView(last - 600, last); // only 30 °C in view
    EXPECT_EQ(chart->valueAxis()->range(), fitted) << "a fixed value axis stays";
    chart->setValueAxisFixed(false);
    EXPECT_GT(chart->valueAxis()->range().upper, 30.0);
}

// The wheel zooms about the mouse and stops following; Shift and a drag zooms to the range dragged
// out; a plain drag pans; hovering moves the cursor and a right click marks it.
TEST(RunChartNavigation, WheelAndDraggedRange) {
    History history(History::KEEP_ALL);
    for (int i = 0; i < 7200; ++i)
        history.append(kStart + i * 0.5, 20.0f);
    ShownRun shown(&history, 900, 400);
    RunChart &chart = shown.chart;
    chart.setFollowLive(true);
    const QPointF middle = QRectF(chart.axisRect()->rect()).center();
    const double spanBefore = chart.viewTo() - chart.viewFrom();
    QWheelEvent wheel(middle, chart.mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&chart, &wheel);
    EXPECT_LT(chart.viewTo() - chart.viewFrom(), spanBefore);
    EXPECT_FALSE(chart.followsLive());

    chart.showWholeRun();
    chart.replot();
    const QRect plot = chart.axisRect()->rect();
    const QPointF from(plot.left() + plot.width() * 0.25, middle.y()), to(plot.left() + plot.width() * 0.5, middle.y());
    const double wantFrom = chart.timeAxis()->pixelToCoord(from.x()), wantTo = chart.timeAxis()->pixelToCoord(to.x());
    Mouse(&chart, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(&chart, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(&chart, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(&chart, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    const double wholeRunPerPixel = (history.lastTime() - history.firstTime()) / plot.width();
    EXPECT_NEAR(chart.viewFrom(), wantFrom, 2 * wholeRunPerPixel);
    EXPECT_NEAR(chart.viewTo(), wantTo, 2 * wholeRunPerPixel);
    EXPECT_FALSE(chart.showsWholeRun());

    chart.replot();
    const double fromBefore = chart.viewFrom();
    Mouse(&chart, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    Mouse(&chart, QEvent::MouseMove, middle + QPointF(100, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(&chart, QEvent::MouseButtonRelease, middle + QPointF(100, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_LT(chart.viewFrom(), fromBefore) << "dragged to the right, the view shows earlier records";

    chart.replot();
    const QPointF over(plot.left() + plot.width() * 0.3, middle.y());
    const double pointedAt = chart.timeAxis()->pixelToCoord(over.x());
    Mouse(&chart, QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(chart.cursor().has_value()) << "hovering puts the cursor on the nearest record";
    EXPECT_NEAR(chart.cursor()->time, pointedAt, 0.25 + 1e-9) << "records lie half a second apart";
    Mouse(&chart, QEvent::MouseButtonPress, over, Qt::RightButton, Qt::RightButton);
    Mouse(&chart, QEvent::MouseButtonRelease, over, Qt::RightButton, Qt::NoButton);
    ASSERT_EQ(chart.marks().size(), 1u) << "a right click marks it";
    EXPECT_EQ(chart.marks()[0].time, chart.cursor()->time);
}

// Eight records by hand, a Stop and Start among them, the last one outside the view: the fields say
// what a hand computation says, and a screen reader reads them by their captions.
TEST(RunViewFields, CursorMarksAndStatisticsOfTheView) {
    const double values[] = {20.0, 21.5, 19.0, 22.0, 23.0, 18.5, 20.5, 25.0};
    const double offsets[] = {0, 1, 2, 3, 10, 11, 12, 13};
    auto history = std::make_shared<History>(History::KEEP_ALL);
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            history->breakLine();
        history->append(kStart + offsets[i], static_cast<float>(values[i]));
    }
    RunView view;
    view.resize(900, 500);
    view.show();
    view.showHistory(history);
    view.chart()->setView(kStart, kStart + 12);
    // Inside: 20.0 21.5 19.0 22.0 | 23.0 18.5 20.5, sum 144.5 over 7 records.
    const std::map<std::string, std::string> expected = {
        {"In view", "2026-11-10 00:00:00.0 to 00:00:12.0"},
        {"Records", "7"},
        {"Minimum", "18.5 °C at 2026-11-10 00:00:11.0"},
        {"Maximum", "23.0 °C at 2026-11-10 00:00:10.0"},
        {"Mean", "20.64 °C"},
        {"Gaps", "1"},
        {"Cursor", "--"},
        {"Marks", "--"},
    };
    for (const auto &[name, text] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(view.fieldText(QString::fromStdString(name)).toStdString(), text);
    }
    RunChart *chart = view.chart();
    chart->setCursorAt(kStart + 1.2);
    EXPECT_EQ(view.fieldText(QStringLiteral("Cursor")), QStringLiteral("21.5 °C at 2026-11-10 00:00:01.0"));
    Key(chart, Qt::Key_M);
    EXPECT_EQ(view.fieldText(QStringLiteral("Marks")), QStringLiteral("one, 21.5 °C at 2026-11-10 00:00:01.0"));
    chart->setCursorAt(kStart + 10.9);
    Key(chart, Qt::Key_M);
    EXPECT_EQ(view.fieldText(QStringLiteral("Marks")), QStringLiteral("10.0 s apart, change -3.0 °C"));
    Key(chart, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.fieldText(QStringLiteral("Cursor")), QStringLiteral("20.5 °C at 2026-11-10 00:00:12.0"))
        << "Shift and Right go on to the next record";
    Key(chart, Qt::Key_Escape);
    EXPECT_EQ(view.fieldText(QStringLiteral("Cursor")), QStringLiteral("--"));
    EXPECT_EQ(view.fieldText(QStringLiteral("Marks")), QStringLiteral("--"));

    for (const DisplayField *field : view.findChildren<DisplayField *>()) {
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(const_cast<DisplayField *>(field));
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(expected.count(reader->text(QAccessible::Name).toStdString()))
            << field->accessibleName().toStdString();
        EXPECT_EQ(reader->text(QAccessible::Value), field->text());
    }
    chart->setView(kStart + 100, kStart + 200);
    EXPECT_EQ(view.fieldText(QStringLiteral("Records")), QStringLiteral("0"));
    EXPECT_EQ(view.fieldText(QStringLiteral("Minimum")), QStringLiteral("--"));
}

// Each time is cut to the tenth it shows, as the status line and the strip cut theirs to the
// second: a reading of 12:56:57.964 is at 12:56:57.9, not in the next second (nor the last
// reading of a day in the next day), and one of .300 is not taken for .299.
TEST(RunViewFields, TimesAreCutToTheTenthShownNotRounded) {
    const qint64 midnight = std::llround(kStart * 1000);
    const auto at = [midnight](qint64 milliseconds) { return static_cast<double>(midnight + milliseconds) / 1000; };
    auto history = std::make_shared<History>(History::KEEP_ALL);
    history->append(at(46'617'964), 24.4f); // 12:56:57.964
    history->append(at(46'619'300), 20.3f); // 12:56:59.300
    history->append(at(86'399'950), 22.0f); // 23:59:59.950
    RunView view;
    view.resize(900, 500);
    view.show();
    view.showHistory(history);
    view.chart()->setView(kStart, kStart + 86400);
    EXPECT_EQ(view.fieldText(QStringLiteral("In view")).toStdString(), "2026-11-10 12:56:57.9 to 23:59:59.9");
    EXPECT_EQ(view.fieldText(QStringLiteral("Maximum")).toStdString(), "24.4 °C at 2026-11-10 12:56:57.9");
    EXPECT_EQ(view.fieldText(QStringLiteral("Minimum")).toStdString(), "20.3 °C at 2026-11-10 12:56:59.3");
    view.chart()->setCursorAt(at(86'399'950));
    EXPECT_EQ(view.fieldText(QStringLiteral("Cursor")).toStdString(), "22.0 °C at 2026-11-10 23:59:59.9");
}

// After the clock has been set back, a live run's history refuses the readings that seem older than
// its last: the whole run starts again from the first of them, as the strip does, instead of
// showing nothing new until the clock has caught up.
TEST(RunViewLive, StartsAgainWhenTheClockGoesBack) {
    RunView view;
    view.resize(900, 500);
    view.show();
    const qint64 start = 1'800'000'000'000;
    for (int i = 0; i < 10; ++i)
        view.appendLive(20.0, i, start + i * 500LL);
    const qint64 hourEarlier = start - 3600 * 1000LL;
    view.appendLive(21.0, 10, hourEarlier);
    view.appendLive(21.5, 11, hourEarlier + 500);
    ASSERT_EQ(view.liveHistory().size(), 2u);
    EXPECT_DOUBLE_EQ(view.liveHistory().lastTime(), static_cast<double>(hourEarlier + 500) / 1000);
    EXPECT_EQ(view.fieldText(QStringLiteral("Records")), QStringLiteral("2"));
    view.clearLive();
    EXPECT_EQ(view.liveHistory().size(), 0u);
    EXPECT_EQ(view.fieldText(QStringLiteral("Records")), QStringLiteral("0"));
}
