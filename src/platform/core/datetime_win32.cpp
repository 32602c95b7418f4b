// Date and time on Windows, through the C run-time of the system.
#include "platform/core/system_internal.h"

#include <clocale>
#include <cstring>

namespace engine {

bool LocalTime(std::time_t seconds, std::tm *local) { return localtime_s(local, &seconds) == 0; }

namespace {

// Days since 1970-01-01 of a date in the Gregorian calendar, and back (H. Hinnant's algorithms).
long long DaysFromCivil(long long year, long long month, long long day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(long long days, long long *year, int *month, int *day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153; // months from March
    *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

} // namespace

// gmtime_s takes no time before 1970, which a time given from outside may be: the calendar's own
// arithmetic takes any.
bool UtcTime(std::time_t seconds, std::tm *utc) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    *utc = std::tm{};
    utc->tm_year = static_cast<int>(year - 1900);
    utc->tm_mon = month - 1;
    utc->tm_mday = day;
    utc->tm_hour = static_cast<int>(rest / 3600);
    utc->tm_min = static_cast<int>(rest / 60 % 60);
    utc->tm_sec = static_cast<int>(rest % 60);
    utc->tm_wday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    utc->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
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
