// The bench's verdict on the whole run's chart: the month drawn at every step with at most four
// points a pixel column passes, however long a loaded machine took to draw it; a month drawn in
// part, or too many points a column, fails however fast it was.
#include "report/report.h"

#include <gtest/gtest.h>

namespace {

Figures DrawnMonth() {
    return {{"records", 5'184'000},  {"expected_records", 5'184'000}, {"steps", 100},
            {"expected_steps", 100}, {"max_points_per_column", 4},    {"median_ms", 2.9},
            {"p99_ms", 6.6}};
}

TEST(BenchVerdict, TheDrawingIsJudgedByWhatWasDrawnNeverByItsTimes) {
    struct Case {
        const char *what;
        const char *figure;
        double value;
        bool passes;
    } cases[] = {
        {"as measured on a quiet machine", "median_ms", 2.9, true},
        {"a repaint's median above its goal on a loaded machine", "median_ms", 20.8, true},
        {"a 99th percentile above its goal", "p99_ms", 41.0, true},
        {"a record of the month missing", "records", 5'183'999, false},
        {"a step not taken", "steps", 99, false},
        {"five points handed to a pixel column", "max_points_per_column", 5, false},
    };
    for (const Case &c : cases) {
        Figures figures = DrawnMonth();
        figures[c.figure] = c.value;
        EXPECT_EQ(PrintDrawing(figures), c.passes) << c.what;
    }
}

TEST(BenchVerdict, EnduranceIsJudgedByTheLogAndTheMemoryNeverByTheTickTime) {
    const Figures whole = {{"ticks", 1300},
                           {"good_records", 1300},
                           {"log_bytes", 68'955},
                           {"expected_log_bytes", 68'955},
                           {"rss_chart_full_kib", 40'000},
                           {"rss_end_kib", 40'100},
                           {"tick_us", 9'000},
                           {"repaint_us", 50'000}};
    EXPECT_TRUE(PrintEndurance(whole));
    Figures lost = whole;
    lost["good_records"] = 1299;
    EXPECT_FALSE(PrintEndurance(lost));
    Figures growing = whole;
    growing["rss_end_kib"] = 42'000;
    EXPECT_FALSE(PrintEndurance(growing));
}

} // namespace
