#include "cli/text.h"

#include <cstring>

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

bool Ends_With(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool Ends_With_Any_Case(const std::string &text, const std::string &end) {
    if (text.size() < end.size())
        return false;
    const size_t from = text.size() - end.size();
    for (size_t i = 0; i < end.size(); ++i)
        if (Lower(text[from + i]) != Lower(end[i]))
            return false;
    return true;
}

bool Has_Shape(const std::string &text, const char *shape) {
    if (text.size() != std::strlen(shape))
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? !Is_Digit(text[i]) : text[i] != shape[i])
            return false;
    return true;
}
