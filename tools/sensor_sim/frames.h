// The frames the ZEK640 sensor sends: seven ASCII bytes, a five-character number and CR LF,
// or "Err" with a code digit.
#pragma once

#include <string>

std::string ValueFrame(double celsius); // " 23.5\r\n"
std::string ErrorFrame(char code);      // "Err 3\r\n"
// The frame with other line ends, as a device that ends its lines in CR or LF alone sends it.
std::string WithLineEnd(const std::string &frame, const std::string &lineEnd);
