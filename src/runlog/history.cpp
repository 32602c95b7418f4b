#include "runlog/history.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr unsigned kBaseShift = 6;  // 64 records under a node of the pyramid's lowest level
constexpr unsigned kFanInShift = 2; // 4 nodes of one level under a node of the next
constexpr std::size_t kBaseRecords = std::size_t{1} << kBaseShift;
constexpr std::size_t kFanIn = std::size_t{1} << kFanInShift;
constexpr std::size_t kStepRing = 32;    // steps the usual step is the median of
constexpr std::size_t kStepsToLearn = 8; // steps before the first median
constexpr std::size_t kFirstSummaryRecords = 64;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Where a point came from: summaries first (their index), then raw records (summaries + raw index).
struct Candidate {
    std::size_t position;
    double time;
    double value;
};

bool Before(const Candidate &a, const Candidate &b) {
    return a.position != b.position ? a.position < b.position : a.time < b.time;
}

int ColumnOf(double time, double from, double to, int columns) {
    if (!(to > from))
        return 0;
    return std::min(columns - 1, static_cast<int>((time - from) / (to - from) * columns));
}

// A summary's points have their own times, which may lie in the next pixel column, and a record on
// a column's edge may fall on either side of it: a column with more than four points keeps its
// first, min, max and last. Breaks stay, once each.
void KeepFourAColumn(std::vector<HistoryPoint> *points, double from, double to, int columns) {
    std::vector<HistoryPoint> &all = *points;
    std::vector<bool> keep(all.size(), true);
    for (std::size_t start = 0; start < all.size();) {
        if (std::isnan(all[start].celsius) || all[start].time < from || all[start].time > to) {
            ++start;
            continue;
        }
        const int column = ColumnOf(all[start].time, from, to, columns);
        std::size_t end = start, count = 0, low = start, high = start, last = start;
        for (; end < all.size() && (std::isnan(all[end].celsius) ||
                                    (all[end].time <= to && ColumnOf(all[end].time, from, to, columns) == column));
             ++end) {
            if (std::isnan(all[end].celsius))
                continue;
            ++count;
            last = end;
            low = all[end].celsius < all[low].celsius ? end : low;
            high = all[end].celsius > all[high].celsius ? end : high;
        }
        if (count > 4)
            for (std::size_t at = start; at <= last; ++at)
                keep[at] = std::isnan(all[at].celsius) || at == start || at == last || at == low || at == high;
        start = last + 1;
    }
    std::size_t kept = 0;
    for (std::size_t at = 0; at < all.size(); ++at) {
        const bool isBreak = std::isnan(all[at].celsius);
        if (!keep[at] || (isBreak && (kept == 0 || std::isnan(all[kept - 1].celsius))))
            continue;
        all[kept++] = all[at];
    }
    if (kept > 0 && std::isnan(all[kept - 1].celsius))
        --kept;
    all.resize(kept);
}

} // namespace

struct History::Extremes {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    std::size_t minAt = 0;
    std::size_t maxAt = 0;
    double sum = 0;

    // Ties go to the earlier record, whatever order the parts are taken in.
    void take(float low, std::size_t lowAt, float high, std::size_t highAt, double partSum) {
        if (low < min || (low == min && lowAt < minAt)) {
            min = low;
            minAt = lowAt;
        }
        if (high > max || (high == max && highAt < maxAt)) {
            max = high;
            maxAt = highAt;
        }
        sum += partSum;
    }
};

History::History(Mode mode) : mode_(mode) { clear(); }

void History::clear() {
    summaries_.clear();
    recordsPerSummary_ = mode_ == SUMMARIES ? kSummaryRecords : kFirstSummaryRecords;
    times_.clear();
    values_.clear();
    breaks_.clear();
    breakPending_ = false;
    levels_.clear();
    summarised_ = 0;
    recentSteps_.clear();
    nextStep_ = 0;
    stepsSinceMedian_ = 0;
    usualStep_ = 0;
    usualStepKnown_ = false;
}

void History::reserve(std::size_t records) {
    if (mode_ == LIVE)
        records = std::min(records, 2 * kLiveRawRecords);
    if (mode_ == SUMMARIES) {
        summaries_.reserve(records / kSummaryRecords + 1);
        records = std::min(records, kSummaryRecords);
    }
    times_.reserve(records);
    values_.reserve(records);
}

bool History::isGap(double step) const {
    return usualStepKnown_ && step > kMinGapSeconds && step > kGapFactor * usualStep_;
}

