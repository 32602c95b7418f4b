// One record of a run, as the logic makes it once and hands it to every output: the log file,
// standard output, the broker and the live history.
#pragma once

#include <cstdint>
#include <string>

enum RecordKind { RECORD_READING, RECORD_SENSOR_ERROR, RECORD_EVENT };

struct Record {
    RecordKind kind = RECORD_READING;
    std::string time;   // UTC, as every output writes it: "2026-12-19T01:04:59.712Z"
    std::string date;   // the same clock reading as the locale's "%c" in Latin-1, for the classic log
    int64_t sample = 0; // of a reading
    float celsius = 0;  // of a reading
    int error = 0;      // of a sensor error: the index of its text
    char code = 0;      // of a sensor error: the byte the sensor sent
    std::string text;   // of a sensor error: what it means
    std::string event;  // of an event: "start", "stop", "connection lost", ...
};
