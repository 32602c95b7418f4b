// The table of the locales' dates: its texts are what strftime writes under each locale on this
// machine (in UTC, as the table was made), in Latin-1; locales whose dates Latin-1 cannot hold are
// not in it; a locale is found under any form of its name, and a reader tries the running locale,
// then its language, then the rest.
#include "runlog/locale_dates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

namespace {

// UTF-8 to Latin-1; empty when Latin-1 cannot hold the text.
std::string Latin1(const std::string &utf8) {
    std::string latin1;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x80) {
            latin1 += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && at + 1 < utf8.size()) {
            latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++at]) & 0x3F));
        } else {
            return "";
        }
    }
    return latin1;
}

std::string Written(const char *format, int month, int day, int hour) {
    std::tm date{};
    date.tm_year = 2001 - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = 5;
    date.tm_sec = 6;
    date.tm_isdst = -1;
    std::mktime(&date);
    char text[256];
    return Latin1(std::string(text, std::strftime(text, sizeof text, format, &date)));
}

// The probe texts as strftime writes them under LC_TIME now.
LocaleDates WrittenNow() {
    LocaleDates dates;
    dates.dateTime = Written("%c", 2, 3, 16);
    for (int day = 0; day < 7; ++day) {
        dates.shortDays[day] = Written("%a", 1, 7 + day, 16);
        dates.days[day] = Written("%A", 1, 7 + day, 16);
    }
    for (int month = 1; month <= 12; ++month) {
        dates.shortMonths[month - 1] = Written("%b", month, 3 + month % 7, 16);
        dates.months[month - 1] = Written("%B", month, 3 + month % 7, 16);
    }
    dates.amPm[0] = Written("%p", 2, 3, 4);
    dates.amPm[1] = Written("%p", 2, 3, 16);
    return dates;
}

std::vector<std::string> Texts(const LocaleDates &dates) {
    std::vector<std::string> texts{dates.dateTime, dates.amPm[0], dates.amPm[1]};
    texts.insert(texts.end(), std::begin(dates.shortDays), std::end(dates.shortDays));
    texts.insert(texts.end(), std::begin(dates.days), std::end(dates.days));
    texts.insert(texts.end(), std::begin(dates.shortMonths), std::end(dates.shortMonths));
    texts.insert(texts.end(), std::begin(dates.months), std::end(dates.months));
    return texts;
}

