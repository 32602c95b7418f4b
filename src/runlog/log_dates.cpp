#include "runlog/log_dates.h"

#include "platform/core/engine_core.h"
#include "runlog/locale_dates.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <vector>

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned shifted = month > 2 ? month - 3 : month + 9;
    const unsigned dayOfYear = (153 * shifted + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

void CivilFromDays(long long days, int *year, unsigned *month, unsigned *day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = static_cast<int>(static_cast<long long>(yearOfEra) + era * 400 + (*month <= 2));
}

// "2026-11-10T08:00:00.500Z", as every output of a reading writes the time.
bool ParseUtcTime(const char *text, std::size_t length, double *time) {
    if (length != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != '.' || text[23] != 'Z')
        return false;
    int year, month, day, hour, minute, second, milliseconds;
    if (!Digits(text, 4, &year) || !Digits(text + 5, 2, &month) || !Digits(text + 8, 2, &day) ||
        !Digits(text + 11, 2, &hour) || !Digits(text + 14, 2, &minute) || !Digits(text + 17, 2, &second) ||
        !Digits(text + 20, 3, &milliseconds) || !ValidTime(month, day, hour, minute, second))
        return false;
    const long long seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                              hour * 3600 + minute * 60 + second;
    *time = static_cast<double>(seconds * 1000 + milliseconds) / 1000.0;
    return true;
}

namespace {

// A name in UTF-8 as Latin-1 writes it, when it can ("Mär" is "M\xE4r"); "" when it cannot.
std::string Utf8AsLatin1(const std::string &text) {
    std::string latin1;
    return Utf8ToLatin1(text, &latin1) ? latin1 : "";
}

} // namespace

// How one locale writes %c, learnt from what strftime makes of a date whose fields all differ
// (Saturday 2001-02-03 16:05:06), and the names the locale gives days, months and the afternoon.
class DateShape {
  public:
    enum Kind {
        SPACE,
        LITERAL,
        YEAR4,
        YEAR2,
        MONTH,
        DAY,
        HOUR24,
        HOUR12,
        MINUTE,
        SECOND,
        DAY_NAME,
        MONTH_NAME,
        AM_PM,
        ZONE
    };

    static DateShape OfCLocale() {
        DateShape shape;
        shape.elements_ = {{DAY_NAME, 0}, {SPACE, 0},  {MONTH_NAME, 0}, {SPACE, 0},  {DAY, 0},
                           {SPACE, 0},    {HOUR24, 0}, {LITERAL, ':'},  {MINUTE, 0}, {LITERAL, ':'},
                           {SECOND, 0},   {SPACE, 0},  {YEAR4, 0}};
        static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int at = 0; at < 7; ++at)
            shape.addName(DAY_NAME, kDays[at], at, true);
        for (int at = 0; at < 12; ++at)
            shape.addName(MONTH_NAME, kMonths[at], at + 1, true);
        shape.sortNames();
        return shape;
    }

    // The running locale's, learnt from what strftime writes of the probe dates (it may run on a
    // loading thread: no locale switch). Its names are in the locale's own encoding.
    static DateShape OfRunningLocale(const std::vector<std::string> &zoneNames) {
        LocaleDates texts;
        texts.dateTime = Format("%c", Date(2001, 2, 3, 16));
        for (int day = 0; day < 7; ++day) {
            const std::tm date = Date(2001, 1, 7 + day, 16); // 2001-01-07 was a Sunday
            texts.shortDays[day] = Format("%a", date);
            texts.days[day] = Format("%A", date);
        }
        for (int month = 1; month <= 12; ++month) {
            const std::tm date = Date(2001, month, 3 + month % 7, 16);
            texts.shortMonths[month - 1] = Format("%b", date);
            texts.months[month - 1] = Format("%B", date);
        }
        texts.amPm[0] = Format("%p", Date(2001, 2, 3, 4));
        texts.amPm[1] = Format("%p", Date(2001, 2, 3, 16));
        const std::tm sample = Date(2001, 2, 3, 16);
        return Learnt(texts, false, {Format("%Z", sample), Format("%z", sample)}, zoneNames);
    }

    // A locale of the table, whose probe dates were written in Latin-1 in the zone kLocaleDatesZone.
    static DateShape OfTableEntry(std::size_t entry, const std::vector<std::string> &zoneNames) {
        return Learnt(LocaleDatesAt(entry), true, {kLocaleDatesZone, "+0000"}, zoneNames);
    }

    // The zone's names in winter and in summer, as a date of this machine names them.
    static std::vector<std::string> ZoneNames() {
        return {Format("%Z", Date(2001, 1, 3, 12)), Format("%Z", Date(2001, 7, 3, 12))};
    }

    bool empty() const { return elements_.empty(); }
    bool twelveHour() const { return has(HOUR12); }
    bool dayBeforeMonth() const {
        const auto day =
            std::find_if(elements_.begin(), elements_.end(), [](const Element &e) { return e.kind == DAY; });
        const auto month = std::find_if(elements_.begin(), elements_.end(),
                                        [](const Element &e) { return e.kind == MONTH || e.kind == MONTH_NAME; });
        return day < month;
    }
    bool sameAs(const DateShape &other) const { return elements_ == other.elements_ && names_ == other.names_; }

    bool parse(const char *text, std::size_t length, LocalDate *date) const {
        std::size_t at = 0;
        bool pm = false, twelveHour = false;
        *date = LocalDate{};
        for (const Element &element : elements_) {
            if (element.kind == SPACE) {
                while (at < length && IsSpace(text[at]))
                    ++at;
                continue;
            }
            if (element.kind == LITERAL) {
                if (at >= length || text[at] != static_cast<char>(element.value))
                    return false;
                ++at;
                continue;
            }
            if (element.kind == DAY_NAME || element.kind == MONTH_NAME || element.kind == AM_PM) {
                const Name *name = matchName(element.kind, text + at, length - at);
                if (!name)
                    return false;
                at += name->text.size();
                if (element.kind == MONTH_NAME)
                    date->month = name->value;
                if (element.kind == AM_PM)
                    pm = name->value == 12;
                continue;
            }
            if (element.kind == ZONE) {
                const std::size_t start = at;
                while (at < length && !IsSpace(text[at]))
                    ++at;
                const std::string zone(text + start, at - start);
                if (!LooksLikeZone(zone))
                    return false;
                date->isDst = zoneDst(zone);
                continue;
            }
            while (at < length && IsSpace(text[at]) && element.kind == DAY)
                ++at;
            const std::size_t fieldAt = at;
            int value = 0, digits = 0;
            const int most = element.kind == YEAR4 ? 4 : 2;
            for (; at < length && digits < most && IsDigit(text[at]); ++at, ++digits)
                value = value * 10 + (text[at] - '0');
            if (digits == 0 || (element.kind == YEAR4 && digits != 4))
                return false;
            switch (element.kind) {
            case YEAR4:
                date->year = value;
                break;
            case YEAR2:
                date->year = value < 69 ? 2000 + value : 1900 + value;
                break;
            case MONTH:
                date->month = value;
                break;
            case DAY:
                date->day = value;
                break;
            case HOUR24:
                date->hour = value;
                break;
            case HOUR12:
                if (value < 1 || value > 12)
                    return false;
                date->hour = value % 12;
                twelveHour = true;
                break;
            case MINUTE:
                date->minute = value;
                date->minuteAt = digits == 2 ? fieldAt : std::string::npos;
                break;
            default:
                date->second = value;
                date->secondAt = digits == 2 ? fieldAt : std::string::npos;
                break;
            }
        }
        while (at < length && IsSpace(text[at]))
            ++at;
        if (twelveHour && pm)
            date->hour += 12;
        return at == length && date->year > 0 &&
               ValidTime(date->month, date->day, date->hour, date->minute, date->second);
    }

  private:
    struct Element {
        Kind kind;
        int value; // the byte of a literal
        bool operator==(const Element &other) const { return kind == other.kind && value == other.value; }
    };
    struct Name {
        Kind kind;
        std::string text;
        int value; // the month, the day of the week from Sunday at 0, or 12 for the afternoon
        bool operator==(const Name &other) const {
            return kind == other.kind && text == other.text && value == other.value;
        }
    };

    bool has(Kind kind) const {
        return std::any_of(elements_.begin(), elements_.end(), [kind](const Element &e) { return e.kind == kind; });
    }

    static std::tm Date(int year, int month, int day, int hour) {
        std::tm date{};
        date.tm_year = year - 1900;
        date.tm_mon = month - 1;
        date.tm_mday = day;
        date.tm_hour = hour;
        date.tm_min = 5;
        date.tm_sec = 6;
        date.tm_isdst = -1;
        std::tm copy = date;
        long long utc = 0;
        LocalFieldsToUtc(&copy, &utc); // the day of the week and the zone
        return copy;
    }

    static std::string Format(const char *format, const std::tm &date) { return FormatLocalFields(format, date); }

    // The shape of one locale's probe texts: its names, each in its own encoding and in the other
    // one a log may hold (Latin-1, UTF-8 in older files), then its %c taken apart. probeZones are
    // what %Z and %z wrote in that %c; zoneNames are this machine's, which the dates read name.
    static DateShape Learnt(const LocaleDates &texts, bool latin1, const std::vector<std::string> &probeZones,
                            const std::vector<std::string> &zoneNames) {
        DateShape shape;
        for (int month = 0; month < 12; ++month) {
            shape.addName(MONTH_NAME, texts.shortMonths[month], month + 1, latin1);
            shape.addName(MONTH_NAME, texts.months[month], month + 1, latin1);
        }
        for (int day = 0; day < 7; ++day) {
            shape.addName(DAY_NAME, texts.shortDays[day], day, latin1);
            shape.addName(DAY_NAME, texts.days[day], day, latin1);
        }
        shape.addName(AM_PM, texts.amPm[0], 0, latin1);
        shape.addName(AM_PM, texts.amPm[1], 12, latin1);
        shape.zoneNames_ = zoneNames;
        shape.sortNames();
        shape.learn(texts.dateTime, probeZones);
        return shape;
    }

    void addName(Kind kind, const std::string &text, int value, bool latin1) {
        if (text.empty())
            return;
        names_.push_back({kind, text, value});
        const std::string other = latin1 ? Latin1ToUtf8(text) : Utf8AsLatin1(text);
        if (!other.empty() && other != text)
            names_.push_back({kind, other, value});
    }

    // The longest name first: "Juni" before "Jun".
    void sortNames() {
        std::stable_sort(names_.begin(), names_.end(),
                         [](const Name &a, const Name &b) { return a.text.size() > b.text.size(); });
    }

    // The longest name of that kind the text begins with; of that value alone unless it is -1.
    const Name *matchName(Kind kind, const char *text, std::size_t length, int value = -1) const {
        for (const Name &name : names_)
            if (name.kind == kind && (value < 0 || name.value == value) && name.text.size() <= length &&
                std::memcmp(name.text.data(), text, name.text.size()) == 0)
                return &name;
        return nullptr;
    }

    // A zone's name as %Z writes it ("CET", "CEST", "-03") or an offset as %z does ("+0100"): not
    // "PM", which a 12-hour locale writes where a 24-hour one writes its zone.
    bool LooksLikeZone(const std::string &zone) const {
        if (std::find(zoneNames_.begin(), zoneNames_.end(), zone) != zoneNames_.end())
            return true;
        if (zone.size() >= 2 && (zone[0] == '+' || zone[0] == '-'))
            return std::all_of(zone.begin() + 1, zone.end(), IsDigit);
        const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        return zone.size() >= 3 && std::all_of(zone.begin(), zone.end(), letter);
    }

    int zoneDst(const std::string &zone) const {
        if (zoneNames_.size() == 2 && zoneNames_[0] != zoneNames_[1]) {
            if (zone == zoneNames_[0])
                return 0;
            if (zone == zoneNames_[1])
                return 1;
        }
        return -1;
    }

    // Saturday 2001-02-03 16:05:06 as the locale writes it, taken apart: every number of it is
    // another field, every name is one of the locale's.
    void learn(const std::string &sample, const std::vector<std::string> &probeZones) {
        for (std::size_t at = 0; at < sample.size();) {
            const char c = sample[at];
            if (IsSpace(c)) {
                while (at < sample.size() && IsSpace(sample[at]))
                    ++at;
                elements_.push_back({SPACE, 0});
                continue;
            }
            if (IsDigit(c)) {
                std::size_t end = at;
                int value = 0;
                for (; end < sample.size() && IsDigit(sample[end]); ++end)
                    value = value * 10 + (sample[end] - '0');
                const std::size_t digits = end - at;
                Kind kind = LITERAL;
                if (value == 2001 && digits == 4)
                    kind = YEAR4;
                else if (value == 1)
                    kind = YEAR2;
                else if (value == 2)
                    kind = MONTH;
                else if (value == 3)
                    kind = DAY;
                else if (value == 16)
                    kind = HOUR24;
                else if (value == 4)
                    kind = HOUR12;
                else if (value == 5)
                    kind = MINUTE;
                else if (value == 6)
                    kind = SECOND;
                if (kind == LITERAL) { // digits of no field: kept as they are
                    for (; at < end; ++at)
                        elements_.push_back({LITERAL, static_cast<unsigned char>(sample[at])});
                    continue;
                }
                elements_.push_back({kind, 0});
                at = end;
                continue;
            }
            // The probe's own names alone: Albanian calls both Saturday and September "Sht".
            const Name *name = matchName(MONTH_NAME, sample.data() + at, sample.size() - at, 2);
            if (!name)
                name = matchName(DAY_NAME, sample.data() + at, sample.size() - at, 6);
            if (!name)
                name = matchName(AM_PM, sample.data() + at, sample.size() - at, 12);
            if (name) {
                elements_.push_back({name->kind, 0});
                at += name->text.size();
                continue;
            }
            const std::string rest = sample.substr(at);
            bool zone = false;
            for (const std::string &zoneName : probeZones)
                if (!zoneName.empty() && rest.compare(0, zoneName.size(), zoneName) == 0) {
                    elements_.push_back({ZONE, 0});
                    at += zoneName.size();
                    zone = true;
                    break;
                }
            if (!zone)
                elements_.push_back({LITERAL, static_cast<unsigned char>(sample[at++])});
        }
    }

    std::vector<Element> elements_;
    std::vector<Name> names_;
    std::vector<std::string> zoneNames_;
};

