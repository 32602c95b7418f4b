// The table behind locale_dates.h, made at build time by tools/locale_table/make_locale_table.py:
// every text once in kLocaleTexts (Latin-1, each ended by a NUL byte), and for each entry the
// offsets of its texts there, in the order of LocaleTableField.
#pragma once

#include <cstddef>
#include <cstdint>

enum LocaleTableField {
    LOCALE_TABLE_NAMES,      // the entry's locale names, separated by blanks
    LOCALE_TABLE_DATE_TIME,  // %c of the probe date
    LOCALE_TABLE_SHORT_DAYS, // %a, then %A, of the seven days from Sunday
    LOCALE_TABLE_DAYS = LOCALE_TABLE_SHORT_DAYS + 7,
    LOCALE_TABLE_SHORT_MONTHS = LOCALE_TABLE_DAYS + 7, // %b, then %B, of the twelve months
    LOCALE_TABLE_MONTHS = LOCALE_TABLE_SHORT_MONTHS + 12,
    LOCALE_TABLE_AM_PM = LOCALE_TABLE_MONTHS + 12,
    LOCALE_TABLE_FIELDS = LOCALE_TABLE_AM_PM + 2
};
constexpr std::size_t kLocaleEntryFields = LOCALE_TABLE_FIELDS;

extern const char kLocaleDatesZone[];
extern const std::size_t kLocaleEntryCount;
extern const char kLocaleTexts[];
extern const std::uint16_t kLocaleEntries[][kLocaleEntryFields];