// The usual step is the median of the last steps that were no gap, taken again now and then
// (a median over every record would cost more than the rest of append).
void History::noteStep(double step) {
    if (recentSteps_.size() < kStepRing)
        recentSteps_.push_back(static_cast<float>(step));
    else
        recentSteps_[nextStep_] = static_cast<float>(step);
    nextStep_ = (nextStep_ + 1) % kStepRing;
    ++stepsSinceMedian_;
    const bool firstMeasure = !usualStepKnown_ && recentSteps_.size() >= kStepsToLearn;
    if (!firstMeasure && stepsSinceMedian_ < kStepRing)
        return;
    std::array<float, kStepRing> steps; // on the stack: a median every few records costs no allocation
    const auto stepsEnd = std::copy(recentSteps_.begin(), recentSteps_.end(), steps.begin());
    const std::size_t middle = recentSteps_.size() / 2;
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(middle), stepsEnd);
    usualStep_ = steps[middle];
    stepsSinceMedian_ = 0;
    usualStepKnown_ = true;
    if (firstMeasure)
        judgeFirstSteps();
}

// The first steps came before the run's usual step was known: each is judged now, by it.
void History::judgeFirstSteps() {
    std::vector<std::uint32_t> breaks;
    for (std::size_t at = 1; at <= times_.size(); ++at) {
        const bool explicitBreak = std::binary_search(breaks_.begin(), breaks_.end(), at);
        const double step = (at < times_.size() ? times_[at] : pendingTime_) - times_[at - 1];
        if (explicitBreak || isGap(step))
            breaks.push_back(static_cast<std::uint32_t>(at));
    }
    breaks_.swap(breaks);
}

bool History::append(double time, float celsius) {
    if (!std::isfinite(time) || !std::isfinite(celsius))
        return false;
    const bool empty = size() == 0;
    const double last = lastTime();
    if (!empty && time < last)
        return false;
    if (mode_ == LIVE && times_.size() == 2 * kLiveRawRecords)
        summariseOldest(kLiveRawRecords);
    if (mode_ == SUMMARIES && times_.size() == kSummaryRecords)
        summariseOldest(kSummaryRecords);
    if (!empty) {
        const double step = time - last;
        if (breakPending_ || isGap(step)) {
            breaks_.push_back(static_cast<std::uint32_t>(times_.size()));
        } else {
            pendingTime_ = time;
            noteStep(step);
        }
    }
    breakPending_ = false;
    times_.push_back(time);
    values_.push_back(celsius);
    addToPyramid(static_cast<std::uint32_t>(times_.size() - 1));
    return true;
}

void History::breakLine() { breakPending_ = size() > 0; }

std::size_t History::size() const { return summarised_ + times_.size(); }

double History::firstTime() const {
    if (!summaries_.empty())
        return summaries_.front().firstTime;
    return times_.empty() ? kNaN : times_.front();
}

double History::lastTime() const {
    if (!times_.empty())
        return times_.back();
    return summaries_.empty() ? kNaN : summaries_.back().lastTime;
}

std::size_t History::byteCount() const {
    std::size_t bytes = sizeof *this + times_.capacity() * sizeof(double) + values_.capacity() * sizeof(float) +
                        breaks_.capacity() * sizeof(std::uint32_t) + summaries_.capacity() * sizeof(Summary) +
                        recentSteps_.capacity() * sizeof(float) + levels_.capacity() * sizeof(levels_[0]);
    for (const auto &level : levels_)
        bytes += level.capacity() * sizeof(Bucket);
    return bytes;
}

// The new record `at` joins the last node of the lowest level; a node that is complete joins
// its parent, and so up. A query uses whole nodes alone, so a parent need not hold a node that is
// still filling.
void History::addToPyramid(std::uint32_t at) {
    const float value = values_[at];
    if (levels_.empty())
        levels_.emplace_back();
    auto &nodes = levels_[0];
    const std::size_t node = at >> kBaseShift;
    if (node == nodes.size()) {
        nodes.push_back({value, value, at, at, value});
    } else {
        Bucket &bucket = nodes[node];
        if (value < bucket.min) {
            bucket.min = value;
            bucket.minAt = at;
        }
        if (value > bucket.max) {
            bucket.max = value;
            bucket.maxAt = at;
        }
        bucket.sum += value;
    }
    if ((at & (kBaseRecords - 1)) == kBaseRecords - 1)
        completeNode(0, node);
}

