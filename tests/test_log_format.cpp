// The formats of a log: each row written from a record, byte for byte, and the texts escaped as JSON.
#include "runlog/log_format.h"
#include "runlog/log_writer.h"

#include "support/files.h"
#include "support/log_bytes.h"
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#include <fstream>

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
    EXPECT_EQ(Classic_Record(Reading(7, 21.5f)), "Sat Dec 19 02:04:59 2026;                   7;    21.5;\r\n");
    EXPECT_EQ(Log_Header(LOG_FORMAT_CLASSIC), kClassicLogHeader);
    EXPECT_EQ(Log_Header(LOG_FORMAT_CSV), kCsvLogHeader);
    EXPECT_EQ(Log_Header(LOG_FORMAT_JSONL), "");
}

// The reader takes from a row what the writer wrote into it: its kind, a reading's sample and value
// (as the row rounds it) and a classic record's date.
void ExpectReadBack(int format, const std::string &line, const Record &record) {
    LogRow row;
    if (format == LOG_FORMAT_CLASSIC) {
        const char *date = nullptr;
        size_t dateLength = 0;
        ASSERT_TRUE(ClassicFields(line.data(), line.size(), &date, &dateLength, &row));
        EXPECT_EQ(std::string(date, dateLength), record.date);
        row.kind = ROW_READING;
    } else {
        row = format == LOG_FORMAT_CSV ? CsvRow(line.data(), line.size()) : JsonRow(line.data(), line.size());
    }
    const RowKind kinds[] = {ROW_READING, ROW_SENSOR_ERROR, ROW_EVENT};
    EXPECT_EQ(row.kind, kinds[record.kind]);
    if (record.kind == RECORD_READING) {
        EXPECT_EQ(row.sample, record.sample);
        EXPECT_EQ(Celsius_Text(row.celsius), Celsius_Text(record.celsius));
    }
}

// What the writer writes, the parser takes for a whole row of ours with its sample number and date;
// no row cut short is taken for one.
TEST(LogFormat, EachRowWrittenIsReadBackWholeAndNoneCutShortIs) {
    struct Case {
        const char *name;
        Record record;
    };
    const std::vector<Case> cases = {
        {"reading", Reading(12, 23.0f)},
        {"largest sample", Reading(INT64_MAX, -9999.0f)},
        {"sensor error", Sensor_Error(1, '1', "There was a short-circuit in the sensor detected")},
        {"escaped code byte", Sensor_Error(5, '"', "undefined error!")},
        {"code byte above ASCII", Sensor_Error(5, '\xff', "undefined error!")},
        {"escaped text", Sensor_Error(5, '9', "a \"quoted\" \\ text\x1f")},
        {"event", Event("connection back")},
    };
    for (const int format : {LOG_FORMAT_CLASSIC, LOG_FORMAT_CSV, LOG_FORMAT_JSONL}) {
        for (const Case &c : cases) {
            if (format == LOG_FORMAT_CLASSIC && c.record.kind != RECORD_READING)
                continue; // the classic log holds readings only
            SCOPED_TRACE(std::string(c.name) + " in format " + std::to_string(format));
            const std::string row = format == LOG_FORMAT_CLASSIC ? Classic_Record(c.record) : Log_Row(format, c.record);
            const std::string line = format == LOG_FORMAT_CLASSIC ? row.substr(0, row.size() - 2) : row;
            EXPECT_TRUE(Is_Whole_Row(format, line)) << line;
            EXPECT_EQ(Sample_Number_Of(line, format), c.record.kind == RECORD_READING ? c.record.sample : NO_SAMPLE);
            EXPECT_EQ(Record_Date(format, line), format == LOG_FORMAT_CLASSIC ? c.record.date : c.record.time);
            ExpectReadBack(format, line, c.record);
            if (format == LOG_FORMAT_JSONL) {
                EXPECT_TRUE(Is_Our_Json_Row(line));
            }
            for (size_t length = 0; length < line.size(); ++length)
                EXPECT_FALSE(Is_Whole_Row(format, line.substr(0, length))) << line.substr(0, length);
            if (format == LOG_FORMAT_CLASSIC) {
                EXPECT_EQ(Without_Half_Line_End(format, line + "\r"), line);
            }
        }
    }
}

