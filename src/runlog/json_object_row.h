// A JSON-lines row in any shape JSON allows, as a tool that rewrote a log leaves it: its members in
// another order, blanks between them, numbers such as 2.35e1, members of its own beside ours. Read
// through a JSON parser, the one the build found.
#pragma once

#include "runlog/log_format.h"

#include <cstddef>

// A reading where the object has a "time" and a "celsius" and "sample" as numbers, a sensor error where
// it has an "error" index, an event where it has an "event" text; ROW_FOREIGN for what is none of
// them, a member of the wrong kind, or no JSON object at all.
LogRow Json_Object_Row(const char *line, size_t length);
