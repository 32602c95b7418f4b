// The strip chart as it is seen: its axis labels, its colours under a light and a dark palette,
// what painting it costs, and what it tells the keyboard and a screen reader. Real charts,
// rendered on the offscreen platform.
#include "platform/ui/strip_chart.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

// What a failed check prints of Qt's values.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(const QColor &color, std::ostream *out) { *out << color.name(QColor::HexArgb).toStdString(); }

namespace {

constexpr int kMinimumWidth = 330; // the least the panel gives the chart
constexpr int kMinimumHeight = 250;

qint64 At(int hour, int minute, int second) {
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

// A chart titled as the panel titles it, shown at the given size and painted once.
struct ShownChart {
    StripChart chart;

    ShownChart(int width, int height) {
        chart.setXAxisTitle(QStringLiteral("time, hh:mm:ss"));
        chart.setYAxisTitle(QStringLiteral("Temperature, °C"));
        chart.resize(width, height);
        chart.show();
        render();
    }

    // A reading every half second from 14:00:00 on, as the program plots them.
    void plot(int count, const std::function<double(int)> &value) {
        for (int i = 0; i < count; ++i)
            chart.append(value(i), At(14, 0, 0) + i * 500LL);
    }

    QImage render() {
        QCoreApplication::processEvents(); // the chart lays itself out on a posted event
        return chart.grab().toImage();
    }
};

struct Label {
    QString text;
    QRectF rect; // in the view's coordinates
};

// The tick labels of one axis as the chart last laid them out: QCustomPlot centres each time label
// under its tick below the plot, and each value label beside its tick left of the plot.
std::vector<Label> ShownLabels(StripChart &chart, bool timeAxis) {
    QCPAxis *axis = timeAxis ? chart.timeAxis() : chart.valueAxis();
    const QFontMetricsF metrics(axis->tickLabelFont());
    const QRect plot = chart.axisRect()->rect();
    std::vector<Label> labels;
    for (int i = 0; i < axis->tickVector().size(); ++i) {
        const QString text = axis->tickVectorLabels().at(i);
        const double at = axis->coordToPixel(axis->tickVector().at(i));
        const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
        const QPointF topLeft =
            timeAxis ? QPointF(at - size.width() / 2, plot.bottom() + axis->tickLabelPadding())
                     : QPointF(plot.left() - axis->tickLabelPadding() - size.width(), at - size.height() / 2);
        labels.push_back({text, QRectF(topLeft, size)});
    }
    std::sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) {
        return a.rect.left() < b.rect.left() || (a.rect.left() == b.rect.left() && a.rect.top() < b.rect.top());
    });
    return labels;
}

std::string Texts(const std::vector<Label> &labels) {
    std::string all;
    for (const Label &label : labels)
        all += label.text.toStdString() + " ";
    return all;
}

// The relative luminance and contrast ratio of WCAG 2.
double Luminance(const QColor &color) {
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double Contrast(const QColor &a, const QColor &b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette PaletteOf(const QColor &base, const QColor &text) {
    QPalette palette = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, base);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        palette.setColor(role, text);
    return palette;
}

// Sets the application's palette for one test and puts the old one back after it.
class ApplicationPalette {
  public:
    explicit ApplicationPalette(const QPalette &palette) : saved_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~ApplicationPalette() { QApplication::setPalette(saved_); }

  private:
    QPalette saved_;
};

int PixelsNear(const QImage &image, const QColor &color) {
    int near = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green()) +
                    std::abs(pixel.blue() - color.blue()) <=
                24)
                ++near;
        }
    return near;
}

QString Description(StripChart &chart) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&chart);
    return accessible ? accessible->text(QAccessible::Description) : QStringLiteral("(not accessible)");
}

} // namespace

