// Small text tests that more than one front end makes. Plain C++.
#pragma once

#include <string>

bool Is_Digit(char c);
bool Ends_With(const std::string &text, const std::string &end);
// ".PNG" is taken for ".png": a name's ending as a user types it.
bool Ends_With_Any_Case(const std::string &text, const std::string &end);
// The text has the shape, 'd' for each digit: "dddd-dd-dd".
bool Has_Shape(const std::string &text, const char *shape);
