#include "runlog/log_reader.h"

#include "platform/core/engine_core.h"

#include "platform/core/system_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Record lines of a file none of whose dates has read yet: after this many the file is refused
// without reading the rest.
constexpr std::uint64_t kUnreadableLimit = 100;
constexpr std::size_t kShownDateLength = 40;

const char kClassicHeaderStart[] = "         Date & Time;";
const char kCsvHeader[] = "time,sample,celsius,error,text,event";
const char kJsonStart[] = "{\"time\":\"";

bool StartsWith(const char *text, std::size_t length, const char *start) {
    const std::size_t size = std::strlen(start);
    return length >= size && std::memcmp(text, start, size) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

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

// Digits [from, from+count) as a number; false unless all are digits.
bool Digits(const char *text, std::size_t count, int *value) {
    int number = 0;
    for (std::size_t at = 0; at < count; ++at) {
        if (!IsDigit(text[at]))
            return false;
        number = number * 10 + (text[at] - '0');
    }
    *value = number;
    return true;
}

bool ValidTime(int month, int day, int hour, int minute, int second) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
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

// Export rows, "2026-11-10T08:00:00.500Z,23.5", written by hand: an export of a month writes
// five million of them. The date part is made once a day.
class CsvRowWriter {
  public:
    std::size_t write(double time, float celsius, char *out) {
        long long milliseconds = std::llround(time * 1000.0);
        long long days = milliseconds / 86400000;
        long long ofDay = milliseconds % 86400000;
        if (ofDay < 0) {
            ofDay += 86400000;
            --days;
        }
        if (days != day_ || date_[0] == '\0') {
            int year;
            unsigned month, day;
            CivilFromDays(days, &year, &month, &day);
            std::snprintf(date_, sizeof date_, "%04d-%02u-%02uT", year % 10000, month, day);
            day_ = days;
        }
        char *at = out;
        std::memcpy(at, date_, 11);
        at += 11;
        at = Two(at, ofDay / 3600000);
        *at++ = ':';
        at = Two(at, ofDay / 60000 % 60);
        *at++ = ':';
        at = Two(at, ofDay / 1000 % 60);
        *at++ = '.';
        const long long fraction = ofDay % 1000;
        *at++ = static_cast<char>('0' + fraction / 100);
        *at++ = static_cast<char>('0' + fraction / 10 % 10);
        *at++ = static_cast<char>('0' + fraction % 10);
        *at++ = 'Z';
        *at++ = ',';
        at = Celsius(at, celsius);
        *at++ = '\n';
        return static_cast<std::size_t>(at - out);
    }

  private:
    static char *Two(char *at, long long value) {
        *at++ = static_cast<char>('0' + value / 10);
        *at++ = static_cast<char>('0' + value % 10);
        return at;
    }

    // One decimal, as the logs hold the reading.
    static char *Celsius(char *at, float celsius) {
        long long tenths = std::llround(static_cast<double>(celsius) * 10.0);
        if (tenths < 0) {
            *at++ = '-';
            tenths = -tenths;
        }
        char digits[24];
        int count = 0;
        for (long long whole = tenths / 10; count == 0 || whole > 0; whole /= 10)
            digits[count++] = static_cast<char>('0' + whole % 10);
        while (count > 0)
            *at++ = digits[--count];
        *at++ = '.';
        *at++ = static_cast<char>('0' + tenths % 10);
        return at;
    }

    long long day_ = 0;
    char date_[32] = "";
};

void Trim(const char **text, std::size_t *length) {
    while (*length > 0 && IsSpace(**text)) {
        ++*text;
        --*length;
    }
    while (*length > 0 && IsSpace((*text)[*length - 1]))
        --*length;
}

// What follows the last NUL byte of a line: a block of them (what a copytruncate leaves where a
// writer goes on at its old offset, or a power cut where a file had grown before its data was
// written) ends the line before it.
void AfterNulBlock(const char **text, std::size_t *length) {
    std::size_t last = *length;
    while (last > 0 && (*text)[last - 1] != '\0')
        --last;
    *text += last;
    *length -= last;
}

// A whole number, as the logs write the sample number; no sign, at most 18 digits.
bool ParseSample(const char *text, std::size_t length, std::int64_t *sample) {
    Trim(&text, &length);
    if (length == 0 || length > 18)
        return false;
    std::int64_t number = 0;
    for (std::size_t at = 0; at < length; ++at) {
        if (!IsDigit(text[at]))
            return false;
        number = number * 10 + (text[at] - '0');
    }
    *sample = number;
    return true;
}

// A reading as the logs write it ("-5.4", "23.5", "100"), always with a point whatever the locale.
bool ParseCelsius(const char *text, std::size_t length, float *celsius) {
    Trim(&text, &length);
    std::size_t at = 0;
    const bool negative = length > 0 && (text[0] == '-' || text[0] == '+');
    if (negative)
        at = 1;
    long long mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; at < length; ++at) {
        if (text[at] == '.' && !point) {
            point = true;
            continue;
        }
        if (!IsDigit(text[at]) || digits == 15)
            return false;
        mantissa = mantissa * 10 + (text[at] - '0');
        ++digits;
        decimals += point ? 1 : 0;
    }
    if (digits == 0)
        return false;
    static const double kPowers[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double value = static_cast<double>(mantissa) / kPowers[decimals];
    *celsius = static_cast<float>(text[0] == '-' ? -value : value);
    return true;
}

// A name in UTF-8 as Latin-1 writes it, when it can ("Mär" is "M\xE4r"); "" when it cannot.
std::string Utf8ToLatin1(const std::string &text) {
    std::string latin1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            latin1 += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && at + 1 < text.size()) {
            latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++at]) & 0x3F));
        } else {
            return "";
        }
    }
    return latin1;
}

