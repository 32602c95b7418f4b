// A JSON-lines row in any shape JSON allows, as a tool that rewrote a log leaves it: its members in
// another order, blanks between them, numbers such as 2.35e1, members of its own beside ours. Read
// through a JSON parser: simdjson where the build has it (about ten times nlohmann's speed on such
// rows), nlohmann's header-only one where it does not (the Windows build).
#pragma once

#include "runlog/log_format.h"

#include <cstddef>
#include <cstdint>

enum JsonMember { MEMBER_ABSENT, MEMBER_OF_ANOTHER_KIND, MEMBER_READ };

// What an object holds of our members: each one absent (or null), read, or of a kind we never write (a
// string where we write a number, a time that is none).
struct JsonMembers {
    JsonMember time = MEMBER_ABSENT, sample = MEMBER_ABSENT, celsius = MEMBER_ABSENT, error = MEMBER_ABSENT,
               event = MEMBER_ABSENT;
    double utc = 0;
    int64_t sampleNumber = 0;
    double value = 0;
};

// A sample number or an error index as JSON may hold it: a whole number, 12 or 12.0 (pandas writes a
// column with gaps as floats), in the range of our sample numbers.
bool IsSampleNumber(double number);

// The row the members make, by the rules of our rows: a reading where it has a value and a sample, a
// sensor error where it has an error index, an event where it has an event text.
LogRow JsonMembersRow(const JsonMembers &members);

// ROW_FOREIGN for what is no JSON object, or an object that is none of our rows.
LogRow Json_Object_Row(const char *line, size_t length);

// Our own rows of JSON lines, by their bounds as the logger writes them; ROW_FOREIGN for another shape.
LogRow Our_Json_Row(const char *line, size_t length);
// The format a first line of ours begins (the NUL bytes before it and its CR skipped: *line and *length
// are moved past them); LOG_FORMAT_UNKNOWN for any other line.
LogFormat Our_Format_Of_First_Line(const char **line, size_t *length);