// Rows that are not ours, though they look like them, are never taken for whole rows.
TEST(LogFormat, RowsOfAnotherShapeAreNotOurs) {
    const std::vector<std::pair<int, std::string>> cases = {
        {LOG_FORMAT_CSV, "2026-12-19T01:04:59.712Z,12,23.0,,"},
        {LOG_FORMAT_CSV, "2026-12-19T01:04:59.712Z,012,23.0,,,"},
        {LOG_FORMAT_CSV, "2026-12-19T01:04:59.712Z,12,23,,,"},
        {LOG_FORMAT_CSV, "2026-12-19 01:04:59,12,23.0,,,"},
        {LOG_FORMAT_CSV, "2026-12-19T01:04:59.712Z,,,7,\"text\","},
        {LOG_FORMAT_CSV, "2026-12-19T01:04:59.712Z,,,5,\"bad \\q escape\","},
        {LOG_FORMAT_CSV, "2026-12-19T01:04:59.712Z,,,5,\"raw \x01 control\","},
        {LOG_FORMAT_JSONL, R"({"time":"2026-12-19T01:04:59.712Z","sample":12,"celsius":"23.0"})"},
        {LOG_FORMAT_JSONL, R"({"sample":12,"time":"2026-12-19T01:04:59.712Z","celsius":23.0})"},
        {LOG_FORMAT_JSONL, R"({"time":"2026-12-19T01:04:59.712Z","sample":12,"sample":13,"celsius":23.0})"},
        {LOG_FORMAT_JSONL, R"({"time":"2026-12-19T01:04:59.712Z","event":"unfinished \u00"})"},
        {LOG_FORMAT_CLASSIC, "Sat Dec 19 02:04:59 2026;                   7;    21.5"},
        {LOG_FORMAT_CLASSIC, "Sat Dec 19 02:04:59 2026; 7; 21.5;"},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(Is_Whole_Row(c.first, c.second)) << c.second;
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

// A log that ends in a sensor error row with escaped texts, its line end lost, is a log of ours that
// appending ends and goes on with: the row is kept, never cut off as torn, and the numbering follows.
TEST(LogWriter, AnEscapedRowWithoutItsLineEndIsKeptWhenALogIsAppendedTo) {
    TempFolder folder;
    const size_t longest_row = 4096;
    for (const char *name : {"run.csv", "run.jsonl"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.path(name);
        const int format = Log_Format_Of(path.c_str());
        const std::string error_row = Log_Row(format, Sensor_Error(5, '"', "a \"quoted\"\x1f text"));
        {
            std::ofstream file(path, std::ios::binary);
            file << Log_Header(format) << Log_Row(format, Reading(41, 20.5f)) << "\n" << error_row;
        }
        ASSERT_EQ(Log_Kind_By_Start(path.c_str()), LOG_FILE_OURS);
        int error = 0;
        FILE *log = OpenLogFile(path.c_str(), 1, &error);
        ASSERT_NE(log, nullptr) << GetLogFileErrorString(error);
        int64_t next_sample = -1;
        std::string cut;
        ASSERT_EQ(Begin_Log(log, path.c_str(), true, longest_row, &next_sample, &cut), 0);
        EXPECT_EQ(cut, "");
        EXPECT_EQ(next_sample, 42);
        EXPECT_EQ(Append_Log_Record(log, format, Reading(next_sample, 21.0f)), 0);
        Close_Log(log);
        EXPECT_EQ(ReadFileBytes(path), Log_Header(format) + Log_Row(format, Reading(41, 20.5f)) + "\n" + error_row +
                                           "\n" + Log_Row(format, Reading(42, 21.0f)) + "\n");
    }
}

} // namespace