// The sensor reads to a tenth of a degree: every value label has one decimal, idle or
// running, and says exactly the value of its tick.
TEST(StripChartLabels, ValueLabelsHaveOneDecimalAndSayTheirTickExactly) {
    struct Case {
        const char *name;
        int readings;
        std::function<double(int)> value;
    };
    const Case cases[] = {
        {"idle", 0, [](int) { return 0.0; }},
        {"steady", 50, [](int) { return 22.0; }},
        {"small drift", 100, [](int i) { return 22.03 + (i % 7) * 0.1; }},
        {"slow warming", 600, [](int i) { return 21.0 + i * 0.004; }},
        {"wide swing", 100, [](int i) { return 5.0 + (i % 31); }},
        {"below freezing", 100, [](int i) { return -3.2 + (i % 37) * 0.1; }},
    };
    const QRegularExpression oneDecimal(QStringLiteral("^-?\\d+\\.\\d$"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownChart shown(420, 320);
        shown.plot(c.readings, c.value);
        shown.render();
        const QCPAxis *axis = shown.chart.valueAxis();
        const std::vector<Label> labels = ShownLabels(shown.chart, false);
        EXPECT_GE(labels.size(), 3u) << Texts(labels);
        const QVector<double> ticks = axis->tickVector();
        EXPECT_DOUBLE_EQ(ticks.first(), axis->range().lower) << "the axis begins on a tick";
        EXPECT_DOUBLE_EQ(ticks.last(), axis->range().upper) << "and ends on one";
        for (const Label &label : labels) {
            EXPECT_TRUE(oneDecimal.match(label.text).hasMatch()) << label.text.toStdString();
            const double shownValue = label.text.toDouble();
            const bool onATick =
                std::any_of(ticks.begin(), ticks.end(), [&](double t) { return std::abs(t - shownValue) < 1e-6; });
            EXPECT_TRUE(onATick) << label.text.toStdString() << " is a tick's value rounded";
        }
        for (int i = 0; i < shown.chart.pointCount(); ++i) {
            EXPECT_GE(shown.chart.point(i).y(), axis->range().lower);
            EXPECT_LE(shown.chart.point(i).y(), axis->range().upper);
        }
    }
}

// Every time label is shown whole, side by side with its neighbours, inside the chart,
// from the narrowest panel to a wide window; the wider the chart, the more labels.
TEST(StripChartLabels, TimeLabelsAreWholeAtEveryWidth) {
    const QRegularExpression clockTime(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    int previousCount = 0;
    for (int width : {kMinimumWidth, 360, 420, 640, 1280}) {
        SCOPED_TRACE("width " + std::to_string(width));
        ShownChart shown(width, kMinimumHeight);
        shown.plot(1200, [](int i) { return 22.0 + (i % 20) * 0.1; });
        shown.render();
        const std::vector<Label> labels = ShownLabels(shown.chart, true);
        EXPECT_GE(labels.size(), 3u) << "a start, a middle and an end even at the narrowest";
        EXPECT_GE(static_cast<int>(labels.size()), previousCount);
        previousCount = static_cast<int>(labels.size());
        const QRectF inside = QRectF(shown.chart.rect());
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(clockTime.match(labels[i].text).hasMatch()) << labels[i].text.toStdString();
            EXPECT_TRUE(inside.contains(labels[i].rect)) << labels[i].text.toStdString() << " is cut by the edge";
            if (i > 0) {
                EXPECT_GE(labels[i].rect.left(), labels[i - 1].rect.right()) << Texts(labels);
            }
        }
    }
}

// Ticks fall on whole steps of ten seconds (14:00:10, 14:00:30, ...), for the first minute of a
// run as for the full ten minutes, at any width.
TEST(StripChartLabels, TimeTicksFallOnWholeTenSeconds) {
    for (int points : {100, 1200})
        for (int width : {kMinimumWidth, 640, 1280}) {
            SCOPED_TRACE(std::to_string(points) + " points, width " + std::to_string(width));
            ShownChart shown(width, kMinimumHeight);
            shown.plot(points, [](int) { return 22.0; });
            shown.render();
            const std::vector<Label> labels = ShownLabels(shown.chart, true);
            ASSERT_GE(labels.size(), 3u);
            for (const Label &label : labels)
                EXPECT_EQ(label.text.right(1), QStringLiteral("0")) << Texts(labels);
        }
}

// Narrowing the chart takes labels away, and widening it gives them back.
TEST(StripChartLabels, TimeLabelsFollowAResize) {
    ShownChart shown(1280, kMinimumHeight);
    shown.plot(100, [](int) { return 22.0; });
    const auto ticks = [&] { return shown.chart.timeAxis()->tickVector().size(); };
    const auto wide = ticks();
    shown.chart.resize(kMinimumWidth, kMinimumHeight);
    ASSERT_TRUE(RunEventsUntil([&] { return ticks() < wide; }, 5000));
    shown.render();
    for (const Label &label : ShownLabels(shown.chart, true))
        EXPECT_FALSE(label.text.contains(QStringLiteral("..."))) << label.text.toStdString();
    shown.chart.resize(1280, kMinimumHeight);
    EXPECT_TRUE(RunEventsUntil([&] { return ticks() == wide; }, 5000));
}

// The chart is drawn in the palette's colours, changes with it, and its trace stands out
// on the background at 3:1 or more, light or dark.
TEST(StripChartColours, FollowTheApplicationPalette) {
    struct Case {
        const char *name;
        QColor base;
        QColor text;
    };
    const Case cases[] = {
        {"light", Qt::white, Qt::black},
        {"dark", QColor(0x1e, 0x1e, 0x1e), QColor(0xe8, 0xe8, 0xe8)},
        {"dim", QColor(0x3c, 0x3f, 0x41), QColor(0xbb, 0xbb, 0xbb)},
        {"grey", QColor(0x80, 0x80, 0x80), Qt::black},
    };
    ShownChart shown(420, 320);
    shown.plot(100, [](int i) { return 22.0 + std::sin(i / 10.0); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationPalette palette(PaletteOf(c.base, c.text));
        const QImage image = shown.render();
        EXPECT_EQ(image.pixelColor(2, 2), c.base) << "the background";
        EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 3), c.base) << "the background";
        for (QCPAxis *axis : {shown.chart.timeAxis(), shown.chart.valueAxis()}) {
            EXPECT_EQ(axis->tickLabelColor(), c.text);
            EXPECT_EQ(axis->labelColor(), c.text);
            const QColor grid = axis->grid()->pen().color();
            EXPECT_LT(Contrast(grid, c.base), Contrast(c.text, c.base)) << "the grid is fainter";
            EXPECT_GT(Contrast(grid, c.base), 1.1) << "and still seen";
        }
        const QColor trace = shown.chart.traceColor();
        EXPECT_GE(Contrast(trace, c.base), 3.0) << trace.name().toStdString();
        EXPECT_GT(PixelsNear(image, trace), 100) << "the trace is drawn in that colour";
    }
}

