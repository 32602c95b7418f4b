// The run's history: what a view draws (spikes and gaps at every zoom, at most four points a pixel
// column), the statistics of a range, the nearest record, and a live run's bounded memory.
#include "runlog/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kStart = 1793520000.0; // 2026-11-01T00:00:00Z
constexpr double kStep = 0.5;

// The data points of a view per pixel column, NaN breaks aside.
std::vector<int> PointsPerColumn(const std::vector<HistoryPoint> &points, double from, double to, int columns) {
    std::vector<int> counts(static_cast<std::size_t>(columns), 0);
    for (const HistoryPoint &point : points) {
        if (std::isnan(point.celsius) || point.time < from || point.time > to)
            continue;
        const int column = std::min(columns - 1, static_cast<int>((point.time - from) / (to - from) * columns));
        ++counts[static_cast<std::size_t>(column)];
    }
    return counts;
}

bool HasPoint(const std::vector<HistoryPoint> &points, double time, double celsius) {
    return std::any_of(points.begin(), points.end(),
                       [&](const HistoryPoint &p) { return p.time == time && p.celsius == celsius; });
}

int Breaks(const std::vector<HistoryPoint> &points) {
    return static_cast<int>(
        std::count_if(points.begin(), points.end(), [](const HistoryPoint &p) { return std::isnan(p.celsius); }));
}

// No data point lies between the two records, and the line breaks between them: within the pixel
// column (`slack` wide) that holds them, when they share one.
bool BreaksBetween(const std::vector<HistoryPoint> &points, double before, double after, double slack) {
    bool broken = false;
    for (const HistoryPoint &point : points) {
        if (!std::isnan(point.celsius) && point.time > before && point.time < after)
            return false;
        broken = broken || (std::isnan(point.celsius) && point.time >= before - slack && point.time <= after + slack);
    }
    return broken;
}

// Readings that wander a little around 20 °C, every half second.
float Wander(std::size_t at) { return 20.0f + static_cast<float>(at % 7) * 0.1f; }

struct Zoom {
    double from, to;
    int columns;
};

TEST(History, ASingleSpikeAndTheSmallestValueShowAtEveryZoom) {
    History history;
    const std::size_t count = 200000, spikeAt = 123457, dipAt = 7;
    for (std::size_t at = 0; at < count; ++at) {
        const float value = at == spikeAt ? 85.0f : at == dipAt ? -40.0f : Wander(at);
        ASSERT_TRUE(history.append(kStart + kStep * static_cast<double>(at), value));
    }
    const double spike = kStart + kStep * spikeAt, dip = kStart + kStep * dipAt;
    const double end = history.lastTime();
    const Zoom zooms[] = {
        {kStart, end, 1920},                // the whole run
        {kStart, end, 7},                   // a tiny window
        {spike - 5000, spike + 5000, 1920}, // zoomed in around it
        {spike - 30, spike + 30, 1920},     // fewer records than columns
        {spike, spike + 100, 300},          // the spike at the view's very first moment
        {spike - 100, spike, 300},          // and at its very last
        {kStart + 3.75, spike + 0.25, 999}, // the dip just before the view: the line runs in from it
    };
    std::vector<HistoryPoint> points;
    for (const Zoom &zoom : zooms) {
        SCOPED_TRACE(testing::Message() << "view " << zoom.from - kStart << ".." << zoom.to - kStart);
        history.pointsForView(zoom.from, zoom.to, zoom.columns, &points);
        EXPECT_TRUE(HasPoint(points, spike, 85.0));
        if (zoom.from <= dip + kStep) {
            EXPECT_TRUE(HasPoint(points, dip, -40.0));
        }
        EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                                   [](const HistoryPoint &a, const HistoryPoint &b) { return a.time < b.time; }));
        for (int column : PointsPerColumn(points, zoom.from, zoom.to, zoom.columns))
            EXPECT_LE(column, 4);
        EXPECT_EQ(Breaks(points), 0);
    }
}

TEST(History, GapsBreakTheLineAtEveryZoomAndNowhereElse) {
    History history;
    double time = kStart;
    std::size_t at = 0;
    const auto feed = [&](int records) {
        for (int n = 0; n < records; ++n, ++at, time += kStep)
            ASSERT_TRUE(history.append(time, Wander(at)));
        time -= kStep;
    };
    feed(50000);
    const double beforeSilence = time;
    time += 3600; // the sensor unplugged for an hour
    feed(50000);
    const double beforeStop = time;
    history.breakLine(); // Stop and Start, one step later
    time += kStep;
    feed(50000);
    const double afterStop = beforeStop + kStep;
    const double afterSilence = beforeSilence + 3600;

    std::vector<HistoryPoint> points;
    const Zoom zooms[] = {{kStart, time, 1920},
                          {kStart, time, 50},
                          {beforeSilence - 600, afterSilence + 600, 1920},
                          {beforeStop - 10, afterStop + 10, 1920},
                          {beforeStop - 1000, afterStop + 1000, 3}};
    for (const Zoom &zoom : zooms) {
        SCOPED_TRACE(testing::Message() << "view " << zoom.from - kStart << ".." << zoom.to - kStart);
        history.pointsForView(zoom.from, zoom.to, zoom.columns, &points);
        const bool silenceInView = zoom.from < afterSilence && zoom.to > beforeSilence;
        const bool stopInView = zoom.from <= beforeStop && zoom.to >= afterStop;
        const double columnWidth = (zoom.to - zoom.from) / zoom.columns;
        if (silenceInView) {
            EXPECT_TRUE(BreaksBetween(points, beforeSilence, afterSilence, 0));
        }
        if (stopInView) {
            EXPECT_TRUE(BreaksBetween(points, beforeStop, afterStop, columnWidth));
        }
        EXPECT_EQ(Breaks(points), (silenceInView ? 1 : 0) + (stopInView ? 1 : 0));
        for (int column : PointsPerColumn(points, zoom.from, zoom.to, zoom.columns))
            EXPECT_LE(column, 4);
    }
    EXPECT_EQ(history.statsFor(kStart, time).gaps, 2u);
}

