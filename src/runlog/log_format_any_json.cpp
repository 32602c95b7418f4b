// The reader's JSON lines in any shape: ours by their bounds, those another tool rewrote through the
// JSON parser. Apart from the rest of the formats, so that a program that only writes logs (zek640-log)
// carries no JSON parser.
#include "runlog/json_object_row.h"
#include "runlog/log_format.h"

LogRow JsonRow(const char *line, size_t length) {
    const LogRow row = Our_Json_Row(line, length);
    return row.kind == ROW_FOREIGN ? Json_Object_Row(line, length) : row;
}

LogFormat FormatOfFirstLine(const char *line, size_t length) {
    const LogFormat ours = Our_Format_Of_First_Line(&line, &length);
    if (ours != LOG_FORMAT_UNKNOWN)
        return ours;
    // A JSON-lines log that another tool rewrote begins with a record of ours in another shape.
    const RowKind kind = JsonRow(line, length).kind;
    return kind == ROW_READING || kind == ROW_SENSOR_ERROR || kind == ROW_EVENT ? LOG_FORMAT_JSONL : LOG_FORMAT_UNKNOWN;
}