// A date of the file as a message shows it: UTF-8 (the file's Latin-1, or its UTF-8 in an older
// log), its control characters shown as LineForTerminal shows them, not too long.
std::string Shown(const char *text, std::size_t length) {
    return LineForTerminal(LogTextAsUtf8(std::string(text, std::min(length, kShownDateLength)))) +
           (length > kShownDateLength ? "..." : "");
}

// ---- Dates of the classic log ----

struct LocalDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int isDst = -1; // from the zone name, when the date has one
    // Where the minutes and the seconds stand in the text, when each is two digits; npos if not.
    std::size_t minuteAt = std::string::npos;
    std::size_t secondAt = std::string::npos;
};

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
            shape.addName(DAY_NAME, kDays[at], 0);
        for (int at = 0; at < 12; ++at)
            shape.addName(MONTH_NAME, kMonths[at], at + 1);
        shape.sortNames();
        return shape;
    }

    // The running locale's, through strftime (it may run on a loading thread: no locale switch).
    static DateShape OfRunningLocale() {
        DateShape shape;
        for (int month = 1; month <= 12; ++month) {
            const std::tm date = Date(2001, month, 3 + month % 7, 16);
            shape.addName(MONTH_NAME, Format("%b", date), month);
            shape.addName(MONTH_NAME, Format("%B", date), month);
        }
        for (int day = 0; day < 7; ++day) {
            const std::tm date = Date(2001, 1, 7 + day, 16); // 2001-01-07 was a Sunday
            shape.addName(DAY_NAME, Format("%a", date), 0);
            shape.addName(DAY_NAME, Format("%A", date), 0);
        }
        const std::tm sample = Date(2001, 2, 3, 16);
        shape.addName(AM_PM, Format("%p", Date(2001, 2, 3, 4)), 0);
        shape.addName(AM_PM, Format("%p", sample), 12);
        shape.zoneNames_ = {Format("%Z", Date(2001, 1, 3, 12)), Format("%Z", Date(2001, 7, 3, 12))};
        shape.sortNames();
        shape.learn(Format("%c", sample));
        return shape;
    }

    bool empty() const { return elements_.empty(); }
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
                date->isDst = zoneDst(std::string(text + start, at - start));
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
        int value; // the month, or 12 for the afternoon
        bool operator==(const Name &other) const {
            return kind == other.kind && text == other.text && value == other.value;
        }
    };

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
        std::mktime(&copy); // the day of the week and the zone
        return copy;
    }

    static std::string Format(const char *format, const std::tm &date) {
        char text[256];
        const std::size_t length = std::strftime(text, sizeof text, format, &date);
        return std::string(text, length);
    }

    // A name in the locale's own encoding, and in Latin-1 as the log holds it.
    void addName(Kind kind, const std::string &text, int value) {
        if (text.empty())
            return;
        names_.push_back({kind, text, value});
        const std::string latin1 = Utf8ToLatin1(text);
        if (!latin1.empty() && latin1 != text)
            names_.push_back({kind, latin1, value});
    }

    // The longest name first: "Juni" before "Jun".
    void sortNames() {
        std::stable_sort(names_.begin(), names_.end(),
                         [](const Name &a, const Name &b) { return a.text.size() > b.text.size(); });
    }

    const Name *matchName(Kind kind, const char *text, std::size_t length) const {
        for (const Name &name : names_)
            if (name.kind == kind && name.text.size() <= length &&
                std::memcmp(name.text.data(), text, name.text.size()) == 0)
                return &name;
        return nullptr;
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
    void learn(const std::string &sample) {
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
            const Name *name = nullptr;
            for (const Kind kind : {MONTH_NAME, DAY_NAME, AM_PM})
                if (!name)
                    name = matchName(kind, sample.data() + at, sample.size() - at);
            if (name) {
                elements_.push_back({name->kind, 0});
                at += name->text.size();
                continue;
            }
            const std::string rest = sample.substr(at);
            bool zone = false;
            for (const std::string &zoneName : zoneNames_)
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

// Local wall-clock times to UTC, through mktime once an hour of the log. In the hour that a
// change from summer time repeats, the reading that does not go back before the last record is
// taken, unless the date names its zone.
class LocalClock {
  public:
    bool toUtc(const LocalDate &date, double notBefore, double *time) {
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

    // The hour last read is one that the end of summer time repeats.
    bool ambiguous() const { return ambiguous_; }

  private:
    static bool Offset(std::tm date, int isDst, long long wall, long long *offset) {
        date.tm_isdst = isDst;
        const std::time_t utc = std::mktime(&date);
        if (utc == static_cast<std::time_t>(-1))
            return false;
        std::tm back{};
        if (!engine::LocalTime(utc, &back))
            return false;
        if (isDst >= 0 && (back.tm_isdst > 0) != (isDst > 0))
            return false;
        *offset = wall - static_cast<long long>(utc);
        return true;
    }

    void learnHour(const LocalDate &date, long long hour) {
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

    bool known_ = false;
    bool valid_ = false;
    bool ambiguous_ = false;
    long long hour_ = 0;
    long long offsets_[2] = {0, 0}; // standard time, summer time
};

// ---- Rows ----

enum RowKind { ROW_READING, ROW_SENSOR_ERROR, ROW_EVENT, ROW_HEADER, ROW_BLANK, ROW_FOREIGN, ROW_UNREADABLE_DATE };

struct Row {
    RowKind kind = ROW_FOREIGN;
    double time = 0; // UTC; a classic record's whole second
    float celsius = 0;
    std::int64_t sample = 0;
};

// CSV: "time,sample,celsius,error,text,event"; the text and event fields are quoted and last.
Row CsvRow(const char *line, std::size_t length) {
    Row row;
    if (length == sizeof kCsvHeader - 1 && std::memcmp(line, kCsvHeader, length) == 0) {
        row.kind = ROW_HEADER;
        return row;
    }
    if (length < 25 || line[24] != ',' || !ParseUtcTime(line, 24, &row.time))
        return row;
    const char *fields[4];
    std::size_t lengths[4];
    const char *at = line + 25;
    const char *end = line + length;
    for (int field = 0; field < 4; ++field) {
        const char *comma = static_cast<const char *>(std::memchr(at, ',', static_cast<std::size_t>(end - at)));
        if (!comma)
            return row;
        fields[field] = at;
        lengths[field] = static_cast<std::size_t>(comma - at);
        at = comma + 1;
    }
    if (lengths[0] > 0 && lengths[1] > 0) {
        if (ParseSample(fields[0], lengths[0], &row.sample) && ParseCelsius(fields[1], lengths[1], &row.celsius))
            row.kind = ROW_READING;
    } else if (lengths[0] == 0 && lengths[1] == 0 && lengths[2] > 0) {
        row.kind = ROW_SENSOR_ERROR;
    } else if (lengths[0] == 0 && lengths[1] == 0 && lengths[2] == 0 && at < end) {
        row.kind = ROW_EVENT;
    }
    return row;
}

// JSON lines as the logger writes them: {"time":"...","sample":N,"celsius":X}, {"time":"...",
// "error":N,"text":"..."} or {"time":"...","event":"..."}.
Row JsonRow(const char *line, std::size_t length) {
    Row row;
    const std::size_t timeAt = sizeof kJsonStart - 1;
    if (!StartsWith(line, length, kJsonStart) || length < timeAt + 26 || line[length - 1] != '}' ||
        line[timeAt + 24] != '"' || line[timeAt + 25] != ',' || !ParseUtcTime(line + timeAt, 24, &row.time))
        return row;
    const char *rest = line + timeAt + 26;
    const std::size_t restLength = length - timeAt - 26;
    if (StartsWith(rest, restLength, "\"error\":"))
        row.kind = ROW_SENSOR_ERROR;
    else if (StartsWith(rest, restLength, "\"event\":"))
        row.kind = ROW_EVENT;
    if (!StartsWith(rest, restLength, "\"sample\":"))
        return row;
    const char *sample = rest + 9;
    const char *comma = static_cast<const char *>(std::memchr(sample, ',', restLength - 9));
    const char celsiusKey[] = ",\"celsius\":";
    if (!comma || !StartsWith(comma, static_cast<std::size_t>(line + length - comma), celsiusKey))
        return row;
    const char *celsius = comma + sizeof celsiusKey - 1;
    if (ParseSample(sample, static_cast<std::size_t>(comma - sample), &row.sample) &&
        ParseCelsius(celsius, static_cast<std::size_t>(line + length - 1 - celsius), &row.celsius))
        row.kind = ROW_READING;
    return row;
}

// The classic record "%20s; %19d; %7.1f;" taken apart from its end: a date may hold anything.
bool ClassicFields(const char *line, std::size_t length, const char **date, std::size_t *dateLength, Row *row) {
    if (length < 5 || line[length - 1] != ';')
        return false;
    const char *end = line + length - 1;
    const char *second = end;
    while (second > line && second[-1] != ';')
        --second;
    if (second == line)
        return false;
    const char *first = second - 1;
    while (first > line && first[-1] != ';')
        --first;
    if (first == line)
        return false;
    if (!ParseCelsius(second, static_cast<std::size_t>(end - second), &row->celsius) ||
        !ParseSample(first, static_cast<std::size_t>(second - 1 - first), &row->sample))
        return false;
    *date = line;
    *dateLength = static_cast<std::size_t>(first - 1 - line);
    Trim(date, dateLength);
    return *dateLength > 0;
}

} // namespace

// ---- The reader's state between reads ----

struct LogReader::State {
    struct Entry {
        std::uint64_t offset; // of a line that starts a second (classic) or of any record
        std::uint64_t line;   // the number of the line before it
        double time;
        double timeBefore; // the time of the record accepted before it
    };
    struct Pending {
        float celsius;
        bool breakBefore;
        std::uint64_t offset;
        std::uint64_t line;
    };
    // A record ready for the History, with where it came from.
    struct Record {
        double time;
        float celsius;
        bool breakBefore;
        bool startsSecond;
        double timeBefore;
        std::uint64_t offset;
        std::uint64_t line;
    };

    DateShape cShape = DateShape::OfCLocale();
    DateShape localShape;
    LocalClock clock;

    std::uint64_t offset = 0; // the start of the next line to read
    std::uint64_t line = 0;   // lines before offset
    std::vector<Entry> index;
    std::uint64_t recordsSinceEntry = 0;

    // Taking rows apart.
    double lastTime = kNaN; // of the last record accepted
    std::int64_t lastSample = -1;
    bool breakPending = false;
    bool datesRead = false;
    bool localFirst = false;
    std::string lastDate;
    double lastDateTime = 0;
    bool lastDateRead = false;
    std::size_t lastMinuteAt = std::string::npos;
    std::size_t lastSecondAt = std::string::npos;
    std::uint64_t unreadable = 0;
    std::uint64_t firstUnreadableLine = 0;
    std::string firstUnreadableDate;
    // Classic records of one second, spread over it once the next second comes.
    double pendingSecond = 0;
    std::vector<Pending> pending;
    // The second whose records a read that ended inside it added already (not following), NaN for none.
    double addedSecond = kNaN;
    std::vector<Record> ready;
    // The last record of ready came right after the one accepted before it: it is held back, as the next
    // record may show it out of line with both (a date in the future between two of today).
    bool lastMayStandOut = false;
    // A record earlier than the last one but not than the one before it, until a record after it tells
    // which of the two is out of line.
    bool hasContested = false;
    Record contested{};

    void resetRows() {
        lastTime = kNaN;
        lastSample = -1;
        breakPending = false;
        lastDate.clear();
        lastDateRead = false;
        pending.clear();
        addedSecond = kNaN;
        ready.clear();
        lastMayStandOut = false;
        hasContested = false;
    }

    // Where the last date read differs from this one only in its minutes and seconds, and is earlier,
    // the time moves on by as much (a zone changes its offset on the hour, and a clock that goes back
    // from 02:59:59 summer time to 02:00:00 winter time is read in full): most dates of a log are
    // read so.
    bool readLaterMinute(const char *text, std::size_t length, double *time) {
        if (!lastDateRead || lastDate.size() != length || lastMinuteAt == std::string::npos ||
            lastSecondAt == std::string::npos)
            return false;
        for (std::size_t at = 0; at < length; ++at)
            if (text[at] != lastDate[at] && (at < lastMinuteAt || at >= lastMinuteAt + 2) &&
                (at < lastSecondAt || at >= lastSecondAt + 2))
                return false;
        int minute, second, oldMinute, oldSecond;
        if (!Digits(text + lastMinuteAt, 2, &minute) || !Digits(text + lastSecondAt, 2, &second) ||
            !Digits(lastDate.data() + lastMinuteAt, 2, &oldMinute) ||
            !Digits(lastDate.data() + lastSecondAt, 2, &oldSecond) || minute > 59 || second > 60)
            return false;
        const int later = (minute - oldMinute) * 60 + (second - oldSecond);
        if (later <= 0)
            return false;
        *time = lastDateTime + later;
        lastDate.assign(text, length);
        lastDateTime = *time;
        return true;
    }

    bool readDate(const char *text, std::size_t length, double *time) {
        if (lastDateRead && lastDate.size() == length && std::memcmp(lastDate.data(), text, length) == 0) {
            *time = lastDateTime;
            return true;
        }
        if (readLaterMinute(text, length, time))
            return true;
        LocalDate date;
        const DateShape *shapes[2] = {&cShape, &localShape};
        if (localFirst)
            std::swap(shapes[0], shapes[1]);
        const double notBefore = std::isnan(lastTime) ? -1e300 : std::floor(lastTime);
        for (const DateShape *shape : shapes) {
            if (shape->empty() || !shape->parse(text, length, &date) || !clock.toUtc(date, notBefore, time))
                continue;
            localFirst = shape == &localShape;
            lastDate.assign(text, length);
            lastDateTime = *time;
            lastDateRead = true;
            lastMinuteAt = date.minuteAt;
            lastSecondAt = date.secondAt;
            return true;
        }
        return false;
    }

    Row classicRow(const char *text, std::size_t length) {
        Row row;
        const char *date = nullptr;
        std::size_t dateLength = 0;
        if (!ClassicFields(text, length, &date, &dateLength, &row)) {
            if (length == 0)
                row.kind = ROW_BLANK;
            else if (StartsWith(text, length, kClassicHeaderStart))
                row.kind = ROW_HEADER;
            return row;
        }
        if (!readDate(date, dateLength, &row.time)) {
            row.kind = ROW_UNREADABLE_DATE;
            if (unreadable++ == 0)
                firstUnreadableDate = Shown(date, dateLength);
            return row;
        }
        datesRead = true;
        row.kind = ROW_READING;
        return row;
    }

    void accept(double time, float celsius, bool breakBefore, bool startsSecond, std::uint64_t at,
                std::uint64_t lineNumber, LogReadReport *report) {
        if (hasContested)
            settleContested(time >= lastTime, report);
        if (!std::isnan(lastTime) && time < lastTime) {
            if (lastMayStandOut && time >= ready.back().timeBefore) { // in line with the record before the last
                const double before = ready.back().timeBefore;
                contested = {time, celsius, breakBefore || breakPending, startsSecond, before, at, lineNumber};
                hasContested = true;
                breakPending = false;
                return;
            }
            skip(lineNumber, report); // the clock was set back: the chart's time runs one way
            breakPending = breakPending || breakBefore;
            lastMayStandOut = false;
            return;
        }
        lastMayStandOut = !std::isnan(lastTime);
        ready.push_back({time, celsius, breakBefore || breakPending, startsSecond, lastTime, at, lineNumber});
        breakPending = false;
        lastTime = time;
    }

    // The record after the last one is earlier than it and in line with the one before it: one of the
    // two is out of line. A record after them no earlier than the last shows the contested one out of
    // line (earlier than both its neighbours); else, and at the end, the last one is (later than both).
    void settleContested(bool nextAfterLast, LogReadReport *report) {
        hasContested = false;
        if (nextAfterLast) {
            skip(contested.line, report);
            breakPending = breakPending || contested.breakBefore;
            lastMayStandOut = false;
            return;
        }
        const Record last = ready.back();
        ready.pop_back();
        skip(last.line, report);
        contested.breakBefore = contested.breakBefore || last.breakBefore;
        ready.push_back(contested);
        lastTime = contested.time;
        lastMayStandOut = !std::isnan(contested.timeBefore);
    }

    // At the end of what is read: the second held back for more of its records, and a contested record.
    void finish(LogReadReport *report) {
        if (!pending.empty())
            flushSecond(report);
        if (hasContested)
            settleContested(false, report);
    }

    // The records of ready that no later record can change: all of them at the end of what is read, and
    // when the records of the second taken next come after the last one.
    std::size_t settled(bool atEnd) const {
        if (atEnd)
            return ready.size();
        const bool nextInLine = !pending.empty() && (continuesAddedSecond() || pendingSecond >= lastTime);
        return ready.size() - (hasContested || (lastMayStandOut && !nextInLine) ? 1 : 0);
    }

    void takeSettled(std::size_t count) {
        ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(count));
        lastMayStandOut = lastMayStandOut && !ready.empty();
    }

    // Spread over their second; records of a second whose first ones were added already come after
    // them, spread over what is left of it.
    bool continuesAddedSecond() const {
        return pendingSecond == addedSecond && lastTime >= pendingSecond && lastTime < pendingSecond + 1;
    }

    void flushSecond(LogReadReport *report) {
        const double count = static_cast<double>(pending.size());
        const bool addedBefore = continuesAddedSecond();
        const double step = addedBefore ? (pendingSecond + 1 - lastTime) / (count + 1) : 1.0 / count;
        const double first = addedBefore ? lastTime + step : pendingSecond;
        for (std::size_t at = 0; at < pending.size(); ++at) {
            const Pending &record = pending[at];
            accept(first + static_cast<double>(at) * step, record.celsius, record.breakBefore, at == 0 && !addedBefore,
                   record.offset, record.line, report);
        }
        pending.clear();
        addedSecond = kNaN;
    }

    static void skip(std::uint64_t lineNumber, LogReadReport *report) {
        if (report->skipped++ == 0 || lineNumber < report->firstSkippedLine)
            report->firstSkippedLine = lineNumber;
    }

    // One line, without its line end. A block of NUL bytes (see AfterNulBlock) ends a line too: what
    // comes before it and what comes after it are each taken as a line of their own.
    void take(LogReadFormat format, const char *text, std::size_t length, std::uint64_t at, std::uint64_t lineNumber,
              LogReadReport *report) {
        const char *nul = static_cast<const char *>(std::memchr(text, '\0', length));
        if (!nul) {
            takeLine(format, text, length, at, lineNumber, report);
            return;
        }
        const char *end = text + length;
        for (const char *piece = text; piece < end;) {
            const char *pieceEnd = nul ? nul : end;
            if (pieceEnd > piece)
                takeLine(format, piece, static_cast<std::size_t>(pieceEnd - piece),
                         at + static_cast<std::uint64_t>(piece - text), lineNumber, report);
            for (piece = pieceEnd; piece < end && *piece == '\0';)
                ++piece;
            nul = static_cast<const char *>(std::memchr(piece, '\0', static_cast<std::size_t>(end - piece)));
        }
    }

    void takeLine(LogReadFormat format, const char *text, std::size_t length, std::uint64_t at,
                  std::uint64_t lineNumber, LogReadReport *report) {
        if (length > 0 && text[length - 1] == '\r')
            --length;
        const bool hadDates = datesRead;
        const Row row = format == LOG_READ_CLASSIC ? classicRow(text, length)
                        : format == LOG_READ_CSV   ? CsvRow(text, length)
                                                   : JsonRow(text, length);
        if (!hadDates && datesRead && unreadable > 0) { // the lines before were no records after all
            report->skipped += unreadable;
            if (report->firstSkippedLine == 0 || firstUnreadableLine < report->firstSkippedLine)
                report->firstSkippedLine = firstUnreadableLine;
        }
        switch (row.kind) {
        case ROW_BLANK:
            return;
        case ROW_HEADER: // a log begun again in the same file
        case ROW_SENSOR_ERROR:
        case ROW_EVENT:
            if (row.kind == ROW_SENSOR_ERROR)
                ++report->sensorErrors;
            if (row.kind == ROW_EVENT)
                ++report->events;
            if (!pending.empty())
                flushSecond(report);
            breakPending = true;
            return;
        case ROW_FOREIGN:
            skip(lineNumber, report);
            return;
        case ROW_UNREADABLE_DATE:
            if (unreadable == 1)
                firstUnreadableLine = lineNumber;
            if (datesRead)
                skip(lineNumber, report);
            return;
        case ROW_READING:
            break;
        }
        const bool startsAgain = row.sample == 0 && lastSample >= 0;
        lastSample = row.sample;
        if (format != LOG_READ_CLASSIC) {
            accept(row.time, row.celsius, startsAgain, true, at, lineNumber, report);
            return;
        }
        if (!pending.empty() && row.time != pendingSecond)
            flushSecond(report);
        pendingSecond = row.time;
        pending.push_back({row.celsius, startsAgain, at, lineNumber});
    }
};

namespace {

LogReadFormat FormatOfFirstLine(const char *line, std::size_t length) {
    for (; length > 0 && *line == '\0'; --length)
        ++line;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (StartsWith(line, length, kClassicHeaderStart))
        return LOG_READ_CLASSIC;
    if (length == sizeof kCsvHeader - 1 && std::memcmp(line, kCsvHeader, length) == 0)
        return LOG_READ_CSV;
    return StartsWith(line, length, kJsonStart) ? LOG_READ_JSONL : LOG_READ_UNKNOWN;
}

bool OpenForReading(const std::string &path, std::ifstream *file, std::uint64_t *size) {
    std::error_code error;
    const auto name = std::filesystem::u8path(path);
    if (!std::filesystem::is_regular_file(name, error)) {
        errno = error ? error.value() : EINVAL;
        return false;
    }
    const auto bytes = std::filesystem::file_size(name, error);
    if (error) {
        errno = error.value();
        return false;
    }
    file->open(name, std::ios::binary);
    if (!*file)
        return false;
    *size = bytes;
    return true;
}

std::string OpenFailedMessage(const std::string &path) {
    const std::string reason = std::strerror(errno ? errno : EIO);
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::u8path(path), error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return path + " is not a regular file"; // a folder, a FIFO, a device: nothing a logger wrote
    return "cannot read " + path + ": " + reason;
}

LogReadReport NoRecords(const std::string &path, const char *why) {
    LogReadReport report;
    report.result = LOG_READ_NO_RECORDS;
    report.message = path + " holds no records: " + why;
    return report;
}

} // namespace

LogReader::LogReader(std::string path) : path_(std::move(path)), state_(std::make_unique<State>()) {
    state_->localShape = DateShape::OfRunningLocale();
    if (state_->localShape.sameAs(state_->cShape))
        state_->localShape = DateShape();
}

LogReader::~LogReader() = default;
LogReader::LogReader(LogReader &&) noexcept = default;
LogReader &LogReader::operator=(LogReader &&) noexcept = default;

LogReadReport LogReader::readInto(History *history, const LogReadProgress &progress) {
    LogReadReport report;
    State &state = *state_;
    std::ifstream file;
    std::uint64_t size = 0;
    errno = 0;
    if (!OpenForReading(path_, &file, &size)) {
        report.result = LOG_READ_OPEN_FAILED;
        report.message = OpenFailedMessage(path_);
        return report;
    }
    if (size < state.offset) { // rotated or emptied: what was read is no longer there
        DateShape localShape = std::move(state.localShape);
        state = State{};
        state.localShape = std::move(localShape);
        format_ = LOG_READ_UNKNOWN;
        if (history)
            history->clear();
        report.restarted = true;
    }
    file.seekg(static_cast<std::streamoff>(state.offset));
    std::vector<char> buffer(kBufferBytes);
    std::size_t held = 0; // bytes of a line begun in the last piece
    std::uint64_t heldAt = state.offset;
    bool overlong = false; // in a line longer than the buffer: foreign, skipped as one
    const std::uint64_t start = state.offset;
    const auto drain = [&](bool atEnd) {
        const std::size_t count = state.settled(atEnd);
        for (std::size_t at = 0; at < count; ++at) {
            const State::Record &record = state.ready[at];
            if (record.startsSecond && (state.index.empty() || state.recordsSinceEntry >= kIndexStep)) {
                state.index.push_back({record.offset, record.line - 1, record.time, record.timeBefore});
                state.recordsSinceEntry = 0;
            }
            ++state.recordsSinceEntry;
            ++report.records;
            if (history) {
                if (record.breakBefore)
                    history->breakLine();
                history->append(record.time, record.celsius);
            }
        }
        state.takeSettled(count);
    };
    while (file) {
        file.read(buffer.data() + held, static_cast<std::streamsize>(buffer.size() - held));
        const std::size_t got = static_cast<std::size_t>(file.gcount());
        if (got == 0)
            break;
        const std::size_t filled = held + got;
        std::size_t lineStart = 0;
        for (;;) {
            const char *end =
                static_cast<const char *>(std::memchr(buffer.data() + lineStart, '\n', filled - lineStart));
            if (!end)
                break;
            const std::size_t length = static_cast<std::size_t>(end - buffer.data()) - lineStart;
            const std::uint64_t lineAt = heldAt + lineStart;
            ++state.line;
            if (overlong) {
                State::skip(state.line, &report);
                overlong = false;
            } else {
                if (format_ == LOG_READ_UNKNOWN && lineAt == 0) {
                    format_ = FormatOfFirstLine(buffer.data(), length);
                    if (format_ == LOG_READ_UNKNOWN) {
                        state.line = 0;
                        report.result = LOG_READ_NOT_A_LOG;
                        report.message = path_ + " is no log of this program: its first line is none of a log's";
                        return report;
                    }
                }
                state.take(format_, buffer.data() + lineStart, length, lineAt, state.line, &report);
            }
            lineStart += length + 1;
            if (!state.datesRead && state.unreadable >= kUnreadableLimit)
                break;
        }
        const std::uint64_t pieceEnd = heldAt + filled;
        if (lineStart > 0) // else the piece lies inside one line, which begins where the last one ended
            state.offset = heldAt + lineStart;
        // The first piece's lines foretell how many records the file holds: room for them at once, so
        // that a month of records is not copied while it grows.
        if (history && start == 0 && heldAt == 0 && state.line > 0)
            history->reserve(
                static_cast<std::size_t>(static_cast<double>(size) /
                                         (static_cast<double>(state.offset) / static_cast<double>(state.line)) * 1.02) +
                1024);
        drain(false);
        if (!state.datesRead && state.unreadable >= kUnreadableLimit)
            break;
        held = filled - lineStart;
        if (held == buffer.size()) { // no line end in a whole buffer
            // A log's first line is its header, a short one.
            if (format_ == LOG_READ_UNKNOWN)
                return NoRecords(path_, "its first megabyte has no line end");
            overlong = true;
            held = 0;
        }
        std::memmove(buffer.data(), buffer.data() + lineStart, held);
        heldAt = pieceEnd - held;
        if (progress && size > start &&
            !progress(std::min(1.0, static_cast<double>(pieceEnd - start) / static_cast<double>(size - start)))) {
            report.result = LOG_READ_CANCELLED;
            return report;
        }
    }
    if (format_ == LOG_READ_UNKNOWN)
        return NoRecords(path_, size == 0 ? "it is empty" : "it has no line end");
    if (!state.datesRead && state.unreadable > 0) {
        report.result = LOG_READ_UNREADABLE_DATES;
        report.message = "line " + std::to_string(state.firstUnreadableLine) + " of " + path_ +
                         " has a date that reads neither as the C locale nor as this system's locale writes " +
                         "dates: \"" + state.firstUnreadableDate + "\"";
        return report;
    }
    if (held > 0 || overlong) { // a line without its end, read again next time
        report.tornLastLine = true;
        State::skip(state.line + 1, &report);
    }
    if (!following_) { // what was held back for more of its second, or for the record after it
        const double second = state.pending.empty() ? kNaN : state.pendingSecond;
        state.finish(&report);
        state.addedSecond = second;
        drain(true);
    }
    return report;
}

namespace {

// What an export writes, in pieces of a fixed size.
class ChunkedOutput {
  public:
    explicit ChunkedOutput(std::function<bool(const char *, std::size_t)> write) : write_(std::move(write)) {
        chunk_.resize(1 << 16);
    }
    // Room for one row.
    char *room() {
        if (used_ + 64 > chunk_.size())
            flush();
        return chunk_.data() + used_;
    }
    void wrote(std::size_t bytes) { used_ += bytes; }
    bool flush() {
        if (used_ > 0 && ok_)
            ok_ = write_(chunk_.data(), used_);
        used_ = 0;
        return ok_;
    }

  private:
    std::function<bool(const char *, std::size_t)> write_;
    std::vector<char> chunk_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

} // namespace

// The records of [from, to] read again from the file: from the last index entry before `from`,
// taken apart as readInto took them (same dates, same seconds spread, same records refused), up
// to the first record after `to` or where the last read ended.
long long LogReader::exportRows(double from, double to,
                                const std::function<bool(const char *, std::size_t)> &write) const {
    const State &state = *state_;
    if (state.index.empty() || !(to >= from) || format_ == LOG_READ_UNKNOWN)
        return scanRows({0, 0, kNaN}, 0, from, to, write, nullptr);
    auto entry = std::lower_bound(state.index.begin(), state.index.end(), from,
                                  [](const State::Entry &e, double time) { return e.time < time; });
    if (entry != state.index.begin())
        --entry;
    return scanRows({entry->offset, entry->line, entry->timeBefore}, state.offset, from, to, write, nullptr);
}

// The rows of [from, to] from the line at start.offset up to the offset end (no rows when end is
// not past it). What the lines held that was no record is counted in *found when given.
long long LogReader::scanRows(const ScanStart &start, std::uint64_t end, double from, double to,
                              const std::function<bool(const char *, std::size_t)> &write,
                              LogReadReport *found) const {
    ChunkedOutput output(write);
    const char header[] = "time,celsius\n";
    std::memcpy(output.room(), header, sizeof header - 1);
    output.wrote(sizeof header - 1);
    long long rows = 0;
    if (end <= start.offset || !(to >= from) || format_ == LOG_READ_UNKNOWN)
        return output.flush() ? rows : -1;
    std::ifstream file;
    std::uint64_t size = 0;
    errno = 0;
    if (!OpenForReading(path_, &file, &size) || !file.seekg(static_cast<std::streamoff>(start.offset)))
        return -1;
    State scan;
    scan.cShape = state_->cShape;
    scan.localShape = state_->localShape;
    scan.datesRead = true;
    scan.lastTime = start.timeBefore;
    scan.line = start.line;
    LogReadReport ignored;
    LogReadReport *report = found ? found : &ignored;
    CsvRowWriter rowWriter;
    bool done = false;
    const auto drain = [&](bool atEnd) {
        const std::size_t count = scan.settled(atEnd);
        for (std::size_t at = 0; at < count; ++at) {
            const State::Record &record = scan.ready[at];
            if (record.time > to) {
                done = true;
                break;
            }
            if (record.time >= from) {
                output.wrote(rowWriter.write(record.time, record.celsius, output.room()));
                ++rows;
            }
        }
        scan.takeSettled(count);
    };
    std::vector<char> buffer(kBufferBytes);
    std::uint64_t at = start.offset;
    std::size_t held = 0;
    while (!done && at + held < end && file) {
        const std::uint64_t left = end - at - held;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - held, left));
        file.read(buffer.data() + held, static_cast<std::streamsize>(wanted));
        const std::size_t got = static_cast<std::size_t>(file.gcount());
        if (got == 0)
            break;
        const std::size_t filled = held + got;
        std::size_t lineStart = 0;
        while (!done) {
            const char *lineEnd =
                static_cast<const char *>(std::memchr(buffer.data() + lineStart, '\n', filled - lineStart));
            if (!lineEnd)
                break;
            const std::size_t length = static_cast<std::size_t>(lineEnd - buffer.data()) - lineStart;
            scan.take(format_, buffer.data() + lineStart, length, at + lineStart, ++scan.line, report);
            lineStart += length + 1;
            drain(false);
        }
        held = filled - lineStart;
        if (held == buffer.size()) // a line longer than the buffer is no record
            held = 0;
        std::memmove(buffer.data(), buffer.data() + lineStart, held);
        at += lineStart;
    }
    if (file.bad())
        return -1;
    if (!done) {
        scan.finish(report);
        drain(true);
    }
    return output.flush() ? rows : -1;
}

long long LogReader::exportCsv(double from, double to, std::FILE *out) const {
    if (!out) {
        errno = EINVAL;
        return -1;
    }
    const long long rows = exportRows(from, to, [out](const char *bytes, std::size_t length) {
        return std::fwrite(bytes, 1, length, out) == length;
    });
    return rows >= 0 && std::fflush(out) == 0 ? rows : -1;
}

namespace {

using RowsTo = std::function<long long(const std::function<bool(const char *, std::size_t)> &write)>;

// A failed export leaves no file behind and the old one as it was: a part of the range must not
// pass for all of it. The log read is never the one written over.
long long WriteCsvFile(const std::string &outputPath, const std::string &log, const RowsTo &rowsTo,
                       std::string *problem) {
    std::string said;
    ExportFile *file = OpenExportFile(outputPath.c_str(), log.c_str(), &said);
    long long rows = -1;
    if (file) {
        std::FILE *out = ExportFileStream(file);
        rows = rowsTo(
            [out](const char *bytes, std::size_t length) { return std::fwrite(bytes, 1, length, out) == length; });
        if (rows < 0) {
            const int error = errno ? errno : EIO;
            said = PathForMessage(outputPath) + " cannot be written: " + std::strerror(error) + ".";
            DiscardExportFile(file);
            errno = error;
        } else if (!FinishExportFile(file, &said)) {
            rows = -1;
        }
    }
    if (rows < 0 && errno == 0)
        errno = EIO;
    if (problem)
        *problem = rows < 0 ? said : "";
    return rows;
}

// Probes read this much after their offset; a bisection stops when the range's start lies within it.
constexpr std::size_t kProbeBytes = 1 << 16;
// Before the start found, this much is read for a record later than it (a clock set back): about
// three hours of records at two a second, a few milliseconds of parsing.
constexpr std::size_t kLookBackBytes = 1 << 20;

// Adds the line ends in the file's first `bytes` to *lines.
bool AddLinesBefore(const std::string &path, std::uint64_t bytes, std::uint64_t *lines) {
    std::ifstream file;
    std::uint64_t size = 0;
    if (!OpenForReading(path, &file, &size))
        return false;
    std::vector<char> buffer(LogReader::kBufferBytes);
    while (bytes > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes));
        if (!file.read(buffer.data(), static_cast<std::streamsize>(wanted)))
            return false;
        *lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + wanted, '\n'));
        bytes -= wanted;
    }
    return true;
}

} // namespace