void History::completeNode(std::size_t level, std::size_t node) {
    const std::size_t parent = node >> kFanInShift;
    if (level + 1 == levels_.size())
        levels_.emplace_back();
    const Bucket &child = levels_[level][node];
    auto &parents = levels_[level + 1];
    if (parent == parents.size()) {
        parents.push_back(child);
    } else {
        Bucket &bucket = parents[parent];
        if (child.min < bucket.min) {
            bucket.min = child.min;
            bucket.minAt = child.minAt;
        }
        if (child.max > bucket.max) {
            bucket.max = child.max;
            bucket.maxAt = child.maxAt;
        }
        bucket.sum += child.sum;
    }
    if ((node & (kFanIn - 1)) == kFanIn - 1)
        completeNode(level + 1, parent);
}

void History::rebuildPyramid() {
    levels_.clear();
    for (std::size_t at = 0; at < times_.size(); ++at)
        addToPyramid(static_cast<std::uint32_t>(at));
}

// Extremes and sum of the raw records [from, to): the records at both ends one by one, the
// whole nodes between them from the highest level that fits.
History::Extremes History::extremesOf(std::size_t from, std::size_t to) const {
    Extremes found;
    const auto takeRaw = [&](std::size_t at) { found.take(values_[at], at, values_[at], at, values_[at]); };
    const auto takeNode = [&](const Bucket &node) { found.take(node.min, node.minAt, node.max, node.maxAt, node.sum); };
    std::size_t left = (from + kBaseRecords - 1) / kBaseRecords;
    std::size_t right = to / kBaseRecords;
    if (to - from < 2 * kBaseRecords || left >= right) {
        for (std::size_t at = from; at < to; ++at)
            takeRaw(at);
        return found;
    }
    for (std::size_t at = from; at < left * kBaseRecords; ++at)
        takeRaw(at);
    for (std::size_t at = right * kBaseRecords; at < to; ++at)
        takeRaw(at);
    for (std::size_t level = 0; left < right; ++level) {
        const auto &nodes = levels_[level];
        if (level + 1 == levels_.size()) {
            for (std::size_t node = left; node < right; ++node)
                takeNode(nodes[node]);
            break;
        }
        while (left < right && left % kFanIn != 0)
            takeNode(nodes[left++]);
        while (left < right && right % kFanIn != 0)
            takeNode(nodes[--right]);
        left /= kFanIn;
        right /= kFanIn;
    }
    return found;
}

// Summaries [from, to] are merged into summaries_ whole: each new one stands for recordsPerSummary_
// raw records, and when they fill up, each two neighbours become one.
void History::pushSummary(const Summary &summary) {
    if (mode_ == SUMMARIES) { // a fixed span: a year is some sixty thousand of them
        summaries_.push_back(summary);
        return;
    }
    if (summaries_.size() == kLiveBuckets) {
        std::size_t kept = 0;
        for (std::size_t at = 0; at + 1 < summaries_.size(); at += 2) {
            const Summary &a = summaries_[at];
            const Summary &b = summaries_[at + 1];
            Summary merged = a;
            if (b.min < a.min) {
                merged.min = b.min;
                merged.minTime = b.minTime;
            }
            if (b.max > a.max) {
                merged.max = b.max;
                merged.maxTime = b.maxTime;
            }
            merged.last = b.last;
            merged.lastTime = b.lastTime;
            merged.sum = a.sum + b.sum;
            merged.count = a.count + b.count;
            merged.gapsInside = a.gapsInside + b.gapsInside + (b.breakBefore ? 1 : 0);
            summaries_[kept++] = merged;
        }
        summaries_.resize(kept);
        recordsPerSummary_ *= 2;
    }
    if (summaries_.capacity() < kLiveBuckets)
        summaries_.reserve(kLiveBuckets);
    summaries_.push_back(summary);
}

// The oldest `moved` raw records become summaries; the rest stay raw.
void History::summariseOldest(std::size_t moved) {
    auto nextBreak = breaks_.begin();
    for (std::size_t start = 0, end = 0; start < moved; start = end) {
        end = std::min(moved, start + recordsPerSummary_); // a merge doubles it for the next one
        Summary summary{};
        summary.firstTime = times_[start];
        summary.first = values_[start];
        summary.lastTime = times_[end - 1];
        summary.last = values_[end - 1];
        const Extremes extremes = extremesOf(start, end);
        summary.min = extremes.min;
        summary.minTime = times_[extremes.minAt];
        summary.max = extremes.max;
        summary.maxTime = times_[extremes.maxAt];
        summary.sum = extremes.sum;
        summary.count = static_cast<std::uint32_t>(end - start);
        for (; nextBreak != breaks_.end() && *nextBreak < end; ++nextBreak) {
            if (*nextBreak == start)
                summary.breakBefore = true;
            else
                ++summary.gapsInside;
        }
        pushSummary(summary);
    }
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(moved));
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(moved));
    breaks_.erase(breaks_.begin(), nextBreak);
    for (auto &at : breaks_)
        at -= static_cast<std::uint32_t>(moved);
    summarised_ += moved;
    rebuildPyramid();
}

