// Draws a month of records on the whole run's chart: 30 days at two records a second (5,184,000,
// fed to the history directly) on a chart 1920 pixels wide, through a fixed sequence of 100 steps
// from the whole month down to a minute and back (zoom in and out by 2x, pan by half a view, a
// resize), each step repainted at once. Prints key=value lines for the bench table: the median and
// the 99th percentile of a step's time (the view's points fetched and handed over, the plot drawn
// and the widget painted) and the most points handed to any one pixel column.
//
//   bench_drawing
#include "runlog/history.h"
#include "platform/ui/run_chart.h"
#include "support/plot_columns.h"

#include <QApplication>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr long kRecords = 30L * 86400 * 2;
constexpr int kWidth = 1920;
constexpr int kNarrowWidth = 1280;
constexpr int kHeight = 600;
constexpr int kSteps = 100;
constexpr double kOneMinute = 60;
constexpr double kPi = 3.14159265358979323846;
using Clock = std::chrono::steady_clock;

enum Step { WHOLE_RUN, ZOOM_IN, ZOOM_OUT, PAN_ON, PAN_BACK, NARROWER, WIDER };

// A month of a room's temperature: a daily swing, a slower drift and a ripple of a tenth of a
// degree, a Stop and Start every few days and a short spike now and then.
History Month() {
    History history(History::KEEP_ALL);
    const double start = static_cast<double>(QDateTime(QDate(2026, 10, 11), QTime(0, 0)).toMSecsSinceEpoch()) / 1000;
    for (long i = 0; i < kRecords; ++i) {
        const double t = static_cast<double>(i) * 0.5;
        if (i > 0 && i % (4 * 86400 * 2) == 0)
            history.breakLine();
        double value = 21.0 + 2.5 * std::sin(t / 86400 * 2 * kPi) + 0.8 * std::sin(t / 600000) +
                       0.1 * static_cast<double>(i % 3 - 1);
        if (i % 777'777 == 0)
            value += 9.0;
        history.append(start + t, static_cast<float>(std::round(value * 10) / 10));
    }
    return history;
}

// Down from the whole month to a minute, panning on at each level; narrower, and back up panning
// back; wider again; then zooming in and out in the middle of the range until there are 100 steps.
std::vector<Step> Sequence() {
    std::vector<Step> steps = {WHOLE_RUN};
    const double month = kRecords * 0.5;
    int levels = 0;
    for (double span = month; span > kOneMinute; span /= 2)
        ++levels;
    for (int i = 0; i < levels; ++i)
        steps.insert(steps.end(), {ZOOM_IN, PAN_ON});
    steps.push_back(NARROWER);
    for (int i = 0; i < levels; ++i)
        steps.insert(steps.end(), {ZOOM_OUT, PAN_BACK});
    steps.push_back(WIDER);
    const Step middle[] = {ZOOM_IN, ZOOM_IN, PAN_ON, ZOOM_OUT, ZOOM_OUT, PAN_BACK};
    for (size_t i = 0; steps.size() < kSteps; ++i)
        steps.push_back(middle[i % std::size(middle)]);
    return steps;
}

void Take(RunChart &chart, Step step) {
    switch (step) {
    case WHOLE_RUN:
        chart.showWholeRun();
        break;
    case ZOOM_IN:
        chart.zoomBy(2);
        break;
    case ZOOM_OUT:
        chart.zoomBy(0.5);
        break;
    case PAN_ON:
        chart.panBy(0.5);
        break;
    case PAN_BACK:
        chart.panBy(-0.5);
        break;
    case NARROWER:
        chart.resize(kNarrowWidth, kHeight);
        break;
    case WIDER:
        chart.resize(kWidth, kHeight);
        break;
    }
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const auto feeding = Clock::now();
    const History history = Month();
    const double fedSeconds = std::chrono::duration<double>(Clock::now() - feeding).count();

    RunChart chart;
    chart.setXAxisTitle(QStringLiteral("time"));
    chart.setYAxisTitle(QStringLiteral("Temperature, °C"));
    chart.resize(kWidth, kHeight);
    chart.show();
    chart.setHistory(&history);
    QApplication::processEvents();
    chart.replot(QCustomPlot::rpImmediateRefresh);

    std::vector<double> stepMs;
    int mostPerColumn = 0;
    double smallestSpan = 1e300;
    for (Step step : Sequence()) {
        const auto begun = Clock::now();
        Take(chart, step);
        chart.replot(QCustomPlot::rpImmediateRefresh);
        stepMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        QApplication::processEvents(); // whatever the step queued is not left for the next one's time
        mostPerColumn = std::max(mostPerColumn, MostPointsInAColumn(chart));
        smallestSpan = std::min(smallestSpan, chart.viewTo() - chart.viewFrom());
    }
    std::printf("records=%zu\n", history.size());
    std::printf("expected_records=%ld\n", kRecords);
    std::printf("history_mib=%.1f\n", static_cast<double>(history.byteCount()) / (1024.0 * 1024.0));
    std::printf("fed_seconds=%.2f\n", fedSeconds);
    std::printf("width=%d\n", kWidth);
    std::printf("steps=%zu\n", stepMs.size());
    std::printf("expected_steps=%d\n", kSteps);
    std::printf("smallest_span_seconds=%.1f\n", smallestSpan);
    std::printf("median_ms=%.2f\n", Percentile(stepMs, 0.5));
    std::printf("p99_ms=%.2f\n", Percentile(stepMs, 0.99));
    std::printf("max_ms=%.2f\n", Percentile(stepMs, 1.0));
    std::printf("max_points_per_column=%d\n", mostPerColumn);
    return 0;
}