bool LocalClock::toUtc(const LocalDate &date, double notBefore, double *time) {
    const long long wall =
        DaysFromCivil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day)) * 86400 +
        date.hour * 3600 + date.minute * 60 + date.second;
    const long long hour = wall - ((wall % 3600) + 3600) % 3600;
    if (!known_ || hour != hour_)
        learnHour(date, hour);
    if (!valid_)
        return false;
    long long utc = wall - offsets_[0];
    if (ambiguous_) {
        const long long summer = wall - offsets_[1];
        if (date.isDst == 1 || (date.isDst == -1 && !(static_cast<double>(summer) < notBefore)))
            utc = summer;
    }
    *time = static_cast<double>(utc);
    return true;
}

bool LocalClock::Offset(std::tm date, int isDst, long long wall, long long *offset) {
    date.tm_isdst = isDst;
    long long utc = 0;
    if (!LocalFieldsToUtc(&date, &utc))
        return false;
    std::tm back{};
    if (!UtcToLocalFields(utc, &back))
        return false;
    if (isDst >= 0 && (back.tm_isdst > 0) != (isDst > 0))
        return false;
    *offset = wall - utc;
    return true;
}

void LocalClock::learnHour(const LocalDate &date, long long hour) {
    known_ = true;
    hour_ = hour;
    std::tm start{};
    start.tm_year = date.year - 1900;
    start.tm_mon = date.month - 1;
    start.tm_mday = date.day;
    start.tm_hour = date.hour;
    long long winter = 0, summer = 0;
    const bool hasWinter = Offset(start, 0, hour, &winter);
    const bool hasSummer = Offset(start, 1, hour, &summer);
    ambiguous_ = hasWinter && hasSummer && winter != summer;
    valid_ = ambiguous_ || Offset(start, -1, hour, &offsets_[0]);
    if (ambiguous_) {
        offsets_[0] = winter;
        offsets_[1] = summer;
    }
}