// A break before summary `at` when the line broke before it or anywhere inside it: a gap inside a
// summary is drawn at its start.
bool History::summaryBreakIn(std::size_t from, std::size_t to) const {
    for (std::size_t at = from; at <= to && at < summaries_.size(); ++at)
        if (summaries_[at].breakBefore || summaries_[at].gapsInside > 0)
            return true;
    return false;
}

// A break between raw record i-1 and i for some i in [from, to] (0 is the break after the summaries).
bool History::rawBreakIn(std::size_t from, std::size_t to) const {
    const auto found = std::lower_bound(breaks_.begin(), breaks_.end(), from);
    return found != breaks_.end() && *found <= to;
}

bool History::breakBetween(std::size_t position, std::size_t next) const {
    const std::size_t summaries = summaries_.size();
    if (next == position)
        return false;
    if (next < summaries)
        return summaryBreakIn(position + 1, next);
    if (position < summaries && summaryBreakIn(position + 1, summaries - 1))
        return true;
    const std::size_t from = position < summaries ? 0 : position - summaries + 1;
    return rawBreakIn(from, next - summaries);
}

void History::pointsForView(double from, double to, int columns, std::vector<HistoryPoint> *points) const {
    points->clear();
    if (columns < 1 || !(to >= from) || size() == 0)
        return;
    const std::size_t summaries = summaries_.size();
    bool emitted = false;
    Candidate last{};
    const auto emit = [&](const Candidate &point) {
        if (emitted && point.position == last.position && point.time == last.time)
            return;
        if (emitted && breakBetween(last.position, point.position))
            points->push_back({(last.time + point.time) / 2, kNaN});
        points->push_back({point.time, point.value});
        last = point;
        emitted = true;
    };
    const auto rawPoint = [&](std::size_t at) { return Candidate{summaries + at, times_[at], values_[at]}; };
    const auto firstTimeBefore = [&](double time) {
        return static_cast<std::size_t>(std::lower_bound(summaries_.begin(), summaries_.end(), time,
                                                         [](const Summary &s, double t) { return s.firstTime < t; }) -
                                        summaries_.begin());
    };
    const auto rawBefore = [&](double time) {
        return static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), time) - times_.begin());
    };
    const auto rawAfter = [&](double time) {
        return static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), time) - times_.begin());
    };
    const auto summaryAfter = [&](double time) {
        return static_cast<std::size_t>(std::upper_bound(summaries_.begin(), summaries_.end(), time,
                                                         [](double t, const Summary &s) { return t < s.firstTime; }) -
                                        summaries_.begin());
    };

    // The record before the view, so that the line runs to its left edge.
    std::size_t summaryAt = firstTimeBefore(from);
    std::size_t rawAt = rawBefore(from);
    if (rawAt > 0)
        emit(rawPoint(rawAt - 1));
    else if (summaryAt > 0)
        emit({summaryAt - 1, summaries_[summaryAt - 1].lastTime, summaries_[summaryAt - 1].last});

    const double width = (to - from) / columns;
    for (int column = 0; column < columns; ++column) {
        const bool lastColumn = column == columns - 1;
        const double end = from + width * (column + 1);
        const std::size_t summaryEnd = lastColumn ? summaryAfter(to) : firstTimeBefore(end);
        const std::size_t rawEnd = lastColumn ? rawAfter(to) : rawBefore(end);
        Candidate found[8];
        std::size_t count = 0;
        if (summaryAt < summaryEnd) {
            const Summary &first = summaries_[summaryAt];
            const Summary &final = summaries_[summaryEnd - 1];
            Candidate low{summaryAt, first.minTime, first.min};
            Candidate high{summaryAt, first.maxTime, first.max};
            for (std::size_t at = summaryAt + 1; at < summaryEnd; ++at) {
                if (summaries_[at].min < low.value)
                    low = {at, summaries_[at].minTime, summaries_[at].min};
                if (summaries_[at].max > high.value)
                    high = {at, summaries_[at].maxTime, summaries_[at].max};
            }
            found[count++] = {summaryAt, first.firstTime, first.first};
            found[count++] = low;
            found[count++] = high;
            found[count++] = {summaryEnd - 1, final.lastTime, final.last};
        }
        if (rawAt < rawEnd) {
            const Extremes extremes = extremesOf(rawAt, rawEnd);
            found[count++] = rawPoint(rawAt);
            found[count++] = rawPoint(extremes.minAt);
            found[count++] = rawPoint(extremes.maxAt);
            found[count++] = rawPoint(rawEnd - 1);
        }
        summaryAt = summaryEnd;
        rawAt = rawEnd;
        if (count == 0)
            continue;
        // First, min, max and last of the column, whichever part each comes from.
        Candidate chosen[4] = {found[0], found[0], found[0], found[count - 1]};
        for (std::size_t at = 1; at < count; ++at) {
            if (found[at].value < chosen[1].value)
                chosen[1] = found[at];
            if (found[at].value > chosen[2].value)
                chosen[2] = found[at];
        }
        std::sort(chosen, chosen + 4, Before);
        for (const Candidate &point : chosen)
            emit(point);
    }

    // The record after the view, so that the line runs to its right edge.
    if (summaryAt < summaries)
        emit({summaryAt, summaries_[summaryAt].firstTime, summaries_[summaryAt].first});
    else if (rawAt < times_.size())
        emit(rawPoint(rawAt));
    KeepFourAColumn(points, from, to, columns);
}

