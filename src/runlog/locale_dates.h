// How the locales that labs run write a date, for a classic log written on another machine: its
// date is the writer's %c in Latin-1, and the reading machine has seldom more than its own locale.
// The table is made at build time from glibc's locale data (Debian's locales-all) and holds what
// strftime writes of the reader's probe dates: %c of Saturday 2001-02-03 16:05:06 in the zone
// kLocaleDatesZone, %a %A of each day of the week (2001-01-07 to 13), %b %B of each month (on the
// 3rd to 9th, at 16:05:06), %p of 04:05:06 and of 16:05:06. A locale is in it when Latin-1 can
// hold its %c; a name that Latin-1 cannot hold is empty, as the writer writes such a date in the
// C locale's shape. Locales whose texts are all alike share one entry. The C locale is not in it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One entry: its locales ("de_DE", "ca_ES@valencia": language, territory and modifier, no
// codeset) and their texts in Latin-1.
struct LocaleDates {
    std::vector<std::string> locales;
    std::string dateTime;
    std::string shortDays[7], days[7];       // from Sunday
    std::string shortMonths[12], months[12]; // from January
    std::string amPm[2];                     // empty where the locale has none
};

// The zone's name that %Z wrote in the table's %c texts.
extern const char kLocaleDatesZone[];

std::size_t LocaleDatesCount();
LocaleDates LocaleDatesAt(std::size_t index);

// The entry of a locale name as setlocale or LANG give it ("de_DE", "de_DE.UTF-8", "de_DE@euro",
// "de_DE.utf8@euro"): its own, else, for a name with a modifier, the one without it. -1 if none
// (the C locale, a language alone, a locale outside Latin-1).
int FindLocaleDates(const std::string &localeName);

// The entries in the order a reader tries them under the running locale: its own entry, then the
// others of its language, then the rest, each group in the table's order.
std::vector<std::size_t> LocaleDatesOrder(const std::string &runningLocale);