struct DateShapes {
    DateShape c = DateShape::OfCLocale();
    DateShape local; // empty when the running locale writes dates as the C locale does
    std::vector<std::string> zoneNames;
    std::vector<std::size_t> tableOrder; // the table's entries, in the order they are tried
};

// The table's locales learnt so far, in the order they are tried: a locale is learnt only when
// none before it reads a date.
struct LearntLocales {
    std::vector<std::size_t> entries;
    std::vector<DateShape> shapes;
    bool noteChecked = false;
    std::string note;
};

namespace {

std::string LocaleName(std::size_t entry) { return LocaleDatesAt(entry).locales.front(); }

bool SameFields(const LocalDate &a, const LocalDate &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

// What tells the date as read from the one another locale reads in the same text.
std::string Difference(const DateShape &taken, const LocalDate &read, const LocalDate &other,
                       const std::string &otherLocale) {
    if (read.day != read.month && read.day == other.month && read.month == other.day)
        return taken.dayBeforeMonth() ? "day before month" : "month before day";
    if (read.hour != other.hour && read.minute == other.minute)
        return taken.twelveHour() ? "hours of a 12-hour clock" : "hours of a 24-hour clock";
    return "not as " + otherLocale + " does";
}

} // namespace

ClassicDates::ClassicDates() {
    static const auto cAlone = std::make_shared<const DateShapes>();
    shapes_ = cAlone;
    learnt_ = std::make_unique<LearntLocales>();
}

ClassicDates::ClassicDates(std::shared_ptr<const DateShapes> shapes)
    : shapes_(std::move(shapes)), learnt_(std::make_unique<LearntLocales>()) {}

ClassicDates::ClassicDates(const ClassicDates &other)
    : shapes_(other.shapes_), learnt_(std::make_unique<LearntLocales>(*other.learnt_)), clock_(other.clock_),
      lastShape_(other.lastShape_), lastDate_(other.lastDate_), lastDateTime_(other.lastDateTime_),
      lastDateRead_(other.lastDateRead_), lastMinuteAt_(other.lastMinuteAt_), lastSecondAt_(other.lastSecondAt_) {}

ClassicDates &ClassicDates::operator=(const ClassicDates &other) {
    if (this != &other)
        *this = ClassicDates(other);
    return *this;
}

ClassicDates::ClassicDates(ClassicDates &&) noexcept = default;
ClassicDates &ClassicDates::operator=(ClassicDates &&) noexcept = default;
ClassicDates::~ClassicDates() = default;

ClassicDates ClassicDates::OfRunningLocale() {
    auto shapes = std::make_shared<DateShapes>();
    shapes->zoneNames = DateShape::ZoneNames();
    shapes->local = DateShape::OfRunningLocale(shapes->zoneNames);
    if (shapes->local.sameAs(shapes->c))
        shapes->local = DateShape();
    const char *running = std::setlocale(LC_TIME, nullptr);
    shapes->tableOrder = LocaleDatesOrder(running ? running : "C");
    return ClassicDates(std::move(shapes));
}

ClassicDates ClassicDates::fresh() const {
    ClassicDates dates(shapes_);
    *dates.learnt_ = *learnt_;
    dates.lastShape_ = lastShape_;
    return dates;
}

const std::string &ClassicDates::note() const { return learnt_->note; }

std::size_t ClassicDates::learntLocales() const { return learnt_->shapes.size(); }

// Where the last date read differs from this one only in its minutes and seconds, and is earlier,
// the time moves on by as much (a zone changes its offset on the hour, and a clock that goes back
// from 02:59:59 summer time to 02:00:00 winter time is read in full): most dates of a log are
// read so.
bool ClassicDates::readLaterMinute(const char *text, std::size_t length, double *time) {
    if (!lastDateRead_ || lastDate_.size() != length || lastMinuteAt_ == std::string::npos ||
        lastSecondAt_ == std::string::npos)
        return false;
    const std::size_t firstField = std::min(lastMinuteAt_, lastSecondAt_);
    const std::size_t lastField = std::max(lastMinuteAt_, lastSecondAt_);
    if (lastField < firstField + 2 || lastField + 2 > length) // no shape reads such fields
        return false;
    const char *last = lastDate_.data();
    if (std::memcmp(text, last, firstField) != 0 ||
        std::memcmp(text + firstField + 2, last + firstField + 2, lastField - firstField - 2) != 0 ||
        std::memcmp(text + lastField + 2, last + lastField + 2, length - lastField - 2) != 0)
        return false;
    int minute, second, oldMinute, oldSecond;
    if (!Digits(text + lastMinuteAt_, 2, &minute) || !Digits(text + lastSecondAt_, 2, &second) ||
        !Digits(lastDate_.data() + lastMinuteAt_, 2, &oldMinute) ||
        !Digits(lastDate_.data() + lastSecondAt_, 2, &oldSecond) || minute > 59 || second > 60)
        return false;
    const int later = (minute - oldMinute) * 60 + (second - oldSecond);
    if (later <= 0)
        return false;
    *time = lastDateTime_ + later;
    std::memcpy(&lastDate_[lastMinuteAt_], text + lastMinuteAt_, 2); // the rest of the text is the same
    std::memcpy(&lastDate_[lastSecondAt_], text + lastSecondAt_, 2);
    lastDateTime_ = *time;
    return true;
}

// The C locale's shape, the running locale's, then the table's learnt so far.
const DateShape &ClassicDates::shape(std::size_t at) const {
    if (at == 0)
        return shapes_->c;
    if (at == 1)
        return shapes_->local;
    return learnt_->shapes[at - 2];
}

bool ClassicDates::readAs(std::size_t at, const char *text, std::size_t length, double notBefore, double *time) {
    LocalDate date;
    if (shape(at).empty() || !shape(at).parse(text, length, &date) || !clock_.toUtc(date, notBefore, time))
        return false;
    lastShape_ = static_cast<int>(at);
    lastDate_.assign(text, length);
    lastDateTime_ = *time;
    lastDateRead_ = true;
    lastMinuteAt_ = date.minuteAt;
    lastSecondAt_ = date.secondAt;
    if (at >= 2 && !learnt_->noteChecked)
        checkOtherLocales(at, text, length, date);
    return true;
}

// The next locale of the table; false when all are learnt.
bool ClassicDates::learnNext() {
    LearntLocales &learnt = *learnt_;
    if (learnt.shapes.size() == shapes_->tableOrder.size())
        return false;
    const std::size_t entry = shapes_->tableOrder[learnt.shapes.size()];
    learnt.entries.push_back(entry);
    learnt.shapes.push_back(DateShape::OfTableEntry(entry, shapes_->zoneNames));
    return true;
}

// The first date that a locale of the table read: when another locale of the table reads the same
// text as another date, the note says which of the two was taken.
void ClassicDates::checkOtherLocales(std::size_t at, const char *text, std::size_t length, const LocalDate &date) {
    learnt_->noteChecked = true;
    while (learnNext()) // all of them: which reads the text otherwise cannot be told from fewer
        continue;
    const LearntLocales &learnt = *learnt_;
    for (std::size_t other = 2; other < 2 + learnt.shapes.size(); ++other) {
        LocalDate otherDate;
        if (other == at || !shape(other).parse(text, length, &otherDate) || SameFields(date, otherDate))
            continue;
        learnt_->note = "dates read as " + LocaleName(learnt.entries[at - 2]) + " writes them (" +
                        Difference(shape(at), date, otherDate, LocaleName(learnt.entries[other - 2])) + ")";
        return;
    }
}

bool ClassicDates::read(const char *text, std::size_t length, double notBefore, double *time) {
    if (lastDateRead_ && lastDate_.size() == length && std::memcmp(lastDate_.data(), text, length) == 0) {
        *time = lastDateTime_;
        return true;
    }
    if (readLaterMinute(text, length, time))
        return true;
    // The shape that read the last date first: a log is written by one locale.
    if (lastShape_ >= 0 && readAs(static_cast<std::size_t>(lastShape_), text, length, notBefore, time))
        return true;
    for (std::size_t at = 0; at < 2 + learnt_->shapes.size(); ++at)
        if (static_cast<int>(at) != lastShape_ && readAs(at, text, length, notBefore, time))
            return true;
    while (learnNext())
        if (readAs(1 + learnt_->shapes.size(), text, length, notBefore, time))
            return true;
    return false;
}
