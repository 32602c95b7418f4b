// Date and time on Windows, through the C run-time of the system.
#include "platform/core/system_internal.h"

#include <clocale>
#include <cstring>

namespace engine {

bool LocalTime(std::time_t seconds, std::tm *local) { return localtime_s(local, &seconds) == 0; }

bool UtcTime(std::time_t seconds, std::tm *utc) { return gmtime_s(utc, &seconds) == 0; }

// The system's C run-time (msvcrt.dll) has no strftime for a locale of its own, so the time's part
// of the locale is the C locale's for the call. Only the event loop's thread formats dates.
std::size_t StrftimeInCLocale(char *buffer, std::size_t size, const char *format, const std::tm &time) {
    const char *current = std::setlocale(LC_TIME, nullptr);
    const std::string before = current ? current : "C";
    std::setlocale(LC_TIME, "C");
    const std::size_t length = std::strftime(buffer, size, format, &time);
    std::setlocale(LC_TIME, before.c_str());
    return length;
}

// Windows names a locale with its code page after a dot ("German_Germany.1252"); 65001 is UTF-8
// and 28591 Latin-1. Any other code page is told by its number, which no caller takes for either.
std::string TimeCodeset() {
    const char *name = std::setlocale(LC_TIME, nullptr);
    const char *dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot || dot[1] == '\0')
        return "";
    const std::string page = dot + 1;
    if (page == "65001" || page == "utf8" || page == "UTF-8")
        return "UTF-8";
    if (page == "28591")
        return "ISO-8859-1";
    return "CP" + page;
}

} // namespace engine
