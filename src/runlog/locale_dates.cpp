#include "runlog/locale_dates.h"

#include "runlog/locale_table.h"

#include <algorithm>

namespace {

const char *Text(std::size_t entry, std::size_t field) { return kLocaleTexts + kLocaleEntries[entry][field]; }

// "de_DE.UTF-8@euro" -> "de_DE@euro": the codeset says how the machine stores text, not how it
// writes a date.
std::string WithoutCodeset(const std::string &name) {
    const std::size_t modifier = name.find('@');
    const std::size_t codeset = name.find('.');
    if (codeset == std::string::npos || codeset > modifier)
        return name;
    return name.substr(0, codeset) + (modifier == std::string::npos ? "" : name.substr(modifier));
}

std::string Language(const std::string &name) { return name.substr(0, name.find_first_of("_.@")); }

std::vector<std::string> LocaleNames(std::size_t entry) {
    std::vector<std::string> names;
    const std::string all = Text(entry, LOCALE_TABLE_NAMES);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find(' ', at), all.size());
        names.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

int EntryNamed(const std::string &name) {
    for (std::size_t entry = 0; entry < kLocaleEntryCount; ++entry) {
        const std::vector<std::string> names = LocaleNames(entry);
        if (std::find(names.begin(), names.end(), name) != names.end())
            return static_cast<int>(entry);
    }
    return -1;
}

bool OfLanguage(std::size_t entry, const std::string &language) {
    for (const std::string &name : LocaleNames(entry))
        if (Language(name) == language)
            return true;
    return false;
}

} // namespace

std::size_t LocaleDatesCount() { return kLocaleEntryCount; }

LocaleDates LocaleDatesAt(std::size_t index) {
    LocaleDates dates;
    dates.locales = LocaleNames(index);
    dates.dateTime = Text(index, LOCALE_TABLE_DATE_TIME);
    for (std::size_t day = 0; day < 7; ++day) {
        dates.shortDays[day] = Text(index, LOCALE_TABLE_SHORT_DAYS + day);
        dates.days[day] = Text(index, LOCALE_TABLE_DAYS + day);
    }
    for (std::size_t month = 0; month < 12; ++month) {
        dates.shortMonths[month] = Text(index, LOCALE_TABLE_SHORT_MONTHS + month);
        dates.months[month] = Text(index, LOCALE_TABLE_MONTHS + month);
    }
    dates.amPm[0] = Text(index, LOCALE_TABLE_AM_PM);
    dates.amPm[1] = Text(index, LOCALE_TABLE_AM_PM + 1);
    return dates;
}

int FindLocaleDates(const std::string &localeName) {
    const std::string name = WithoutCodeset(localeName);
    const int entry = EntryNamed(name);
    const std::size_t modifier = name.find('@');
    if (entry >= 0 || modifier == std::string::npos)
        return entry;
    return EntryNamed(name.substr(0, modifier));
}

std::vector<std::size_t> LocaleDatesOrder(const std::string &runningLocale) {
    std::vector<std::size_t> order;
    const int own = FindLocaleDates(runningLocale);
    if (own >= 0)
        order.push_back(static_cast<std::size_t>(own));
    const std::string language = Language(runningLocale);
    for (const bool sameLanguage : {true, false})
        for (std::size_t entry = 0; entry < kLocaleEntryCount; ++entry)
            if (static_cast<int>(entry) != own && OfLanguage(entry, language) == sameLanguage)
                order.push_back(entry);
    return order;
}
