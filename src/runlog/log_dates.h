// Dates of a log: civil dates counted in days, the UTC times of CSV and JSON lines, and the classic
// log's %c dates, read as the C locale, the running locale or a locale of the table write them and
// turned into UTC through the local clock's rules.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day);
void CivilFromDays(long long days, int *year, unsigned *month, unsigned *day);

// Digits [from, from+count) as a number; false unless all are digits.
inline bool Digits(const char *text, std::size_t count, int *value) {
    int number = 0;
    for (std::size_t at = 0; at < count; ++at) {
        if (!IsDigit(text[at]))
            return false;
        number = number * 10 + (text[at] - '0');
    }
    *value = number;
    return true;
}

inline bool ValidTime(int month, int day, int hour, int minute, int second) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

// "2026-11-10T08:00:00.500Z", as every output of a reading writes the time.
bool ParseUtcTime(const char *text, std::size_t length, double *time);

struct LocalDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int isDst = -1; // from the zone name, when the date has one
    // Where the minutes and the seconds stand in the text, when each is two digits; npos if not.
    std::size_t minuteAt = std::string::npos;
    std::size_t secondAt = std::string::npos;
};

// Local wall-clock times to UTC, through mktime once an hour of the log. In the hour that a
// change from summer time repeats, the reading that does not go back before the last record is
// taken, unless the date names its zone.
class LocalClock {
  public:
    bool toUtc(const LocalDate &date, double notBefore, double *time);

    // The hour last read is one that the end of summer time repeats.
    bool ambiguous() const { return ambiguous_; }

  private:
    static bool Offset(std::tm date, int isDst, long long wall, long long *offset);
    void learnHour(const LocalDate &date, long long hour);

    bool known_ = false;
    bool valid_ = false;
    bool ambiguous_ = false;
    long long hour_ = 0;
    long long offsets_[2] = {0, 0}; // standard time, summer time
};

class DateShape;
struct DateShapes;
struct LearntLocales;

// The dates of a classic log: each is read as the C locale writes %c, as the running locale does,
// then as the locales of the table (locale_dates.h) do, from the running locale's language on, each
// learnt only when none before it reads a date. The shape that read the last date is tried first:
// a log is written by one locale. A date like the last one read costs a comparison: most dates of
// a log are read so.
class ClassicDates {
  public:
    // The C locale's dates alone.
    ClassicDates();
    // The C locale's and the running locale's (LC_TIME), learnt through strftime once.
    static ClassicDates OfRunningLocale();
    // A copy shares nothing with the original: another thread may read with it.
    ClassicDates(const ClassicDates &other);
    ClassicDates &operator=(const ClassicDates &other);
    ClassicDates(ClassicDates &&) noexcept;
    ClassicDates &operator=(ClassicDates &&) noexcept;
    ~ClassicDates();
    // The same locales, with no date read yet but what was learnt of the log's locale kept.
    ClassicDates fresh() const;

    // The UTC time of a date; notBefore is the whole second of the record before it (-1e300 for
    // none), which tells the hour that the end of summer time repeats.
    bool read(const char *text, std::size_t length, double notBefore, double *time);
    // The hour last read is one that the end of summer time repeats.
    bool ambiguous() const { return clock_.ambiguous(); }
    // When a locale of the table read the log's first date and another one reads it as another
    // date, which was taken: "dates read as de_DE writes them (day before month)"; else "".
    const std::string &note() const;
    // The locales of the table learnt so far.
    std::size_t learntLocales() const;

  private:
    explicit ClassicDates(std::shared_ptr<const DateShapes> shapes);
    const DateShape &shape(std::size_t at) const;
    bool readAs(std::size_t at, const char *text, std::size_t length, double notBefore, double *time);
    bool learnNext();
    void checkOtherLocales(std::size_t at, const char *text, std::size_t length, const LocalDate &date);
    bool readLaterMinute(const char *text, std::size_t length, double *time);

    std::shared_ptr<const DateShapes> shapes_;
    std::unique_ptr<LearntLocales> learnt_; // this reader's alone
    LocalClock clock_;
    int lastShape_ = -1; // of shape(at), the one that read the last date
    std::string lastDate_;
    double lastDateTime_ = 0;
    bool lastDateRead_ = false;
    std::size_t lastMinuteAt_ = std::string::npos;
    std::size_t lastSecondAt_ = std::string::npos;
};
