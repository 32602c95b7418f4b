// The formats of a log: each row written from a record, byte for byte, and the texts escaped as JSON.
#include "runlog/log_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kTime[] = "2026-12-19T01:04:59.712Z";

Record Reading(int64_t sample, float celsius) {
    Record reading;
    reading.time = kTime;
    reading.date = "Sat Dec 19 02:04:59 2026";
    reading.sample = sample;
    reading.celsius = celsius;
    return reading;
}

Record Sensor_Error(int error, char code, const std::string &text) {
    Record sensor_error;
    sensor_error.kind = RECORD_SENSOR_ERROR;
    sensor_error.time = kTime;
    sensor_error.error = error;
    sensor_error.code = code;
    sensor_error.text = text;
    return sensor_error;
}

Record Event(const std::string &text) {
    Record event;
    event.kind = RECORD_EVENT;
    event.time = kTime;
    event.event = text;
    return event;
}

struct Written {
    const char *name;
    Record record;
    std::string csv, jsonl, broker;
};

TEST(LogFormat, EachRecordIsWrittenInEachFormat) {
    const std::vector<Written> cases = {
        {"reading", Reading(12, 23.0f), "2026-12-19T01:04:59.712Z,12,23.0,,,",
         R"({"time":"2026-12-19T01:04:59.712Z","sample":12,"celsius":23.0})",
         R"({"time":"2026-12-19T01:04:59.712Z","sample":12,"celsius":23})"},
        {"negative reading", Reading(0, -3.25f), "2026-12-19T01:04:59.712Z,0,-3.2,,,",
         R"({"time":"2026-12-19T01:04:59.712Z","sample":0,"celsius":-3.2})",
         R"({"time":"2026-12-19T01:04:59.712Z","sample":0,"celsius":-3.25})"},
        {"sensor error", Sensor_Error(2, '2', "No sensor is connected"),
         "2026-12-19T01:04:59.712Z,,,2,\"No sensor is connected\",",
         R"({"time":"2026-12-19T01:04:59.712Z","error":2,"text":"No sensor is connected","code":"2"})",
         R"({"time":"2026-12-19T01:04:59.712Z","error":2,"text":"No sensor is connected","code":"2"})"},
        {"sensor error of a byte above ASCII", Sensor_Error(5, '\xb0', "undefined error!"),
         "2026-12-19T01:04:59.712Z,,,5,\"undefined error!\",",
         R"({"time":"2026-12-19T01:04:59.712Z","error":5,"text":"undefined error!","code":"\u00b0"})",
         R"({"time":"2026-12-19T01:04:59.712Z","error":5,"text":"undefined error!","code":"\u00b0"})"},
        {"event", Event("connection lost"), "2026-12-19T01:04:59.712Z,,,,,\"connection lost\"",
         R"({"time":"2026-12-19T01:04:59.712Z","event":"connection lost"})", ""},
    };
    for (const Written &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Log_Row(LOG_FORMAT_CSV, c.record), c.csv);
        EXPECT_EQ(Log_Row(LOG_FORMAT_JSONL, c.record), c.jsonl);
        if (c.record.kind != RECORD_EVENT) {
            EXPECT_EQ(Broker_Payload(c.record), c.broker);
        }
    }
}

// A text with a quote, a backslash and a control character stays one field of one row, in every
// output the same JSON string.
TEST(LogFormat, TextsAreEscapedAsJsonInEveryOutput) {
    const Record sensor_error = Sensor_Error(5, 'x', "said \"hot\\cold\"\n\x01");
    const std::string text = R"("said \"hot\\cold\"\u000a\u0001")";
    EXPECT_EQ(Log_Row(LOG_FORMAT_CSV, sensor_error), std::string(kTime) + ",,,5," + text + ",");
    EXPECT_EQ(Log_Row(LOG_FORMAT_JSONL, sensor_error),
              "{\"time\":\"" + std::string(kTime) + "\",\"error\":5,\"text\":" + text + ",\"code\":\"x\"}");
    EXPECT_EQ(Broker_Payload(sensor_error),
              "{\"time\":\"" + std::string(kTime) + "\",\"error\":5,\"text\":" + text + ",\"code\":\"x\"}");
    const Record event = Event("a \"quoted\"\tevent");
    EXPECT_EQ(Log_Row(LOG_FORMAT_CSV, event), std::string(kTime) + R"(,,,,,"a \"quoted\"\u0009event")");
    EXPECT_EQ(Log_Row(LOG_FORMAT_JSONL, event),
              "{\"time\":\"" + std::string(kTime) + R"(","event":"a \"quoted\"\u0009event"})");
}

TEST(LogFormat, ClassicRecordAndHeaders) {
    EXPECT_EQ(Classic_Record(Reading(7, 21.5f)),
              "Sat Dec 19 02:04:59 2026;                   7;    21.5;\r\n");
    EXPECT_EQ(Log_Header(LOG_FORMAT_CLASSIC), "         Date & Time;     Local Time(sec);    T,\xB0" "C;\r\n\r\n");
    EXPECT_EQ(Log_Header(LOG_FORMAT_CSV), "time,sample,celsius,error,text,event\n");
    EXPECT_EQ(Log_Header(LOG_FORMAT_JSONL), "");
}

TEST(LogFormat, TheNameChoosesTheFormat) {
    const std::vector<std::pair<const char *, int>> cases = {
        {"temp_log.txt", LOG_FORMAT_CLASSIC}, {"run.csv", LOG_FORMAT_CSV},     {"RUN.CSV", LOG_FORMAT_CSV},
        {"run.jsonl", LOG_FORMAT_JSONL},      {"run.Jsonl", LOG_FORMAT_JSONL}, {"run.json", LOG_FORMAT_CLASSIC},
        {"csv", LOG_FORMAT_CLASSIC},          {"", LOG_FORMAT_CLASSIC},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Log_Format_Of(c.first), c.second) << c.first;
    EXPECT_EQ(Log_Format_Of(nullptr), LOG_FORMAT_CLASSIC);
}

} // namespace
