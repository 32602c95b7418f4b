#include "runlog/log_rows.h"

#include "runlog/log_dates.h"

const char kClassicHeaderStart[] = "         Date & Time;";
const char kCsvHeader[] = "time,sample,celsius,error,text,event";
const char kJsonStart[] = "{\"time\":\"";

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

LogFormat FormatOfFirstLine(const char *line, std::size_t length) {
    for (; length > 0 && *line == '\0'; --length)
        ++line;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (StartsWith(line, length, kClassicHeaderStart))
        return LOG_FORMAT_CLASSIC;
    if (length == sizeof kCsvHeader - 1 && std::memcmp(line, kCsvHeader, length) == 0)
        return LOG_FORMAT_CSV;
    return StartsWith(line, length, kJsonStart) ? LOG_FORMAT_JSONL : LOG_FORMAT_UNKNOWN;
}
