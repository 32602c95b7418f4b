// The rows of a JSON-lines log as the reader takes them apart, in our shape and in the shapes another
// tool leaves when it rewrites a log; on Windows too, where another JSON parser reads them.
#include "runlog/log_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// A JSON-lines log that another tool rewrote is read as JSON: its members in any order, with blanks,
// numbers in any of JSON's forms, members of its own and null ones (pandas' empty cells) beside ours.
// What is no JSON object, or holds a member of a kind we never write, is no record.
TEST(JsonRows, RowsInAnotherToolsShapeAreReadAsJson) {
    const double second = 1762761600.5; // 2025-11-10T08:00:00.500Z
    const struct {
        const char *name;
        const char *line;
        RowKind kind;
        std::int64_t sample;
        float celsius;
    } cases[] = {
        {"ours", R"({"time":"2025-11-10T08:00:00.500Z","sample":12,"celsius":23.5})", ROW_READING, 12, 23.5f},
        {"keys in another order", R"({"celsius":23.5,"sample":12,"time":"2025-11-10T08:00:00.500Z"})", ROW_READING, 12,
         23.5f},
        {"blanks, as Python writes it", R"({"time": "2025-11-10T08:00:00.500Z", "sample": 12, "celsius": 23.5})",
         ROW_READING, 12, 23.5f},
        {"blanks around the braces",
         " { \"celsius\" : 23.5 ,\t\"sample\" : 12 , \"time\" : \"2025-11-10T08:00:00.500Z\" } ", ROW_READING, 12,
         23.5f},
        {"an exponent and a whole float", R"({"time":"2025-11-10T08:00:00.500Z","sample":12.0,"celsius":2.35e1})",
         ROW_READING, 12, 23.5f},
        {"a whole value", R"({"time":"2025-11-10T08:00:00.500Z","celsius":-5,"sample":3})", ROW_READING, 3, -5.0f},
        {"an escaped time", R"({"sample":12,"celsius":23.5,"time":"2025-11-10T08:00:00.500\u005A"})", ROW_READING, 12,
         23.5f},
        {"members of its own ignored",
         R"({"sample":12,"unit":"\u00b0C","celsius":23.5,"n":[1,{"a":null}],"time":"2025-11-10T08:00:00.500Z"})",
         ROW_READING, 12, 23.5f},
        {"pandas' nulls and floats",
         R"({"time":"2025-11-10T08:00:00.500Z","sample":12.0,"celsius":23.5,"error":null,"text":null,"code":null,"event":null})",
         ROW_READING, 12, 23.5f},
        {"a sensor error, rewritten",
         R"({"text": "a \"quoted\" text\/", "error": 1, "time": "2025-11-10T08:00:00.500Z"})", ROW_SENSOR_ERROR, 0, 0},
        {"a sensor error, as pandas writes it",
         R"({"time":"2025-11-10T08:00:00.500Z","sample":null,"celsius":null,"error":1.0,"text":"t","code":"1","event":null})",
         ROW_SENSOR_ERROR, 0, 0},
        {"an event, rewritten", R"({"event": "start", "time": "2025-11-10T08:00:00.500Z"})", ROW_EVENT, 0, 0},
        {"a string where the value belongs", R"({"time":"2025-11-10T08:00:00.500Z","sample":12,"celsius":"23.5"})",
         ROW_FOREIGN, 0, 0},
        {"a number where the time belongs", R"({"sample":12,"celsius":23.5,"time":1762761600.5})", ROW_FOREIGN, 0, 0},
        {"a number where the event belongs", R"({"event":5,"time":"2025-11-10T08:00:00.500Z"})", ROW_FOREIGN, 0, 0},
        {"a sample that is no whole number", R"({"time":"2025-11-10T08:00:00.500Z","sample":12.5,"celsius":23.5})",
         ROW_FOREIGN, 0, 0},
        {"a negative sample", R"({"time":"2025-11-10T08:00:00.500Z","sample":-1,"celsius":23.5})", ROW_FOREIGN, 0, 0},
        {"a value without a sample", R"({"time":"2025-11-10T08:00:00.500Z","celsius":23.5})", ROW_FOREIGN, 0, 0},
        {"no time", R"({"sample":12,"celsius":23.5})", ROW_FOREIGN, 0, 0},
        {"a time of another shape", R"({"sample":12,"celsius":23.5,"time":"2025-11-10 08:00:00"})", ROW_FOREIGN, 0, 0},
        {"an array", R"([{"time":"2025-11-10T08:00:00.500Z","sample":12,"celsius":23.5}])", ROW_FOREIGN, 0, 0},
        {"cut short", R"({"celsius":23.5,"sample":12,"time":"2025-11-10T08:00:00.500Z")", ROW_FOREIGN, 0, 0},
        {"two rows that lost the line end between them",
         R"({"celsius":23.5,"sample":12,"time":"2025-11-10T08:00:00.500Z"}{"celsius":23.5,"sample":13,"time":"2025-11-10T08:00:01.000Z"})",
         ROW_FOREIGN, 0, 0},
        {"no JSON", "some note someone typed", ROW_FOREIGN, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LogRow row = JsonRow(c.line, std::strlen(c.line));
        EXPECT_EQ(row.kind, c.kind);
        if (c.kind != ROW_FOREIGN) {
            EXPECT_EQ(row.time, second);
        }
        if (c.kind == ROW_READING) {
            EXPECT_EQ(row.sample, c.sample);
            EXPECT_EQ(row.celsius, c.celsius);
        }
    }
}

} // namespace
