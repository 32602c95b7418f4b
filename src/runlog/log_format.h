// The formats of a log. The end of a log's name chooses its format: ".csv" CSV with a header line,
// ".jsonl" JSON lines, anything else the classic format, with readings only. CSV and JSON lines are
// UTF-8 with LF line ends and hold a row for each reading, each sensor error and each event, all with
// UTC times; standard output writes the same rows.
#pragma once

enum LogFormat { LOG_FORMAT_UNKNOWN = -1, LOG_FORMAT_CLASSIC, LOG_FORMAT_CSV, LOG_FORMAT_JSONL };
