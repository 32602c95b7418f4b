#include "platform/core/history.h"

#include <cmath>

History::History(Mode mode) : mode_(mode) {}

bool History::append(double, float) { return false; }
void History::breakLine() {}
void History::clear() {}
std::size_t History::size() const { return 0; }
double History::firstTime() const { return NAN; }
double History::lastTime() const { return NAN; }
std::size_t History::byteCount() const { return 0; }
void History::pointsForView(double, double, int, std::vector<HistoryPoint> *points) const { points->clear(); }
HistoryStats History::statsFor(double, double) const { return {}; }
bool History::nearest(double, HistoryPoint *) const { return false; }