TEST(History, AStepLongerThanTheRunsOwnIsAGap) {
    // A slower log, one record a minute: its own minute is no gap, ten of them are.
    History history;
    double time = kStart;
    for (int at = 0; at < 100; ++at, time += 60)
        ASSERT_TRUE(history.append(time, 20.0f));
    ASSERT_TRUE(history.append(time + 540, 20.0f)); // 10 minutes after the last
    ASSERT_TRUE(history.append(time + 540 + 60 * 11, 20.0f));
    EXPECT_EQ(history.statsFor(kStart, history.lastTime()).gaps, 1u);
}

TEST(History, StatisticsOfARangeAgreeWithAHandCount) {
    History history;
    // 0.0 s 20.0 | 0.5 s 21.5 | 1.0 s 19.0 | break | 1.5 s 25.0 | 2.0 s 19.0 | break | 8.0 s 22.0
    const double times[] = {0, 0.5, 1.0, 1.5, 2.0, 8.0};
    const float values[] = {20.0f, 21.5f, 19.0f, 25.0f, 19.0f, 22.0f};
    for (int at = 0; at < 6; ++at) {
        if (at == 3 || at == 5)
            history.breakLine();
        ASSERT_TRUE(history.append(kStart + times[at], values[at]));
    }
    struct Case {
        double from, to;
        std::size_t count;
        double first, last, min, minTime, max, maxTime, mean;
        std::size_t gaps;
    };
    const Case cases[] = {
        {0, 8, 6, 0, 8, 19.0, 1.0, 25.0, 1.5, (20 + 21.5 + 19 + 25 + 19 + 22) / 6.0, 2},
        {0.5, 2.0, 4, 0.5, 2.0, 19.0, 1.0, 25.0, 1.5, (21.5 + 19 + 25 + 19) / 4.0, 1}, // both edges inside
        {0.6, 1.9, 2, 1.0, 1.5, 19.0, 1.0, 25.0, 1.5, 22.0, 1},
        {1.5, 7.9, 2, 1.5, 2.0, 19.0, 2.0, 25.0, 1.5, 22.0, 0}, // the break before 1.5 is not inside
        {2.0, 8.0, 2, 2.0, 8.0, 19.0, 2.0, 22.0, 8.0, 20.5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.from << ".." << c.to);
        const HistoryStats stats = history.statsFor(kStart + c.from, kStart + c.to);
        EXPECT_EQ(stats.count, c.count);
        EXPECT_DOUBLE_EQ(stats.firstTime, kStart + c.first);
        EXPECT_DOUBLE_EQ(stats.lastTime, kStart + c.last);
        EXPECT_DOUBLE_EQ(stats.min, c.min);
        EXPECT_DOUBLE_EQ(stats.minTime, kStart + c.minTime);
        EXPECT_DOUBLE_EQ(stats.max, c.max);
        EXPECT_DOUBLE_EQ(stats.maxTime, kStart + c.maxTime);
        EXPECT_NEAR(stats.mean, c.mean, 1e-9);
        EXPECT_EQ(stats.gaps, c.gaps);
        EXPECT_TRUE(stats.exact);
    }
    const HistoryStats none = history.statsFor(kStart + 2.1, kStart + 7.9);
    EXPECT_EQ(none.count, 0u);
    EXPECT_TRUE(std::isnan(none.min) && std::isnan(none.mean) && std::isnan(none.firstTime));
}