long long LogReader::exportCsv(double from, double to, const std::string &outputPath, std::string *problem) const {
    return WriteCsvFile(
        outputPath, path_,
        [&](const std::function<bool(const char *, std::size_t)> &write) { return exportRows(from, to, write); },
        problem);
}

// The first record line after the first line end at or after `offset` and before `end`: where it
// starts and its time, read with nothing known of the lines before it. With `latest`, every record
// line up to `end` (kLookBackBytes at most) is read and found->time is the latest of them instead.
bool LogReader::probeRecord(std::ifstream &file, std::uint64_t offset, std::uint64_t end, Probe *found,
                            bool latest) const {
    const std::size_t most = latest ? kLookBackBytes : kProbeBytes;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(most, end - offset)));
    file.clear();
    if (!file.seekg(static_cast<std::streamoff>(offset)) ||
        !file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
        return false;
    const char *lineEnd = static_cast<const char *>(std::memchr(buffer.data(), '\n', buffer.size()));
    State probe;
    probe.cShape = state_->cShape;
    probe.localShape = state_->localShape;
    bool any = false;
    while (lineEnd) {
        const char *text = lineEnd + 1;
        const std::size_t left = buffer.size() - static_cast<std::size_t>(text - buffer.data());
        lineEnd = static_cast<const char *>(std::memchr(text, '\n', left));
        if (!lineEnd)
            return any;
        std::size_t length = static_cast<std::size_t>(lineEnd - text);
        AfterNulBlock(&text, &length);
        if (length > 0 && text[length - 1] == '\r')
            --length;
        const Row row = format_ == LOG_READ_CLASSIC ? probe.classicRow(text, length)
                        : format_ == LOG_READ_CSV   ? CsvRow(text, length)
                                                    : JsonRow(text, length);
        if (row.kind == ROW_UNREADABLE_DATE)
            return false;
        if (row.kind == ROW_READING && (!any || row.time > found->time)) {
            *found = {offset + static_cast<std::uint64_t>(text - buffer.data()), row.time,
                      format_ == LOG_READ_CLASSIC && probe.clock.ambiguous()};
            any = true;
        }
        if (any && !latest)
            return true;
    }
    return any;
}

