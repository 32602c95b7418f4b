// Date and time: seconds since 1970-01-01 UTC, shown in the user's local time and locale.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

bool LocalTime(double dateTime, std::tm *local) {
    // Converting a NaN or an infinity to time_t is undefined, so neither may reach the cast below.
    if (!std::isfinite(dateTime))
        return false;
    // Rounding down rather than toward zero keeps times before 1970 in their own second: -0.5
    // becomes -1, not 0.
    return engine::LocalTime(static_cast<std::time_t>(std::floor(dateTime)), local);
}

// Cuts UTF-8 text to fit size bytes with its terminating zero, never inside a character.
void CopyWhole(const char *text, char *buffer, int size) {
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(size - 1)) {
        length = static_cast<std::size_t>(size - 1);
        // text[length] is the first byte left out. While it is a continuation byte, the cut lies
        // inside a character, so it moves back to that character's lead byte. With size 2, "é" (C3
        // A9) starts at length 1, finds A9 there and ends at 0, an empty string.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// strftime leaves nothing usable when the text does not fit, so it is given room enough.
std::string Strftime(const char *format, const std::tm &time, bool cLocale) {
    std::vector<char> text;
    for (std::size_t room = 256; room <= 65536; room *= 2) {
        text.resize(room);
        const std::size_t length = cLocale ? engine::StrftimeInCLocale(text.data(), text.size(), format, time)
                                           : std::strftime(text.data(), text.size(), format, &time);
        // strftime returns 0 both for text that does not fit and for text that is empty, so an
        // empty result tries every size up to 65536 before "" is returned.
        if (length > 0)
            return std::string(text.data(), length);
    }
    return "";
}

bool IsAscii(const std::string &text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

int GetCurrentDateTime(double *dateTime) {
    if (!dateTime)
        return UI_ERR_BAD_ARGUMENT;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    *dateTime = std::chrono::duration<double>(now).count();
    return 0;
}

int FormatDateTimeString(double dateTime, const char *format, char *buffer, int bufferSize) {
    if (!format || !buffer || bufferSize <= 0)
        return UI_ERR_BAD_ARGUMENT;
    // Emptied before the time is checked, so a caller that ignores the error still finds a
    // terminated string.
    buffer[0] = '\0';
    std::tm local{};
    if (!LocalTime(dateTime, &local))
        return UI_ERR_BAD_ARGUMENT;
    CopyWhole(Strftime(format, local, false).c_str(), buffer, bufferSize);
    return 0;
}

int FormatLatin1DateTimeString(double dateTime, const char *format, char *buffer, int bufferSize) {
    if (!format || !buffer || bufferSize <= 0)
        return UI_ERR_BAD_ARGUMENT;
    buffer[0] = '\0';
    std::tm local{};
    if (!LocalTime(dateTime, &local))
        return UI_ERR_BAD_ARGUMENT;
    const std::string text = Strftime(format, local, false);
    const std::string codeset = engine::TimeCodeset();
    std::string latin1;
    // ASCII bytes are the same in Latin-1, whatever the codeset. A failed conversion may leave
    // part of the text in latin1; the C locale's text then replaces it.
    if (IsAscii(text) || codeset == "ISO-8859-1")
        latin1 = text;
    else if (codeset != "UTF-8" || !Utf8ToLatin1(text, &latin1))
        latin1 = Strftime(format, local, true);
    // Every byte is a character of its own in Latin-1: any cut is between characters.
    std::snprintf(buffer, static_cast<std::size_t>(bufferSize), "%s", latin1.c_str());
    return 0;
}

bool LocalFieldsToUtc(std::tm *local, long long *utc) {
    const std::time_t seconds = std::mktime(local);
    if (seconds == static_cast<std::time_t>(-1))
        return false;
    *utc = static_cast<long long>(seconds);
    return true;
}

bool UtcToLocalFields(long long utc, std::tm *local) { return engine::LocalTime(static_cast<std::time_t>(utc), local); }

std::string FormatLocalFields(const char *format, const std::tm &local) { return Strftime(format, local, false); }

int FormatUtcDateTime(double dateTime, char *buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0)
        return UI_ERR_BAD_ARGUMENT;
    buffer[0] = '\0';
    // The limit keeps the product with 1000 at 1e18 or less, within the range of long long for
    // llround.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e15)
        return UI_ERR_BAD_ARGUMENT;
    // Rounding the whole time before splitting it lets a carry reach the seconds: 59.9996 becomes
    // 60000 and prints as the next minute with .000.
    const long long milliseconds = std::llround(dateTime * 1000.0);
    long long seconds = milliseconds / 1000;
    long long fraction = milliseconds % 1000;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder. -0.25
    // gives -250, which becomes 750 in second -1: 23:59:59.750 on 1969-12-31.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (!engine::UtcTime(whole, &utc))
        return UI_ERR_BAD_ARGUMENT;
    std::snprintf(buffer, static_cast<std::size_t>(bufferSize), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(fraction));
    return 0;
}

namespace {

bool IsUtf8(const std::string &text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // A continuation byte on its own, or one from 0xF8 up, gets length 0 and ends the check.
        const std::size_t length = c < 0x80             ? 1
                                   : (c & 0xE0) == 0xC0 ? 2
                                   : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0 ? 4
                                                        : 0;
        // A sequence cut off by the end of the text fails here, which also keeps the loop below
        // within the string.
        if (length == 0 || at + length > text.size())
            return false;
        for (std::size_t next = at + 1; next < at + length; ++next)
            if ((static_cast<unsigned char>(text[next]) & 0xC0) != 0x80)
                return false;
        at += length;
    }
    return true;
}

} // namespace

// UTF-8 text in Latin-1; false when it is no UTF-8 or holds a character beyond Latin-1.
bool Utf8ToLatin1(const std::string &text, std::string *latin1) {
    latin1->clear();
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            latin1->push_back(static_cast<char>(c));
            continue;
        }
        // Latin-1 ends at U+00FF, which UTF-8 writes as C3 BF: only C2 and C3 lead into it.
        if ((c != 0xC2 && c != 0xC3) || at + 1 >= text.size())
            return false;
        // Taking the second byte here advances at, so the loop's own step lands on the next
        // character.
        const unsigned char next = static_cast<unsigned char>(text[++at]);
        if ((next & 0xC0) != 0x80)
            return false;
        // The lead byte gives the top two bits and the continuation byte the low six: C3 A9
        // becomes 0xC0 | 0x29 = 0xE9, "é".
        latin1->push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
    }
    return true;
}

std::string Latin1ToUtf8(const std::string &text) {
    std::string utf8;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // 0xE4 ("ä") becomes C3 A4: its top two bits go into the lead byte, its low six into
            // the continuation byte.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// The choice is made once for the whole text: a single malformed sequence sends all of it through
// the Latin-1 conversion. In Latin-1 "März", E4 announces three bytes but "r" follows, so it is
// converted.
std::string LogTextAsUtf8(const std::string &text) { return IsUtf8(text) ? text : Latin1ToUtf8(text); }