// A chart made under a dark palette starts dark, and one given a palette of its own follows that.
TEST(StripChartColours, StartInThePaletteAndFollowTheirOwn) {
    const QColor dark(0x1e, 0x1e, 0x1e);
    ApplicationPalette palette(PaletteOf(dark, QColor(0xe8, 0xe8, 0xe8)));
    ShownChart shown(420, 320);
    EXPECT_EQ(shown.render().pixelColor(2, 2), dark);
    shown.chart.setPalette(PaletteOf(Qt::white, Qt::black));
    EXPECT_EQ(shown.render().pixelColor(2, 2), QColor(Qt::white));
    EXPECT_EQ(shown.chart.valueAxis()->tickLabelColor(), QColor(Qt::black));
}

// Qt's raster engine hands large antialiased fills to its global pool of threads; those
// threads then stay alive and are woken on every repaint. The chart paints nothing of the
// kind, small or large, with a few points or with all it keeps.
TEST(StripChartPainting, StartsNoPoolThreads) {
    QThreadPool::globalInstance()->waitForDone(); // ends the pool's idle threads too
    const int before = PooledThreads();
    if (before < 0)
        GTEST_SKIP() << "the system does not name its threads";
    ASSERT_EQ(before, 0);
    struct Case {
        int width, height, readings;
    };
    for (const Case &c : {Case{kMinimumWidth, kMinimumHeight, 20}, Case{1600, 1000, StripChart::kMaxPoints}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ShownChart shown(c.width, c.height);
        shown.plot(c.readings - 20, [](int i) { return 20.0 + (i % 2) * 5.0; });
        for (int i = c.readings - 20; i < c.readings; ++i) {
            shown.chart.append(20.0 + (i % 2) * 5.0, At(14, 0, 0) + i * 500LL);
            shown.chart.repaint();
            shown.render();
        }
        RunEventsFor(50);
        EXPECT_EQ(shown.chart.pointCount(), c.readings);
        EXPECT_EQ(PooledThreads(), 0);
        EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    }
}

// The keyboard passes the chart by: Tab goes from the button before it to the one after it,
// and a click on the chart leaves the focus where it was.
TEST(StripChartAccess, IsNoFocusStop) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"));
    auto *chart = new StripChart;
    auto *after = new QPushButton(QStringLiteral("After"));
    layout->addWidget(before);
    layout->addWidget(chart);
    layout->addWidget(after);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(RunEventsUntil([&] { return window.isActiveWindow(); }, 5000));
    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(before->hasFocus());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(before, &tab);
    EXPECT_TRUE(after->hasFocus()) << "focus is on " << (chart->hasFocus() ? "the chart" : "another widget");
    const QPointF middle = QRectF(chart->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, middle, chart->mapToGlobal(middle), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(chart, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, middle, chart->mapToGlobal(middle), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(chart, &release);
    EXPECT_TRUE(after->hasFocus());
}

// A screen reader hears the newest reading and the stretch of time shown, kept up to date: ten
// minutes from the first reading on.
TEST(StripChartAccess, DescriptionTellsTheLastReadingAndTheTimeShown) {
    StripChart chart;
    chart.setAccessibleName(QStringLiteral("Temperature chart"));
    EXPECT_EQ(Description(chart), QStringLiteral("No readings"));
    chart.append(22.0, At(14, 0, 0));
    EXPECT_EQ(Description(chart), QStringLiteral("Last reading 22.0 °C at 14:00:00; showing 13:50:00 to 14:00:00"));
    chart.append(23.46, At(14, 2, 11));
    EXPECT_EQ(Description(chart), QStringLiteral("Last reading 23.5 °C at 14:02:11; showing 13:52:20 to 14:02:20"));
    chart.append(static_cast<float>(-1.2), At(14, 12, 1)); // the program plots floats
    EXPECT_EQ(Description(chart), QStringLiteral("Last reading -1.2 °C at 14:12:01; showing 14:02:10 to 14:12:10"));
    chart.clear();
    EXPECT_EQ(Description(chart), QStringLiteral("No readings"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&chart);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Temperature chart"));
}