// Where a scan for the records from `from` on may start in a log not read yet: at a record line
// earlier than `from` (a classic record's whole second before it, as its second's records are
// spread over that second) after which no record is earlier than it. False when that cannot be
// told without reading the file.
bool LogReader::findRangeStart(double from, ScanStart *start, std::uint64_t *end) {
    if (!std::isfinite(from) || state_->offset != 0 || format_ != LOG_READ_UNKNOWN)
        return false;
    std::ifstream file;
    std::uint64_t size = 0;
    if (!OpenForReading(path_, &file, &size))
        return false;
    std::vector<char> first(kProbeBytes); // a longer first line is left to the whole read
    file.read(first.data(), static_cast<std::streamsize>(first.size()));
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    const char *firstEnd = static_cast<const char *>(std::memchr(first.data(), '\n', got));
    if (!firstEnd)
        return false;
    format_ = FormatOfFirstLine(first.data(), static_cast<std::size_t>(firstEnd - first.data()));
    const auto before = [this, from](double time) {
        return format_ == LOG_READ_CLASSIC ? time + 1 <= from : time < from;
    };
    Probe low{};
    if (format_ == LOG_READ_UNKNOWN || !probeRecord(file, 0, size, &low) || low.ambiguous)
        return false;
    *end = size;
    if (!before(low.time)) {
        *start = {0, 0, kNaN};
        return true;
    }
    std::uint64_t high = size;
    double highTime = std::numeric_limits<double>::infinity();
    while (high - low.offset > kProbeBytes) {
        const std::uint64_t middle = low.offset + (high - low.offset) / 2;
        Probe probe{};
        if (!probeRecord(file, middle, high, &probe) || probe.ambiguous || probe.time < low.time ||
            probe.time > highTime)
            return false;
        if (before(probe.time)) {
            low = probe;
        } else {
            high = middle;
            highTime = probe.time;
        }
    }
    // A clock set back shortly before: records just before the start that are later than it.
    Probe justBefore{};
    const std::uint64_t lookBack = low.offset - std::min<std::uint64_t>(low.offset, kLookBackBytes);
    if (probeRecord(file, lookBack, low.offset, &justBefore, true) && justBefore.time > low.time)
        return false;
    *start = {low.offset, 0, kNaN}; // its line's number is counted only when a skipped line is named
    return true;
}

LogReadReport LogReader::exportRange(double from, double to, const std::string &outputPath, long long *rows,
                                     std::string *problem) {
    ScanStart start{};
    std::uint64_t end = 0;
    const LogReadFormat known = format_;
    if (findRangeStart(from, &start, &end)) {
        LogReadReport report;
        *rows = WriteCsvFile(
            outputPath, path_,
            [&](const std::function<bool(const char *, std::size_t)> &write) {
                return scanRows(start, end, from, to, write, &report);
            },
            problem);
        // A skipped line is named by its number in the file: the lines before the scan are counted then.
        const bool named = report.skipped == 0 || start.offset == 0 ||
                           AddLinesBefore(path_, start.offset, &report.firstSkippedLine);
        if (*rows < 0 || named)
            return report;
    }
    format_ = known; // the whole read tells it again
    const LogReadReport report = readInto(nullptr);
    *rows = report.result < 0 ? 0 : exportCsv(from, to, outputPath, problem);
    return report;
}
