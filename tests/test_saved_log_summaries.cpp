// A saved log kept as summaries alone: its statistics and memory, its raw records read again from
// the file through the row index, and the log window drawing a zoomed view from them.
#include "platform/ui/log_window.h"
#include "platform/ui/run_chart.h"
#include "platform/ui/run_view.h"
#include "runlog/history.h"
#include "runlog/log_reader.h"
#include "support/saved_log_samples.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kStart = 1793520000.0; // 2026-11-01T00:00:00Z

// Half-second records wandering around 20 °C, with a silence of a minute after every 5000th.
std::vector<double> Times(std::size_t count) {
    std::vector<double> times;
    double time = kStart;
    for (std::size_t at = 0; at < count; ++at) {
        times.push_back(time);
        time += at % 5000 == 4999 ? 60.0 : 0.5;
    }
    return times;
}

float Value(std::size_t at) { return 20.0f + static_cast<float>((at * 7919) % 50) * 0.1f; }

void Fill(History *history, const std::vector<double> &times) {
    for (std::size_t at = 0; at < times.size(); ++at)
        history->append(times[at], Value(at));
}

void ExpectSamePoints(const std::vector<HistoryPoint> &got, const std::vector<HistoryPoint> &expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t at = 0; at < got.size(); ++at) {
        EXPECT_EQ(got[at].time, expected[at].time) << at;
        if (std::isnan(expected[at].celsius))
            EXPECT_TRUE(std::isnan(got[at].celsius)) << at;
        else
            EXPECT_EQ(got[at].celsius, expected[at].celsius) << at;
    }
}

TEST(HistorySummaries, StatisticsOverWholeSummariesAreExactAndCutOnesSaySo) {
    const std::vector<double> times = Times(50000);
    History all(History::KEEP_ALL), summaries(History::SUMMARIES);
    Fill(&all, times);
    Fill(&summaries, times);
    ASSERT_EQ(summaries.size(), all.size());
    const std::size_t span = History::kSummaryRecords;
    struct Range {
        double from, to;
        bool exact;
    };
    const Range ranges[] = {
        {times.front(), times.back(), true},             // the whole log, its open tail raw
        {times[span], times[5 * span - 1], true},        // whole summaries
        {times[span], times.back() + 100, true},         // up to the raw tail and beyond
        {times[span + 10], times[3 * span], false},      // cuts the first summary
        {times[2 * span], times[4 * span - 100], false}, // cuts the last
    };
    for (const Range &range : ranges) {
        const HistoryStats got = summaries.statsFor(range.from, range.to);
        EXPECT_EQ(got.exact, range.exact) << range.from - kStart;
        if (!range.exact)
            continue;
        const HistoryStats expected = all.statsFor(range.from, range.to);
        EXPECT_EQ(got.count, expected.count);
        EXPECT_EQ(got.firstTime, expected.firstTime);
        EXPECT_EQ(got.lastTime, expected.lastTime);
        EXPECT_EQ(got.min, expected.min);
        EXPECT_EQ(got.minTime, expected.minTime);
        EXPECT_EQ(got.max, expected.max);
        EXPECT_EQ(got.maxTime, expected.maxTime);
        EXPECT_DOUBLE_EQ(got.mean, expected.mean);
        EXPECT_EQ(got.gaps, expected.gaps);
    }
}

TEST(HistorySummaries, HoldsASummaryForEachSpanOfRecordsAndNoRawOnes) {
    const std::size_t count = 2000000;
    History summaries(History::SUMMARIES);
    summaries.reserve(count);
    Fill(&summaries, Times(count));
    EXPECT_EQ(summaries.size(), count);
    // About 72 bytes a summary, a few KiB for the span still filling, the structure itself.
    const std::size_t expected = count / History::kSummaryRecords * 80 + History::kSummaryRecords * 16 + 4096;
    EXPECT_LT(summaries.byteCount(), expected);
    EXPECT_LT(summaries.byteCount(), count / 8); // against 12.5 bytes a record kept whole
}

