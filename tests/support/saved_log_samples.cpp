#include "support/saved_log_samples.h"

#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale.h>

namespace {

std::string Padded(const std::string &text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

void WriteFile(const std::string &path, const std::string &bytes, bool append) {
    std::ofstream file(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    file << bytes;
}

std::string CelsiusText(float celsius) {
    const long tenths = std::lround(static_cast<double>(celsius) * 10.0);
    return (tenths < 0 ? "-" : "") + std::to_string(std::labs(tenths) / 10) + "." +
           std::to_string(std::labs(tenths) % 10);
}

std::string ClassicRecord(const std::string &date, long long sample, float celsius) {
    return Padded(date, 20) + "; " + Padded(std::to_string(sample), 19) + "; " + Padded(CelsiusText(celsius), 7) +
           ";\r\n";
}

std::string CLocaleDate(double time) {
    const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t before = uselocale(c);
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%c", &local);
    uselocale(before);
    freelocale(c);
    return text;
}

std::string RunningLocaleDate(double time) {
    char text[256];
    FormatLatin1DateTimeString(time, "%c", text, sizeof text);
    return text;
}

std::string UtcTime(double time) {
    char text[UTC_TIME_SIZE];
    FormatUtcDateTime(time, text, sizeof text);
    return text;
}

bool GermanLocale() {
    const char *time = std::setlocale(LC_TIME, nullptr);
    return time && std::strncmp(time, "de_DE", 5) == 0;
}

std::vector<Reading> Records(const History &history) {
    std::vector<HistoryPoint> points;
    history.pointsForView(history.firstTime(), history.lastTime(), 1 << 20, &points);
    std::vector<Reading> records;
    for (const HistoryPoint &point : points)
        if (!std::isnan(point.celsius))
            records.push_back({point.time, static_cast<float>(point.celsius)});
    return records;
}

void ExpectRecords(const History &history, const std::vector<Reading> &expected) {
    const std::vector<Reading> records = Records(history);
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t at = 0; at < records.size(); ++at) {
        EXPECT_NEAR(records[at].time, expected[at].time, 1e-6) << "record " << at;
        EXPECT_EQ(records[at].celsius, expected[at].celsius) << "record " << at;
    }
}

std::string ExportToText(const LogReader &reader, double from, double to, long long *rows) {
    std::FILE *out = std::tmpfile();
    *rows = reader.exportCsv(from, to, out);
    std::rewind(out);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, got);
    std::fclose(out);
    return text;
}

std::string ExpectedExport(const std::vector<Reading> &records, double from, double to) {
    std::string text = "time,celsius\n";
    for (const Reading &record : records)
        if (record.time >= from && record.time <= to)
            text += UtcTime(record.time) + "," + CelsiusText(record.celsius) + "\n";
    return text;
}

std::string LogOf(const FormatCase &format, const std::vector<Reading> &readings) {
    const std::string name = format.name;
    std::string log = name == "csv" ? kCsvHeader : name == "jsonl" ? "" : kClassicHeader;
    for (std::size_t at = 0; at < readings.size(); ++at) {
        const Reading &r = readings[at];
        const std::string sample = std::to_string(at);
        if (name == "csv") {
            log += UtcTime(r.time) + "," + sample + "," + CelsiusText(r.celsius) + ",,,\n";
            if (at == 4)
                log += UtcTime(r.time + 0.2) + ",,,2,\"No sensor is connected\",\n" + UtcTime(r.time + 0.25) +
                       ",,,5,\"undefined error!\",\n" + UtcTime(r.time + 0.3) + ",,,,,\"connection lost\"\n";
        } else if (name == "jsonl") {
            log += "{\"time\":\"" + UtcTime(r.time) + "\",\"sample\":" + sample +
                   ",\"celsius\":" + CelsiusText(r.celsius) + "}\n";
            if (at == 4)
                log += "{\"time\":\"" + UtcTime(r.time + 0.2) +
                       "\",\"error\":2,\"text\":\"No sensor is connected\"}\n" + "{\"time\":\"" +
                       UtcTime(r.time + 0.25) + "\",\"error\":5,\"text\":\"undefined error!\",\"code\":\"9\"}\n" +
                       "{\"time\":\"" + UtcTime(r.time + 0.3) + "\",\"event\":\"connection lost\"}\n";
        } else {
            const std::string date = format.german ? RunningLocaleDate(r.time) : CLocaleDate(r.time);
            log += ClassicRecord(date, static_cast<long long>(at), r.celsius);
        }
    }
    return log;
}

std::string CsvLog(const std::vector<double> &times) {
    std::string log = kCsvHeader;
    for (std::size_t at = 0; at < times.size(); ++at)
        log += UtcTime(times[at]) + "," + std::to_string(at) + "," + CelsiusText(static_cast<float>(at)) + ",,,\n";
    return log;
}

std::string ClassicLog(const std::vector<double> &times) {
    std::string log = kClassicHeader;
    for (std::size_t at = 0; at < times.size(); ++at)
        log += ClassicRecord(CLocaleDate(times[at]), static_cast<long long>(at), static_cast<float>(at));
    return log;
}