HistoryStats History::statsFor(double from, double to) const {
    HistoryStats stats;
    stats.firstTime = stats.lastTime = stats.min = stats.minTime = stats.max = stats.maxTime = stats.mean = kNaN;
    if (!(to >= from))
        return stats;
    double sum = 0;
    bool any = false;
    const auto takeExtremes = [&](double low, double lowTime, double high, double highTime) {
        if (!any || low < stats.min) {
            stats.min = low;
            stats.minTime = lowTime;
        }
        if (!any || high > stats.max) {
            stats.max = high;
            stats.maxTime = highTime;
        }
        any = true;
    };
    // Summaries count whole when their first record is inside the range.
    bool summaryTaken = false;
    for (const Summary &summary : summaries_) {
        if (summary.firstTime < from) {
            stats.exact = stats.exact && summary.lastTime < from;
            continue;
        }
        if (summary.firstTime > to)
            break;
        stats.exact = stats.exact && summary.lastTime <= to;
        if (!summaryTaken)
            stats.firstTime = summary.firstTime;
        stats.gaps += summary.gapsInside + (summaryTaken && summary.breakBefore ? 1 : 0);
        summaryTaken = true;
        stats.lastTime = summary.lastTime;
        takeExtremes(summary.min, summary.minTime, summary.max, summary.maxTime);
        sum += summary.sum;
        stats.count += summary.count;
    }
    const auto first = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), from) - times_.begin());
    const auto end = static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), to) - times_.begin());
    if (first < end) {
        if (!summaryTaken)
            stats.firstTime = times_[first];
        stats.lastTime = times_[end - 1];
        const Extremes extremes = extremesOf(first, end);
        takeExtremes(extremes.min, times_[extremes.minAt], extremes.max, times_[extremes.maxAt]);
        sum += extremes.sum;
        stats.count += end - first;
        // Breaks before raw records first+1 .. end-1, and the one after the summaries if any was taken.
        const std::size_t breakFrom = summaryTaken ? first : first + 1;
        const auto low = std::lower_bound(breaks_.begin(), breaks_.end(), breakFrom);
        const auto high = std::lower_bound(breaks_.begin(), breaks_.end(), end);
        stats.gaps += static_cast<std::size_t>(high - low);
    }
    if (stats.count > 0)
        stats.mean = sum / static_cast<double>(stats.count);
    return stats;
}

bool History::nearest(double time, HistoryPoint *point) const {
    if (size() == 0 || !point)
        return false;
    bool found = false;
    double distance = 0;
    const auto consider = [&](double at, double value) {
        const double away = std::fabs(at - time);
        if (!found || away < distance) {
            *point = {at, value};
            distance = away;
            found = true;
        }
    };
    if (!summaries_.empty() && (times_.empty() || time < times_.front())) {
        const auto next = std::lower_bound(summaries_.begin(), summaries_.end(), time,
                                           [](const Summary &s, double t) { return s.lastTime < t; });
        for (auto at = next == summaries_.begin() ? next : next - 1; at != summaries_.end() && at <= next; ++at) {
            for (const auto &[t, v] : {std::pair<double, float>{at->firstTime, at->first},
                                       {at->minTime, at->min},
                                       {at->maxTime, at->max},
                                       {at->lastTime, at->last}})
                consider(t, v);
        }
    }
    const auto next = std::lower_bound(times_.begin(), times_.end(), time);
    if (next != times_.begin())
        consider(*(next - 1), values_[static_cast<std::size_t>(next - times_.begin()) - 1]);
    if (next != times_.end())
        consider(*next, values_[static_cast<std::size_t>(next - times_.begin())]);
    return found;
}
