// The points the whole run's chart handed to its plot, counted by pixel column, as the tests and the
// drawing bench check them: at most four a column, whatever the zoom.
#pragma once

#include "runlog/history.h"
#include "platform/ui/run_chart.h"

#include <algorithm>
#include <cmath>
#include <map>

// The pixel column a time falls in: column c spans [from + c * width, from + (c + 1) * width) of the view.
inline long ColumnOf(double time, double from, double to, int columns) {
    const double width = (to - from) / columns;
    long column = std::clamp(static_cast<long>((time - from) / width), 0L, static_cast<long>(columns - 1));
    while (column + 1 < columns && time >= from + width * static_cast<double>(column + 1))
        ++column;
    while (column > 0 && time < from + width * static_cast<double>(column))
        --column;
    return column;
}

// The most points handed to any one pixel column of the view.
inline int MostPointsInAColumn(const RunChart &chart) {
    std::map<long, int> perColumn;
    const double from = chart.viewFrom(), to = chart.viewTo();
    for (const HistoryPoint &p : chart.handedPoints())
        if (!std::isnan(p.celsius) && p.time >= from && p.time <= to)
            ++perColumn[ColumnOf(p.time, from, to, chart.columns())];
    int most = 0;
    for (const auto &[column, count] : perColumn)
        most = std::max(most, count);
    return most;
}
