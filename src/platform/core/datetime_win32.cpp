// Date and time on Windows, through the C run-time of the system.
#include "platform/core/system_internal.h"

#include <clocale>
#include <cstring>

namespace engine {

bool LocalTime(std::time_t seconds, std::tm *local) { return localtime_s(local, &seconds) == 0; }

// Worked out from the count of days, as gmtime does on POSIX: the C run-time's gmtime_s refuses any
// time before 1970, and a clock set back that far must still be written as a date.
bool UtcTime(std::time_t seconds, std::tm *utc) {
    const long long perDay = 86400;
    long long days = seconds / perDay;
    long long inDay = seconds % perDay;
    if (inDay < 0) {
        inDay += perDay;
        --days;
    }
    *utc = std::tm{};
    utc->tm_hour = static_cast<int>(inDay / 3600);
    utc->tm_min = static_cast<int>(inDay / 60 % 60);
    utc->tm_sec = static_cast<int>(inDay % 60);
    utc->tm_wday = static_cast<int>(((days % 7) + 11) % 7); // 1 January 1970 was a Thursday
    // The civil date of a day count, in eras of 400 years that begin on 1 March (after a leap day).
    const long long shifted = days + 719468;
    const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const long long dayOfEra = shifted - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    const long long month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2);
    utc->tm_mday = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    utc->tm_mon = static_cast<int>(month - 1);
    utc->tm_year = static_cast<int>(year - 1900);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int daysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    utc->tm_yday = daysBefore[utc->tm_mon] + utc->tm_mday - 1 + (leap && month > 2);
    return true;
}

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
