// The range export's CSV: a "time,celsius" header, then one row a record, its UTC time to the
// millisecond and its reading with one decimal.
#pragma once

#include "runlog/log_dates.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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
