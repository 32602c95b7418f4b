// Colours that can be read: a colour the program asks for (red for a sensor error, dark green for
// a good reading, the chart's blue) is kept in its hue but darkened or lit up until it stands out
// from the background it is drawn on, in a light or a dark theme.
#include "platform/ui/engine_internal.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor &colour) {
    return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) + 0.0722 * Linear(colour.blueF());
}

} // namespace

namespace engine {

double ContrastRatio(const QColor &a, const QColor &b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Mix(const QColor &from, const QColor &to, double share) {
    auto mix = [share](float a, float b) { return static_cast<float>(a + (b - a) * share); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()));
}

QColor LegibleOn(const QColor &wanted, const QColor &background, double contrast) {
    const QColor target = Luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 20; ++step) {
        const QColor tried = Mix(wanted, target, step / 20.0);
        if (ContrastRatio(tried, background) >= contrast)
            return tried.toRgb();
    }
    return target;
}

} // namespace engine
