// The run's history for the chart: every reading of a run or of a saved log as time and value
// columns, with a min/max pyramid over them so that any view, from the whole month down to one
// minute, is drawn from at most four points a pixel column, and statistics of any range come
// without a pass over the records. Plain C++ without Qt: the windowless logger links it too.
//
// Records: time in seconds since 1970 UTC (double) and the reading in degrees Celsius (float),
// 12 bytes a record, and about half a byte more for the pyramid. Times never go back: a record
// older than the last one is refused (append returns false), so that every view and the row index
// of a log agree on one order.
//
// Gaps. The line breaks (a NaN point in a view) between two records when
//  - breakLine() came between them (Stop and Start, a lost connection, an event or a sensor error
//    in a log or in the live run, a sample number that starts again at 0 in a log or that does not
//    follow the last one live), or
//  - the step in time between them is longer than kGapFactor times the run's usual step and
//    longer than kMinGapSeconds. The usual step is the median of the last 32 steps that were no gap,
//    taken again every 32 records; the sensor is polled every half second and a connection is
//    lost after 5.5 s of silence, so at the program's own rate any silence longer than 5 s is
//    a gap, and a log written at a slower rate keeps its own rate's measure.
// Each step is judged once, so that a gap is the same at every zoom: when its record comes, or,
// for the first eight steps of a run, once they have given the usual step (a run of fewer than
// nine records breaks only where told to).
//
// Live mode keeps memory bounded however long a run lasts: the raw records of at least the last
// kLiveRawRecords (one hour at two records a second; up to twice that before the oldest are
// summarised), and beyond them at most kLiveBuckets summaries (first, min, max, last with their
// times, count, sum, gaps), two neighbours merged into one whenever the summaries fill up.
// A merged summary keeps its extremes, count, sum and the number of gaps inside it; a gap inside a
// summary is drawn at the summary's start, not at its exact place. A loaded log keeps all its raw
// records (KEEP_ALL), or only summaries of kSummaryRecords records each and the raw records of the
// one still filling (SUMMARIES): about 72 bytes for each kSummaryRecords records, so that a year
// fits in a few MiB. Its raw records are read again from the file where a view needs them.
//
// Not thread-safe: one thread at a time (a loading thread hands the History over when done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One point of a view or the record nearest a time. A NaN celsius marks a break in the line.
struct HistoryPoint {
    double time = 0;    // seconds since 1970 UTC
    double celsius = 0; // NaN for a break
};

// The statistics of the records inside [from, to], both ends included.
struct HistoryStats {
    std::size_t count = 0; // records inside the range (0: the other fields are NaN)
    double firstTime = 0;
    double lastTime = 0;
    double min = 0;
    double minTime = 0;
    double max = 0;
    double maxTime = 0;
    double mean = 0;
    std::size_t gaps = 0; // breaks of the line between two records inside the range
    // false when the range cuts through a summary of merged records (live mode, older than the raw
    // window): such a summary counts whole when its first record is inside the range.
    bool exact = true;
};

class History {
  public:
    enum Mode { KEEP_ALL, LIVE, SUMMARIES };

    static constexpr double kGapFactor = 10.0;
    static constexpr double kMinGapSeconds = 5.0;
    static constexpr std::size_t kLiveRawRecords = 7200;
    static constexpr std::size_t kLiveBuckets = 4096;
    static constexpr std::size_t kSummaryRecords = 1024;

    explicit History(Mode mode = KEEP_ALL);

    // Adds a record; false (and nothing added) for a time earlier than the last record's or not finite.
    bool append(double time, float celsius);
    // The next record starts a new line: the line breaks between the last record and the next.
    void breakLine();
    void clear();
    // Makes room for `records` raw records at once (a log's size foretells them), so that a long
    // log is not copied while it grows.
    void reserve(std::size_t records);

    Mode mode() const { return mode_; }
    std::size_t size() const;      // records held, summarised ones included
    double firstTime() const;      // NaN when empty
    double lastTime() const;       // NaN when empty
    std::size_t byteCount() const; // memory the structure holds, its reserved room included

    // The points to draw [from, to] over `columns` pixel columns, in time order, into *points
    // (replaced): per column at most 4 records (its first, min, max and last, each once, with
    // their own times), with a NaN point wherever the line breaks between two of them or
    // between the last point of a column and the first of the next. The record just before
    // `from` and the one just after `to` are included, so that the line runs to the view's edges.
    void pointsForView(double from, double to, int columns, std::vector<HistoryPoint> *points) const;

    HistoryStats statsFor(double from, double to) const;

    // The record nearest `time` (a summary's first, min, max or last beyond the live raw window);
    // false when empty.
    bool nearest(double time, HistoryPoint *point) const;

  private:
    // A pyramid node over raw records: their extremes by raw index, and their sum.
    struct Bucket {
        float min;
        float max;
        std::uint32_t minAt;
        std::uint32_t maxAt;
        double sum;
    };
    // Merged records, older than the raw ones (live mode, summaries mode).
    struct Summary {
        double firstTime, minTime, maxTime, lastTime;
        float first, min, max, last;
        double sum;
        std::uint32_t count;
        std::uint32_t gapsInside; // breaks between two of its records
        bool breakBefore;         // the line breaks between the summary before and this one
    };

    Mode mode_;
    // Summaries (live and summaries modes), all older than the raw records.
    std::vector<Summary> summaries_;
    std::size_t recordsPerSummary_ = 0;
    // Raw records.
    std::vector<double> times_;
    std::vector<float> values_;
    // Raw indexes i where the line breaks between record i-1 and record i, ascending.
    std::vector<std::uint32_t> breaks_;
    bool breakPending_ = false;
    // The pyramid over the raw records: levels_[0] over 64 records a node, each next level over 4
    // nodes of the one below (of those that are complete).
    std::vector<std::vector<Bucket>> levels_;
    std::size_t summarised_ = 0; // records held in summaries_
    // The usual step, for the gap rule: the last steps that were no gap, in a ring.
    std::vector<float> recentSteps_;
    std::size_t nextStep_ = 0;
    std::size_t stepsSinceMedian_ = 0;
    double usualStep_ = 0;
    bool usualStepKnown_ = false;
    double pendingTime_ = 0; // the record being added while its step is noted

    bool isGap(double step) const;
    void noteStep(double step);
    void judgeFirstSteps();
    void addToPyramid(std::uint32_t at);
    void completeNode(std::size_t level, std::size_t node);
    void rebuildPyramid();
    void summariseOldest(std::size_t moved);
    void pushSummary(const Summary &summary);
    struct Extremes;
    Extremes extremesOf(std::size_t from, std::size_t to) const;
    bool summaryBreakIn(std::size_t from, std::size_t to) const;
    bool rawBreakIn(std::size_t from, std::size_t to) const;
    bool breakBetween(std::size_t position, std::size_t next) const;
};
