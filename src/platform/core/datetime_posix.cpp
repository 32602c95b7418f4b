// Date and time on POSIX systems: the C library's reentrant calls and the C locale of its own.
#include "platform/core/system_internal.h"

#include <clocale>

#include <langinfo.h>
#include <locale.h>

namespace engine {

bool LocalTime(std::time_t seconds, std::tm *local) { return localtime_r(&seconds, local) != nullptr; }

bool UtcTime(std::time_t seconds, std::tm *utc) { return gmtime_r(&seconds, utc) != nullptr; }

std::size_t StrftimeInCLocale(char *buffer, std::size_t size, const char *format, const std::tm &time) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strftime_l(buffer, size, format, &time, c);
}

std::string TimeCodeset() {
    const char *name = std::setlocale(LC_TIME, nullptr);
    const locale_t time = newlocale(LC_CTYPE_MASK, name ? name : "C", static_cast<locale_t>(nullptr));
    if (!time)
        return "";
    const std::string codeset = nl_langinfo_l(CODESET, time);
    freelocale(time);
    return codeset;
}

} // namespace engine
