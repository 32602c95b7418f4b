#include "frames.h"

#include <algorithm>
#include <cstdio>

std::string ValueFrame(double celsius) {
    // Five characters hold -99.9 to 999.9 with one decimal.
    const double shown = std::clamp(celsius, -99.9, 999.9);
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f\r\n", shown);
    return text;
}

std::string ErrorFrame(char code) { return std::string("Err ") + code + "\r\n"; }

std::string WithLineEnd(const std::string &frame, const std::string &lineEnd) {
    return frame.substr(0, frame.size() - 2) + lineEnd;
}