// A log file read as summaries; the raw records of a stretch read again through the row index draw
// and measure that stretch as the whole log kept in memory does.
TEST(HistorySummaries, RawRecordsReadAgainGiveWhatTheWholeLogGives) {
    TempFolder folder;
    const std::string path = folder.path("month.csv");
    const std::vector<double> times = Times(60000);
    WriteFile(path, CsvLog(times));
    History all(History::KEEP_ALL), summaries(History::SUMMARIES);
    ASSERT_EQ(LogReader(path).readInto(&all).result, LOG_READ_OK);
    LogReader reader(path);
    ASSERT_EQ(reader.readInto(&summaries).result, LOG_READ_OK);
    ASSERT_EQ(summaries.size(), all.size());
    const double minute[][2] = {{times[4990], times[4990] + 60},   // across a silence
                                {times[20000], times[20000] + 60}, // amid the records
                                {times.front() - 30, times.front() + 30},
                                {times.back() - 30, times.back() + 30}};
    for (const auto &view : minute) {
        History raw(History::KEEP_ALL);
        ASSERT_GT(reader.readRecords(view[0], view[1],
                                     [&](double time, float celsius, bool breakBefore) {
                                         if (breakBefore)
                                             raw.breakLine();
                                         return raw.append(time, celsius);
                                     }),
                  0);
        std::vector<HistoryPoint> got, expected;
        raw.pointsForView(view[0], view[1], 300, &got);
        all.pointsForView(view[0], view[1], 300, &expected);
        ExpectSamePoints(got, expected);
        const HistoryStats gotStats = raw.statsFor(view[0], view[1]), expectedStats = all.statsFor(view[0], view[1]);
        EXPECT_EQ(gotStats.count, expectedStats.count);
        EXPECT_EQ(gotStats.gaps, expectedStats.gaps);
        EXPECT_DOUBLE_EQ(gotStats.mean, expectedStats.mean);
        HistoryPoint gotNearest, expectedNearest;
        const double at = (view[0] + view[1]) / 2 + 0.2;
        ASSERT_TRUE(raw.nearest(at, &gotNearest) && all.nearest(at, &expectedNearest));
        EXPECT_EQ(gotNearest.time, expectedNearest.time);
        EXPECT_EQ(gotNearest.celsius, expectedNearest.celsius);
    }
}

std::unique_ptr<LogWindow> OpenedAsSummaries(const std::string &path) {
    LogWindow::setSummariesOnly(true);
    auto window = std::make_unique<LogWindow>(QString::fromStdString(path));
    LogWindow::setSummariesOnly(false);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    EXPECT_TRUE(RunEventsUntil([&] { return !window->busy(); }, 20000)) << path;
    return window;
}

// The view drawn from the raw records once they came: the same points, statistics and cursor as a
// history that keeps every record.
void ExpectViewOfTheWholeLog(LogWindow &window, const History &all) {
    RunChart *chart = window.chart();
    ASSERT_TRUE(RunEventsUntil([&] { return chart->drawnHistory() != chart->history(); }, 20000));
    std::vector<HistoryPoint> expected;
    all.pointsForView(chart->viewFrom(), chart->viewTo(), chart->columns(), &expected);
    ExpectSamePoints(chart->handedPoints(), expected);
    const HistoryStats stats = all.statsFor(chart->viewFrom(), chart->viewTo());
    EXPECT_EQ(window.view()->fieldText(QStringLiteral("Records")), QString::number(stats.count));
    HistoryPoint nearest;
    const double at = chart->viewFrom() + (chart->viewTo() - chart->viewFrom()) / 3 + 0.2;
    ASSERT_TRUE(all.nearest(at, &nearest));
    chart->setCursorAt(at);
    ASSERT_TRUE(chart->cursor().has_value());
    EXPECT_EQ(chart->cursor()->time, nearest.time);
    EXPECT_EQ(chart->cursor()->celsius, nearest.celsius);
}

// A small log is read again whole for its whole run; a long one's whole run is drawn from its
// summaries, its statistics exact over them, and a minute of it from its raw records once they came.
TEST(SavedLogSummaries, TheWindowDrawsAsFromEveryRecordOnceTheRecordsCame) {
    TempFolder folder;
    for (const std::size_t count : {std::size_t{40000}, std::size_t{700000}}) {
        const std::string path = folder.path("log" + std::to_string(count) + ".csv");
        const std::vector<double> times = Times(count);
        WriteFile(path, CsvLog(times));
        History all(History::KEEP_ALL);
        ASSERT_EQ(LogReader(path).readInto(&all).result, LOG_READ_OK);
        auto window = OpenedAsSummaries(path);
        RunChart *chart = window->chart();
        EXPECT_EQ(window->history().mode(), History::SUMMARIES);
        EXPECT_LT(window->history().byteCount(), all.byteCount() / 10);
        if (count < 100000) {
            ExpectViewOfTheWholeLog(*window, all);
        } else {
            RunEventsUntil([] { return false; }, 200);
            EXPECT_EQ(chart->drawnHistory(), chart->history());
            EXPECT_FALSE(chart->handedPoints().empty());
            EXPECT_EQ(window->view()->fieldText(QStringLiteral("Records")), QString::number(count));
        }
        chart->setView(times[count / 2 - 10], times[count / 2 - 10] + 60);
        if (count > 100000) {
            EXPECT_EQ(chart->drawnHistory(), chart->history()) << "the summaries until the records come";
            EXPECT_FALSE(chart->handedPoints().empty());
        }
        ExpectViewOfTheWholeLog(*window, all);
    }
}

} // namespace