TEST(History, StatisticsOverManyRecordsMatchABruteForceCount) {
    // Ranges that cut the pyramid's nodes anywhere.
    History history;
    std::vector<float> values;
    for (std::size_t at = 0; at < 100000; ++at) {
        values.push_back(static_cast<float>((at * 7919) % 1000) / 10.0f);
        ASSERT_TRUE(history.append(kStart + kStep * static_cast<double>(at), values.back()));
    }
    for (const auto &[first, last] : {std::pair<std::size_t, std::size_t>{0, 99999},
                                      {1, 63},
                                      {63, 64},
                                      {65, 4097},
                                      {1000, 98765},
                                      {256, 1279},
                                      {12345, 12345}}) {
        SCOPED_TRACE(testing::Message() << first << ".." << last);
        const auto low =
            std::min_element(values.begin() + static_cast<long>(first), values.begin() + static_cast<long>(last) + 1);
        const auto high =
            std::max_element(values.begin() + static_cast<long>(first), values.begin() + static_cast<long>(last) + 1);
        double sum = 0;
        for (std::size_t at = first; at <= last; ++at)
            sum += values[at];
        const HistoryStats stats =
            history.statsFor(kStart + kStep * static_cast<double>(first), kStart + kStep * static_cast<double>(last));
        EXPECT_EQ(stats.count, last - first + 1);
        EXPECT_EQ(stats.min, *low);
        EXPECT_DOUBLE_EQ(stats.minTime, kStart + kStep * static_cast<double>(low - values.begin()));
        EXPECT_EQ(stats.max, *high);
        EXPECT_DOUBLE_EQ(stats.maxTime, kStart + kStep * static_cast<double>(high - values.begin()));
        EXPECT_NEAR(stats.mean, sum / static_cast<double>(last - first + 1), 1e-6);
    }
}

TEST(History, TheNearestRecordAndTimesThatGoBack) {
    History history;
    EXPECT_FALSE(history.nearest(kStart, nullptr));
    HistoryPoint point;
    EXPECT_FALSE(history.nearest(kStart, &point));
    ASSERT_TRUE(history.append(kStart, 20.0f));
    ASSERT_TRUE(history.append(kStart + 1, 21.0f));
    ASSERT_TRUE(history.append(kStart + 1, 22.0f)); // the same time again is no going back
    EXPECT_FALSE(history.append(kStart + 0.5, 23.0f));
    EXPECT_FALSE(history.append(NAN, 23.0f));
    EXPECT_FALSE(history.append(kStart + 2, NAN));
    EXPECT_EQ(history.size(), 3u);
    for (const auto &[time, expectedTime, expected] : {std::tuple<double, double, double>{kStart - 100, kStart, 20.0},
                                                       {kStart + 0.4, kStart, 20.0},
                                                       {kStart + 0.6, kStart + 1, 21.0},
                                                       {kStart + 100, kStart + 1, 22.0}}) {
        ASSERT_TRUE(history.nearest(time, &point));
        EXPECT_EQ(point.time, expectedTime);
        EXPECT_EQ(point.celsius, expected);
    }
    history.clear();
    EXPECT_EQ(history.size(), 0u);
    EXPECT_TRUE(std::isnan(history.firstTime()));
    EXPECT_TRUE(history.append(kStart - 1000, 1.0f)); // a cleared history takes any time again
}

TEST(History, ALiveWeekStaysWithinItsMemoryAndKeepsItsExtremes) {
    History history(History::LIVE);
    const std::size_t hour = 7200, week = 7 * 24 * hour;
    const std::size_t spikeAt = 1000, dipAt = 3 * 24 * hour + 11, stopAt = 5 * 24 * hour;
    std::size_t afterAnHour = 0;
    double sum = 0;
    for (std::size_t at = 0; at < week; ++at) {
        const float value = at == spikeAt ? 90.0f : at == dipAt ? -30.0f : Wander(at);
        sum += value;
        if (at == stopAt)
            history.breakLine();
        ASSERT_TRUE(history.append(kStart + kStep * static_cast<double>(at), value));
        if (at + 1 == hour)
            afterAnHour = history.byteCount();
    }
    EXPECT_LE(history.byteCount(), afterAnHour + 2 * 1024 * 1024);
    EXPECT_EQ(history.size(), week);
    EXPECT_DOUBLE_EQ(history.firstTime(), kStart);

    const HistoryStats stats = history.statsFor(history.firstTime(), history.lastTime());
    EXPECT_EQ(stats.count, week);
    EXPECT_EQ(stats.max, 90.0);
    EXPECT_DOUBLE_EQ(stats.maxTime, kStart + kStep * spikeAt);
    EXPECT_EQ(stats.min, -30.0);
    EXPECT_NEAR(stats.mean, sum / static_cast<double>(week), 1e-6);
    EXPECT_EQ(stats.gaps, 1u);
    EXPECT_TRUE(stats.exact);

    std::vector<HistoryPoint> points;
    history.pointsForView(history.firstTime(), history.lastTime(), 1920, &points);
    EXPECT_TRUE(HasPoint(points, kStart + kStep * spikeAt, 90.0));
    EXPECT_TRUE(HasPoint(points, kStart + kStep * dipAt, -30.0));
    EXPECT_EQ(Breaks(points), 1);
    for (int column : PointsPerColumn(points, history.firstTime(), history.lastTime(), 1920))
        EXPECT_LE(column, 4);
    // The last hour is still raw: every record of it is drawn when zoomed in.
    const double last = history.lastTime();
    history.pointsForView(last - 60, last, 1920, &points);
    EXPECT_EQ(PointsPerColumn(points, last - 60, last, 1920).size(), 1920u);
    EXPECT_EQ(std::count_if(points.begin(), points.end(), [&](const HistoryPoint &p) { return p.time >= last - 60; }),
              121);
}

} // namespace