class UnderLocale {
  public:
    explicit UnderLocale(const std::string &name) : saved_(std::setlocale(LC_TIME, nullptr)) {
        ok_ = std::setlocale(LC_TIME, name.c_str()) != nullptr;
    }
    ~UnderLocale() { std::setlocale(LC_TIME, saved_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

// "ca_ES@valencia" -> "ca_ES.UTF-8@valencia"
std::string WithUtf8(std::string name) { return name.insert(std::min(name.find('@'), name.size()), ".UTF-8"); }

std::vector<std::size_t> AllEntries() {
    std::vector<std::size_t> all(LocaleDatesCount());
    std::iota(all.begin(), all.end(), 0);
    return all;
}

bool HasLanguage(std::size_t entry, const std::string &language) {
    for (const std::string &name : LocaleDatesAt(entry).locales)
        if (name.compare(0, language.size() + 1, language + "_") == 0)
            return true;
    return false;
}

TEST(LocaleDates, TextsAreWhatStrftimeWritesUnderEachLocaleInLatin1) {
    for (const char *name :
         {"de_DE", "de_AT", "de_CH", "fr_FR", "fr_CA", "es_ES", "es_MX", "es_AR", "it_IT", "pt_BR", "pt_PT",
          "nl_NL", "sv_SE", "fi_FI", "da_DK", "nb_NO", "en_US", "en_GB", "pl_PL", "cs_CZ", "hu_HU", "ca_ES@valencia"}) {
        SCOPED_TRACE(name);
        const std::string locale = WithUtf8(name);
        const UnderLocale under(locale);
        ASSERT_TRUE(under.ok()) << "no locale " << locale;
        const int entry = FindLocaleDates(name);
        ASSERT_GE(entry, 0);
        const LocaleDates dates = LocaleDatesAt(static_cast<std::size_t>(entry));
        EXPECT_NE(std::find(dates.locales.begin(), dates.locales.end(), name), dates.locales.end());
        EXPECT_EQ(Texts(dates), Texts(WrittenNow()));
        EXPECT_FALSE(dates.dateTime.empty());
    }
}

TEST(LocaleDates, NamesLatin1CannotHoldAreEmptyAndTheRestKept) {
    // Polish is Latin-2: Wednesday "śr." and October "paź" cannot be Latin-1, and such dates are
    // written in the C locale's shape; the other days and months are Latin-1 and read in Polish.
    const LocaleDates polish = LocaleDatesAt(static_cast<std::size_t>(FindLocaleDates("pl_PL")));
    EXPECT_EQ(polish.dateTime, "sob, 3 lut 2001, 16:05:06");
    EXPECT_EQ(polish.shortDays[3], "");
    EXPECT_EQ(polish.shortMonths[9], "");
    EXPECT_EQ(polish.shortMonths[2], "mar");
    const LocaleDates german = LocaleDatesAt(static_cast<std::size_t>(FindLocaleDates("de_DE")));
    EXPECT_EQ(german.months[2], "M\xE4rz");
    EXPECT_EQ(german.dateTime, std::string("Sa 03 Feb 2001 16:05:06 ") + kLocaleDatesZone);
}

TEST(LocaleDates, LocalesWhoseDatesLatin1CannotHoldAreNotInTheTable) {
    for (const char *name :
         {"ru_RU", "ru_RU.UTF-8", "ja_JP", "zh_CN", "el_GR", "uk_UA", "sr_RS", "C", "POSIX", "C.UTF-8", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FindLocaleDates(name), -1);
    }
}

TEST(LocaleDates, EachLocaleIsInOneEntryAndNoTwoEntriesAreAlike) {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> texts;
    for (std::size_t entry = 0; entry < LocaleDatesCount(); ++entry) {
        const LocaleDates dates = LocaleDatesAt(entry);
        ASSERT_FALSE(dates.locales.empty());
        names.insert(names.end(), dates.locales.begin(), dates.locales.end());
        texts.push_back(Texts(dates));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
    EXPECT_GE(names.size(), 100u);
}

TEST(LocaleDates, ALocaleIsFoundUnderAnyFormOfItsName) {
    const int german = FindLocaleDates("de_DE");
    ASSERT_GE(german, 0);
    for (const char *name :
         {"de_DE.UTF-8", "de_DE.utf8", "de_DE@euro", "de_DE.UTF-8@euro", "de_DE.ISO-8859-1", "de_DE@unknown"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FindLocaleDates(name), german);
    }
    struct Case {
        const char *name;
        const char *listed; // the name the entry found lists, or null for none
    };
    for (const Case &c : {Case{"fr_CA.UTF-8", "fr_CA"}, Case{"ca_ES.UTF-8@valencia", "ca_ES@valencia"},
                          Case{"sr_RS@latin", "sr_RS@latin"}, Case{"en_IE@euro", "en_IE"}, Case{"de", nullptr},
                          Case{"xx_YY", nullptr}, Case{"de_XX", nullptr}}) {
        SCOPED_TRACE(c.name);
        const int entry = FindLocaleDates(c.name);
        if (!c.listed) {
            EXPECT_EQ(entry, -1);
            continue;
        }
        ASSERT_GE(entry, 0);
        const std::vector<std::string> locales = LocaleDatesAt(static_cast<std::size_t>(entry)).locales;
        EXPECT_NE(std::find(locales.begin(), locales.end(), c.listed), locales.end());
    }
}

TEST(LocaleDates, AReaderTriesTheRunningLocaleThenItsLanguageThenTheRest) {
    const std::vector<std::size_t> order = LocaleDatesOrder("de_AT.UTF-8");
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, AllEntries());
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(static_cast<int>(order[0]), FindLocaleDates("de_AT"));
    const auto rest =
        std::find_if(order.begin() + 1, order.end(), [](std::size_t entry) { return !HasLanguage(entry, "de"); });
    EXPECT_GE(rest - order.begin(), 4);
    EXPECT_NE(std::find(order.begin() + 1, rest, static_cast<std::size_t>(FindLocaleDates("de_DE"))), rest);
    EXPECT_TRUE(std::none_of(rest, order.end(), [](std::size_t entry) { return HasLanguage(entry, "de"); }));
    EXPECT_TRUE(std::is_sorted(order.begin() + 1, rest));
    EXPECT_TRUE(std::is_sorted(rest, order.end()));

    // A language alone has no entry of its own: its entries come first, as they do after one.
    std::vector<std::size_t> ofLanguage = LocaleDatesOrder("de");
    ofLanguage.erase(std::find(ofLanguage.begin(), ofLanguage.end(), order[0]));
    EXPECT_EQ(ofLanguage, std::vector<std::size_t>(order.begin() + 1, order.end()));
    for (const char *name : {"C.UTF-8", "POSIX", "ru_RU.UTF-8", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LocaleDatesOrder(name), AllEntries());
    }
}

} // namespace
