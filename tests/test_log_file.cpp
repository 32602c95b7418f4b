// The temperature log file, written to real files in a temporary folder.
// Built for Windows too; what only POSIX has (resource limits, links, FIFOs, SIGHUP's reopening,
// locales by name) is tested on Linux alone.
#include "support/files.h"
#include "support/log_bytes.h"
#include "func.h"
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "sensor_pty.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#endif

#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

const std::string kHeader = kClassicLogHeader;

class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        file_name = folder.path("temp_log.txt");
        time_counter = 0;
    }
    void TearDown() override { Close_Log_File(); }

    static std::string Padded(const std::string &text, size_t width) {
        return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
    }
    // The record as a person reads it: date, sample number and reading in their columns.
    static std::string Record(const std::string &date, int64_t sample, const std::string &reading) {
        return Padded(date, 20) + "; " + Padded(std::to_string(sample), 19) + "; " + Padded(reading, 7) + ";\r\n";
    }

    TempFolder folder;
};

TEST_F(LogFile, HeaderIsTheFixedFiftyFiveBytes) {
    ASSERT_EQ(kHeader.size(), 55u);
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    EXPECT_TRUE(File_Open);
    EXPECT_EQ(ReadFileBytes(file_name), kHeader);
    Close_Log_File();
    EXPECT_FALSE(File_Open);
    EXPECT_EQ(ReadFileBytes(file_name), kHeader);
}

TEST_F(LogFile, RecordsCarryDateSampleNumberAndReading) {
    const struct {
        float reading;
        const char *written;
    } readings[] = {{23.5f, "23.5"}, {-5.4f, "-5.4"}, {123.45f, "123.4"}, {0.04f, "0.0"}, {-99.9f, "-99.9"}};
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    std::string expected = kHeader;
    int sample = 0;
    for (const auto &r : readings) {
        ASSERT_EQ(Write_Log_Record(r.reading), LOG_OK);
        expected += Record(date_time_buff, sample++, r.written);
    }
    EXPECT_EQ(time_counter, 5);
    EXPECT_EQ(ReadFileBytes(file_name), expected) << "readable by a second reader while still open";
    Close_Log_File();
    EXPECT_EQ(ReadFileBytes(file_name), expected) << "nothing after the last record";
}

TEST_F(LogFile, RecordDateIsTheCurrentLocalTime) {
    char before[64], after[64];
    std::time_t now = std::time(nullptr);
    std::strftime(before, sizeof before, "%c", std::localtime(&now));
    Get_Current_DataTime();
    now = std::time(nullptr);
    std::strftime(after, sizeof after, "%c", std::localtime(&now));
    EXPECT_TRUE(std::strcmp(date_time_buff, before) == 0 || std::strcmp(date_time_buff, after) == 0) << date_time_buff;
}

TEST_F(LogFile, ShortDateIsPaddedAndLongOneWidensItsField) {
    const struct {
        const char *date;
        int64_t sample;
        float reading;
        std::string record;
    } cases[] = {
        {"1.2.26 8:32", 0, 23.5f, "         1.2.26 8:32;                   0;    23.5;\r\n"},
        {"Fri Dec 18 14:02:11 2026", 12, -5.4f, "Fri Dec 18 14:02:11 2026;                  12;    -5.4;\r\n"},
        {"02.11.2016  08:32:29", 7, 100.0f, "02.11.2016  08:32:29;                   7;   100.0;\r\n"},
        {"Freitag, 18. Dezember 2026, 14:02:11 MEZ", 2147483647, 0.04f,
         "Freitag, 18. Dezember 2026, 14:02:11 MEZ;          2147483647;     0.0;\r\n"},
        {"Fri Dec 18 14:02:11 2026", INT64_MAX, 21.0f, "Fri Dec 18 14:02:11 2026; 9223372036854775807;    21.0;\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        std::snprintf(date_time_buff, sizeof date_time_buff, "%s", c.date);
        time_counter = c.sample;
        char record[sizeof date_time_buff + 64];
        EXPECT_EQ(Format_Log_Record(record, sizeof record, c.reading), static_cast<int>(c.record.size()));
        EXPECT_EQ(record, c.record);
    }
}

// Appending goes on from the last record in the file: no second header, numbers that follow.
TEST_F(LogFile, AppendedRecordsFollowTheLastOne) {
    const std::string record7 = "Fri Dec 18 14:02:11 2026;                   7;    23.5;\r\n";
    const std::string cutShort = "Fri Dec 18 14:02:12 2026;  "; // a power cut in the middle of a record
    // Sample numbers beyond 32 bits: the record's 19 columns hold them, and the count goes on.
    const std::string record2147483647 = "Fri Dec 18 14:02:11 2026;          2147483647;    23.5;\r\n";
    const std::string recordBelowTheTop = "Fri Dec 18 14:02:11 2026; 9223372036854775806;    23.5;\r\n";
    const std::string recordAtTheTop = "Fri Dec 18 14:02:11 2026; 9223372036854775807;    23.5;\r\n";
    const struct {
        const char *name;
        bool exists;
        std::string file; // what the file holds before
        std::string kept; // what comes before the appended record
        int64_t next;     // its sample number
    } cases[] = {
        {"no file", false, "", kHeader, 0},
        {"an empty file", true, "", kHeader, 0},
        {"only the header", true, kHeader, kHeader, 0},
        {"records", true, kHeader + record7, kHeader + record7, 8},
        {"a record cut short at the end", true, kHeader + record7 + cutShort, kHeader + record7, 8},
        {"the last 32-bit number", true, kHeader + record2147483647, kHeader + record2147483647, 2147483648},
        {"the one below the last 64-bit number", true, kHeader + recordBelowTheTop, kHeader + recordBelowTheTop,
         INT64_MAX},
        // Beyond it the count cannot go: it stays there rather than turning negative.
        {"the last 64-bit number", true, kHeader + recordAtTheTop, kHeader + recordAtTheTop, INT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file_name.c_str());
        if (c.exists)
            std::ofstream(file_name, std::ios::binary) << c.file;
        time_counter = 99;
        ASSERT_EQ(Open_Log_File(LOG_APPEND), LOG_OK);
        EXPECT_EQ(time_counter, c.next);
        ASSERT_EQ(Write_Log_Record(24.0f), LOG_OK);
        EXPECT_EQ(time_counter, c.next == INT64_MAX ? INT64_MAX : c.next + 1);
        Close_Log_File();
        EXPECT_EQ(ReadFileBytes(file_name), c.kept + Record(date_time_buff, c.next, "24.0"));
    }
}

// Before appending, the bytes after the last line end are settled: a row of ours that lacks only its
// line end is ended and kept, anything else up to a row's length is cut off (a torn row must not
// read as a reading it never was), and a longer end makes the file foreign, left as it is.
TEST_F(LogFile, TornLastRowIsEndedWhenWholeAndCutOffOtherwise) {
    const std::string classic0 = "Fri Dec 18 14:02:11 2026;                   0;    21.0;\r\n";
    const std::string classic1 = "Fri Dec 18 14:02:12 2026;                   1;    23.5;";
    const std::string csvStart = kCsvLogHeader + std::string("2026-12-19T01:04:59.212Z,0,21.0,,,\n");
    const std::string jsonStart = R"({"time":"2026-12-19T01:04:59.212Z","sample":0,"celsius":21.0})"
                                  "\n";
    const std::string jsonError = R"({"time":"2026-12-19T01:05:00.212Z","error":2,"text":"No sensor is connected"})";
    const std::string jsonReading = R"({"time":"2026-12-19T01:05:00.212Z","sample":1,"celsius":-3.0})";
    const std::string longer(300, 'x');
    const struct {
        const char *name;
        const char *path;
        std::string before; // what ends the file before the torn part
        std::string end;    // the bytes after its last line end
        bool kept;          // ended with the line end and kept; else cut off
        int64_t next;       // the first sample number appended
    } cases[] = {
        {"classic: a whole record", "log.txt", kHeader + classic0, classic1, true, 2},
        {"classic: a whole record that lost its LF", "log.txt", kHeader + classic0, classic1 + "\r", true, 2},
        {"classic: a record with a long date", "log.txt", kHeader,
         "Freitag, 18. Dezember 2026 14:02:11 CET;" + classic1.substr(25), true, 2},
        {"classic: a reading cut short", "log.txt", kHeader + classic0, classic1.substr(0, 52), false, 1},
        {"classic: its last ';' missing", "log.txt", kHeader + classic0, classic1.substr(0, 54), false, 1},
        {"classic: a sample number cut short", "log.txt", kHeader + classic0, classic1.substr(0, 40), false, 1},
        {"classic: zero bytes", "log.txt", kHeader + classic0, std::string(16, '\0'), false, 1},
        {"csv: a whole reading", "log.csv", csvStart, "2026-12-19T01:05:00.212Z,1,23.5,,,", true, 2},
        {"csv: a whole sensor error", "log.csv", csvStart, "2026-12-19T01:05:00.212Z,,,2,\"No sensor is connected\",",
         true, 1},
        {"csv: a whole event", "log.csv", csvStart, "2026-12-19T01:05:00.212Z,,,,,\"stop\"", true, 1},
        {"csv: a reading cut short", "log.csv", csvStart, "2026-12-19T01:05:00.212Z,1,2", false, 1},
        {"csv: a reading without its last field", "log.csv", csvStart, "2026-12-19T01:05:00.212Z,1,23.5,,", false, 1},
        {"csv: a number in no shape of ours", "log.csv", csvStart, "2026-12-19T01:05:00.212Z,01,23.50,,,", false, 1},
        {"csv: an event cut short", "log.csv", csvStart, "2026-12-19T01:05:00.212Z,,,,,\"connec", false, 1},
        {"csv: a time cut short", "log.csv", csvStart, "2026-12-19T01:0", false, 1},
        {"jsonl: a whole reading", "log.jsonl", jsonStart, jsonReading, true, 2},
        {"jsonl: a whole sensor error", "log.jsonl", jsonStart, jsonError, true, 1},
        {"jsonl: a whole sensor error with its code", "log.jsonl", jsonStart,
         R"({"time":"2026-12-19T01:05:00.212Z","error":2,"code":"2","text":"No sensor is connected"})", true, 1},
        {"jsonl: a sensor error as written, its code a quote", "log.jsonl", jsonStart,
         Sensor_Error_Row(LOG_FORMAT_JSONL, "2026-12-19T01:05:00.212Z", 5, '"'), true, 1},
        {"jsonl: a sensor error as written, its code beyond ASCII", "log.jsonl", jsonStart,
         Sensor_Error_Row(LOG_FORMAT_JSONL, "2026-12-19T01:05:00.212Z", 5, '\xb0'), true, 1},
        {"jsonl: a whole event", "log.jsonl", jsonStart, R"({"time":"2026-12-19T01:05:00.212Z","event":"stop"})", true,
         1},
        {"jsonl: the only row, whole", "log.jsonl", "", jsonReading, true, 2},
        {"jsonl: an object cut short", "log.jsonl", jsonStart, jsonReading.substr(0, jsonReading.size() - 1), false, 1},
        {"jsonl: a reading without its celsius", "log.jsonl", jsonStart,
         R"({"time":"2026-12-19T01:05:00.212Z","sample":1})", false, 1},
        {"jsonl: a member of no row of ours", "log.jsonl", jsonStart,
         R"({"time":"2026-12-19T01:05:00.212Z","sample":1,"celsius":23.5,"x":1})", false, 1},
        {"jsonl: a member twice", "log.jsonl", jsonStart,
         R"({"time":"2026-12-19T01:05:00.212Z","sample":1,"sample":1,"celsius":23.5})", false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        file_name = folder.path(c.path);
        std::ofstream(file_name, std::ios::binary) << c.before + c.end;
        ASSERT_EQ(Log_File_Kind(file_name.c_str()), LOG_FILE_OURS);
        EXPECT_EQ(Torn_Last_Row(file_name.c_str()), c.kept ? "" : c.end);
        ASSERT_EQ(Open_Log_File(LOG_APPEND), LOG_OK);
        EXPECT_EQ(Torn_Row_Cut(), c.kept ? "" : c.end);
        EXPECT_EQ(time_counter, c.next);
        const std::string lineEnd = Log_Format_Of(c.path) == LOG_FORMAT_CLASSIC ? "\r\n" : "\n";
        const std::string ended = c.end.back() == '\r' ? c.end + "\n" : c.end + lineEnd;
        EXPECT_EQ(ReadFileBytes(file_name), c.before + (c.kept ? ended : ""));
        Close_Log_File();
        std::remove(file_name.c_str());
    }

    for (const std::string path : {"log.txt", "log.csv", "log.jsonl"}) {
        SCOPED_TRACE(path + ": more than a row after the last line end");
        file_name = folder.path(path);
        const std::string start = path == "log.txt" ? kHeader + classic0 : path == "log.csv" ? csvStart : jsonStart;
        std::ofstream(file_name, std::ios::binary) << start + longer;
        EXPECT_EQ(Log_File_Kind(file_name.c_str()), LOG_FILE_FOREIGN);
        EXPECT_TRUE(Log_File_End_Is_Foreign(file_name.c_str()));
        EXPECT_EQ(Torn_Last_Row(file_name.c_str()), "");
        // Only a file changed since it was looked at gets here; its bytes are kept.
        ASSERT_EQ(Open_Log_File(LOG_APPEND), LOG_OK);
        Close_Log_File();
        EXPECT_EQ(ReadFileBytes(file_name), start + longer + (path == "log.txt" ? "\r\n" : "\n"));
    }
}

// What was cut off is shown to a terminal and in a box: its control characters (an escape sequence,
// zero bytes) written out, a classic log's Latin-1 in UTF-8, its blanks kept.
TEST(LogBytesShown, ControlCharactersAreWrittenOutAndTheRestKept) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"Fri Dec 18 14:02:12 2026;    1;    2", "Fri Dec 18 14:02:12 2026;    1;    2"},
        {std::string("\0\0", 2) + "\x1B[2J\x7F\r", "\\x00\\x00\\x1B[2J\\x7F\\x0D"},
        {"18 M\xE4r 2026", "18 M\xC3\xA4r 2026"},
        {"\xC2\x9B"
         "31m \xC2\xB0"
         "C",
         "\\u009B31m \xC2\xB0"
         "C"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Log_Bytes_Shown(c.bytes), c.shown);
}

// Only a file that starts with the log's own header is one to continue; a torn header is not.
TEST_F(LogFile, KindOfAnExistingFileIsToldByItsHeader) {
    const struct {
        const char *name;
        bool exists;
        std::string file;
        int kind;
    } cases[] = {
        {"no file", false, "", LOG_FILE_NONE},
        {"an empty file", true, "", LOG_FILE_NONE},
        {"only the header", true, kHeader, LOG_FILE_OURS},
        {"a log with records", true, kHeader + " Fri Dec 18 14:02:11 2026;   7;  23.5;\r\n", LOG_FILE_OURS},
        {"a CSV file", true, "time,value\n2026-12-18,23.5\n", LOG_FILE_FOREIGN},
        {"a torn header", true, kHeader.substr(0, 30), LOG_FILE_FOREIGN},
        {"the header with LF line ends", true, kHeader.substr(0, 51) + "\n\n", LOG_FILE_FOREIGN},
        {"the header in UTF-8", true,
         "         Date & Time;     Local Time(sec);    T,\xC2\xB0"
         "C;\r\n\r\n",
         LOG_FILE_FOREIGN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file_name.c_str());
        if (c.exists)
            std::ofstream(file_name, std::ios::binary) << c.file;
        EXPECT_EQ(Log_File_Kind(file_name.c_str()), c.kind);
    }
}

// The end of the name chooses the format; a CSV or JSON-lines log of ours is told by its first line.
TEST_F(LogFile, KindOfACsvOrJsonLinesLogIsToldByItsFirstLine) {
    const std::string header = kCsvLogHeader;
    const std::string row = R"({"time":"2026-12-19T01:04:59.712Z","sample":7,"celsius":23.5})"
                            "\n";
    const struct {
        const char *name;
        const char *path;
        std::string file;
        int kind;
    } cases[] = {
        {"our CSV header", "log.csv", header, LOG_FILE_OURS},
        {"our CSV header, upper-case name", "LOG.CSV", header + "2026-12-19T01:04:59.712Z,7,23.5,,,\n", LOG_FILE_OURS},
        {"another CSV", "log.csv", "time,value\n2026-12-18,23.5\n", LOG_FILE_FOREIGN},
        {"a torn CSV header", "log.csv", header.substr(0, 20), LOG_FILE_FOREIGN},
        {"the classic header in a .csv", "log.csv", kHeader, LOG_FILE_FOREIGN},
        {"our JSON row", "log.jsonl", row, LOG_FILE_OURS},
        {"our event row", "log.jsonl",
         R"({"time":"2026-12-19T01:04:59.712Z","event":"start"})"
         "\n",
         LOG_FILE_OURS},
        {"other JSON", "log.jsonl", "{\"t\":1}\n", LOG_FILE_FOREIGN},
        {"a row cut short", "log.jsonl", row.substr(0, 40), LOG_FILE_FOREIGN},
        {"a CSV log named .txt", "log.txt", header, LOG_FILE_FOREIGN},
        {"an empty CSV", "log.csv", "", LOG_FILE_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path(c.path);
        std::ofstream(path, std::ios::binary) << c.file;
        EXPECT_EQ(Log_File_Kind(path.c_str()), c.kind);
        std::remove(path.c_str());
    }
}

// Appending goes on from the last reading row; a file emptied under us (copytruncate) gets its
// CSV header line again and is numbered from its start; JSON lines never have a header.
TEST_F(LogFile, CsvAndJsonLinesLogsKeepTheirHeaderOnceAndTheirNumbering) {
    for (const std::string name : {"log.csv", "log.jsonl"}) {
        SCOPED_TRACE(name);
        file_name = folder.path(name);
        const bool csv = name == "log.csv";
        const std::string header = csv ? kCsvLogHeader : "";
        const auto reading = [&](int64_t sample, const char *celsius) {
            return csv ? std::string(record_time) + "," + std::to_string(sample) + "," + celsius + ",,,\n"
                       : R"({"time":")" + std::string(record_time) + R"(","sample":)" + std::to_string(sample) +
                             R"(,"celsius":)" + celsius + "}\n";
        };
        const auto event = [&](const char *what) {
            return csv ? std::string(record_time) + ",,,,,\"" + what + "\"\n"
                       : R"({"time":")" + std::string(record_time) + R"(","event":")" + what + "\"}\n";
        };
        ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
        std::string expected = header;
        ASSERT_EQ(Write_Log_Event("start", nullptr), LOG_OK);
        expected += event("start");
        ASSERT_EQ(Write_Log_Record(21.5f), LOG_OK);
        expected += reading(0, "21.5");
        ASSERT_EQ(Write_Log_Record(-3.0f), LOG_OK);
        expected += reading(1, "-3.0");
        Close_Log_File();
        EXPECT_EQ(ReadFileBytes(file_name), expected);

        ASSERT_EQ(Open_Log_File(LOG_APPEND), LOG_OK);
        EXPECT_EQ(time_counter, 2);
        ASSERT_EQ(Write_Log_Record(22.0f), LOG_OK);
        expected += reading(2, "22.0");
        EXPECT_EQ(ReadFileBytes(file_name), expected) << "no second header";

#ifndef _WIN32 // Windows lets nobody empty a file that its writer holds
        ASSERT_EQ(truncate(file_name.c_str(), 0), 0);
        ASSERT_EQ(Write_Log_Record(23.0f), LOG_OK);
        EXPECT_EQ(ReadFileBytes(file_name), header + reading(0, "23.0"));
#endif
        Close_Log_File();
    }
}

// Rows written one right after another, faster than the clock's millisecond, each get a time of
// their own, later than the one before.
TEST_F(LogFile, TimesOfRowsInARowRiseByAMillisecondAtLeast) {
    file_name = folder.path("log.jsonl");
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    std::string last;
    for (int row = 0; row < 50; ++row) {
        ASSERT_EQ(Write_Log_Record(20.0f), LOG_OK);
        EXPECT_LT(last, record_time) << "row " << row;
        last = record_time;
    }
}

TEST_F(LogFile, OpeningAgainTruncates) {
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    Write_Log_Record(20.0f);
    Write_Log_Record(21.0f);
    Close_Log_File();
    time_counter = 0;
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    ASSERT_EQ(Write_Log_Record(22.0f), LOG_OK);
    Close_Log_File();
    EXPECT_EQ(ReadFileBytes(file_name), kHeader + Record(date_time_buff, 0, "22.0"));
}

TEST_F(LogFile, FileThatCannotBeCreatedIsReported) {
    file_name = folder.path("no/such/folder/log.txt");
    EXPECT_EQ(Open_Log_File(LOG_REPLACE), LOG_OPEN_FAILED);
    EXPECT_FALSE(File_Open);
    Close_Log_File(); // harmless
}

TEST_F(LogFile, PathIsUsedWholeHoweverLong) {
    std::string dir = folder.path();
    while (dir.size() < 400) {
        dir += "/a_rather_long_folder_name_for_logs";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
    }
    file_name = dir + "/temp_log.txt";
    ASSERT_GT(file_name.size(), 260u);
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    Close_Log_File();
    EXPECT_EQ(ReadFileBytes(file_name), kHeader);
}

std::string Repeated(const std::string &text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

// Messages name a long path by its first and last 90 characters; a cut never splits a character.
TEST(PathForMessage, LongOneKeepsItsEndsCutBetweenCharacters) {
    const std::string digits = Repeated("0123456789", 20); // 200 characters
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", face = "\xF0\x9F\x98\x80"; // é € 😀
    const struct {
        const char *name;
        std::string path;
        std::string shown;
    } cases[] = {
        {"short", "/var/lib/zek640/log.txt", "/var/lib/zek640/log.txt"},
        {"exactly 200", digits, digits},
        {"201", digits + "X", digits.substr(0, 90) + ellipsis + digits.substr(111) + "X"},
        {"200 characters in 400 bytes", Repeated(e, 200), Repeated(e, 200)},
        {"201 two-byte characters", Repeated(e, 201), Repeated(e, 90) + ellipsis + Repeated(e, 90)},
        {"cut beside three- and four-byte ones", Repeated("ab" + euro + face, 75),
         Repeated("ab" + euro + face, 22) + "ab" + ellipsis + euro + face + Repeated("ab" + euro + face, 22)},
        {"bytes that are no UTF-8", std::string(300, '\xB0'),
         std::string(90, '\xB0') + ellipsis + std::string(90, '\xB0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathForMessage(c.path), c.shown);
    }
}

// What a message names may hold a terminal's control sequences (a process's own name, an adapter's
// product string, a crafted log): the terminal is shown them, never given them.
TEST(LineForTerminal, ShowsControlsAndBytesThatAreNoUtf8AndKeepsTheRest) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        std::string line;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "in use by picocom (process 3678)", "in use by picocom (process 3678)"},
        {"a name beyond ASCII", "Me\xC3\x9F\xC3\xA4mter \xE2\x82\xAC \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x98\x80",
         "Me\xC3\x9F\xC3\xA4mter \xE2\x82\xAC \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x98\x80"},
        {"an xterm title and a cleared screen", "\x1B]2;OWNED\x07 \x1B[2J", "?]2;OWNED? ?[2J"},
        {"C0 within the line, its line ends too", std::string("a\0b\tc\rd\ne", 9), "a?b?c?d?e"},
        {"DEL",
         "a\x7F"
         "b",
         "a?b"},
        {"C1 as UTF-8: CSI, OSC, the first and the last",
         "\xC2\x9B"
         "2J \xC2\x9D"
         "2;x \xC2\x80 \xC2\x9F",
         "?2J ?2;x ? ?"},
        {"the first characters after C1 are kept",
         "\xC2\xA0\xC2\xB0"
         "C",
         "\xC2\xA0\xC2\xB0"
         "C"},
        {"CSI as a raw byte",
         "\x9B"
         "2J",
         replacement + "2J"},
        {"Latin-1 text",
         "M\xE4r 23\xB0"
         "C",
         "M" + replacement + "r 23" + replacement + "C"},
        {"a lead byte cut short, then ESC", "\xE2\x82\x1B[2J", replacement + "?[2J"},
        {"a lead byte at the end", "ab\xC3", "ab" + replacement},
        {"overlong forms", "\xC0\x9B \xE0\x82\x9B",
         replacement + replacement + " " + replacement + replacement + replacement},
        {"a surrogate and beyond U+10FFFF", "\xED\xA0\x80 \xF4\x90\x80\x80",
         replacement + replacement + replacement + " " + replacement + replacement + replacement + replacement},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LineForTerminal(c.line), c.shown);
    }
}

#ifndef _WIN32
// A file-size limit stands in for a disk that is full or fills up.
class FullDisk {
  public:
    explicit FullDisk(size_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit tight = saved_;
        tight.rlim_cur = bytes;
        std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
};

size_t RecordSize() {
    Get_Current_DataTime();
    return std::max<size_t>(std::strlen(date_time_buff), 20) + 33;
}

TEST_F(LogFile, HeaderThatDoesNotFitIsReportedAndLeavesNoPartOfIt) {
    {
        FullDisk full(20);
        EXPECT_EQ(Open_Log_File(LOG_REPLACE), LOG_WRITE_FAILED);
    }
    EXPECT_EQ(ReadFileBytes(file_name), "");
    EXPECT_NE(std::strstr(Log_File_Error(), "could not be written"), nullptr) << Log_File_Error();
}

// The disk fills up in the middle of the second record: the file ends after the first, whole.
TEST_F(LogFile, RecordThatDoesNotFitIsCutBackAndEarlierOnesStay) {
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    int first = 0, second = 0, third = 0;
    std::string firstDate;
    {
        FullDisk full(kHeader.size() + RecordSize() + 20);
        first = Write_Log_Record(20.0f);
        firstDate = date_time_buff;
        second = Write_Log_Record(21.0f);
    }
    EXPECT_EQ(first, LOG_OK);
    EXPECT_EQ(second, LOG_WRITE_FAILED);
    EXPECT_EQ(time_counter, 1);
    const std::string expected = kHeader + Record(firstDate, 0, "20.0");
    EXPECT_EQ(ReadFileBytes(file_name), expected);
    // Room again: the next record follows the last whole one, and closing adds nothing.
    third = Write_Log_Record(22.0f);
    EXPECT_EQ(third, LOG_OK);
    Close_Log_File();
    EXPECT_EQ(ReadFileBytes(file_name), expected + Record(date_time_buff, 1, "22.0"));
}

// logrotate's copytruncate copies the log away and empties it while it is open: the next
// record goes to the start of the emptied file, which begins anew with its header and its
// numbers, and a write that fails after the emptying is cut back without a gap of zero bytes.
TEST_F(LogFile, FileEmptiedUnderUsBeginsAnewWithoutZeroBytes) {
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    ASSERT_EQ(Write_Log_Record(20.0f), LOG_OK);
    ASSERT_EQ(Write_Log_Record(21.0f), LOG_OK);
    ASSERT_EQ(truncate(file_name.c_str(), 0), 0);
    ASSERT_EQ(Write_Log_Record(22.0f), LOG_OK);
    EXPECT_EQ(ReadFileBytes(file_name), kHeader + Record(date_time_buff, 0, "22.0"));

    ASSERT_EQ(truncate(file_name.c_str(), 0), 0);
    {
        FullDisk full(kHeader.size() + 10); // the header fits, the record does not
        EXPECT_EQ(Write_Log_Record(23.0f), LOG_WRITE_FAILED);
    }
    EXPECT_EQ(ReadFileBytes(file_name), kHeader);
    ASSERT_EQ(Write_Log_Record(24.0f), LOG_OK);
    Close_Log_File();
    EXPECT_EQ(ReadFileBytes(file_name), kHeader + Record(date_time_buff, 0, "24.0"));
}

// In a folder that everybody may write (/tmp), a link that another user put there is not
// followed, even by root; a link of the folder's owner or of our own is.
TEST_F(LogFile, LinkPlantedByAnotherUserInASharedFolderIsNotFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a link as another user takes root";
    const std::string shared = folder.path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string precious = folder.path("precious.txt");
    std::ofstream(precious, std::ios::binary) << "root's own file";
    const uid_t nobody = 65534;
    const struct {
        const char *name;
        uid_t link_owner;
        bool followed;
    } cases[] = {{"another user's link", nobody, false}, {"our own link", 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        file_name = shared + "/temp_log.txt";
        std::remove(file_name.c_str());
        ASSERT_EQ(symlink(precious.c_str(), file_name.c_str()), 0);
        ASSERT_EQ(lchown(file_name.c_str(), c.link_owner, c.link_owner), 0);
        const int opened = Open_Log_File(LOG_REPLACE);
        Close_Log_File();
        if (c.followed) {
            EXPECT_EQ(opened, LOG_OK);
            EXPECT_EQ(ReadFileBytes(precious), kHeader);
        } else {
            EXPECT_EQ(opened, LOG_OPEN_FAILED);
            EXPECT_EQ(ReadFileBytes(precious), "root's own file");
            EXPECT_NE(std::strstr(Log_File_Error(), "another user"), nullptr) << Log_File_Error();
        }
    }
}

// SIGHUP after a rotation opens the log by its name; where that cannot be done the open file is
// kept and written on, and where the name still means the open file, nothing changes.
TEST_F(LogFile, ReopeningKeepsTheOpenFileUnlessTheNewOneOpens) {
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    ASSERT_EQ(Write_Log_Record(20.0f), LOG_OK);
    EXPECT_EQ(Reopen_Log_File(file_name.c_str()), LOG_OK) << "our own lock on it is no obstacle";
    ASSERT_EQ(Write_Log_Record(21.0f), LOG_OK);
    const std::string kept = kHeader + ReadFileBytes(file_name).substr(kHeader.size());
    EXPECT_EQ(RecordCount(file_name), 2);

    const std::string rotated = file_name + ".1";
    ASSERT_EQ(rename(file_name.c_str(), rotated.c_str()), 0);
    ASSERT_EQ(mkdir(file_name.c_str(), 0755), 0); // the name can no longer be a log
    EXPECT_EQ(Reopen_Log_File(file_name.c_str()), LOG_OPEN_FAILED);
    EXPECT_TRUE(File_Open);
    ASSERT_EQ(Write_Log_Record(22.0f), LOG_OK);
    EXPECT_EQ(RecordCount(rotated), 3) << "the open file is written on";

    ASSERT_EQ(rmdir(file_name.c_str()), 0);
    EXPECT_EQ(Reopen_Log_File(file_name.c_str()), LOG_OK);
    ASSERT_EQ(Write_Log_Record(23.0f), LOG_OK);
    Close_Log_File();
    EXPECT_EQ(ReadFileBytes(file_name), kHeader + Record(date_time_buff, 0, "23.0"));
    EXPECT_EQ(RecordCount(rotated), 3);
}

TEST_F(LogFile, FileDeletedWhileOpenIsAWriteError) {
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    ASSERT_EQ(Write_Log_Record(20.0f), LOG_OK);
    ASSERT_EQ(std::remove(file_name.c_str()), 0);
    EXPECT_EQ(Write_Log_Record(21.0f), LOG_WRITE_FAILED);
    EXPECT_NE(std::strstr(Log_File_Error(), "deleted or moved away"), nullptr) << Log_File_Error();
}

TEST_F(LogFile, OnlyRegularFilesAreLogFiles) {
    const std::string fifo = folder.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SensorPty line;
    const std::string link = folder.path("link-to-device");
    ASSERT_EQ(symlink(line.path().c_str(), link.c_str()), 0);
    for (const std::string &path : {fifo, folder.path(), line.path(), link, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        file_name = path;
        EXPECT_EQ(Open_Log_File(LOG_REPLACE), LOG_OPEN_FAILED); // returns at once: nothing blocks on the pipe
        EXPECT_FALSE(File_Open);
        EXPECT_NE(std::strstr(Log_File_Error(), "not a regular file"), nullptr) << Log_File_Error();
    }
    EXPECT_FALSE(line.hungUp());
}
#endif

// A second acquisition on the same file (another copy of the program) must not touch it.
TEST_F(LogFile, FileThatAnotherAcquisitionWritesIsLeftAlone) {
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    ASSERT_EQ(Write_Log_Record(20.0f), LOG_OK);
    const std::string before = ReadFileBytes(file_name);
    FILE *first = file_out;
    file_out = nullptr;
    File_Open = false;

    EXPECT_EQ(Open_Log_File(LOG_REPLACE), LOG_OPEN_FAILED);
    EXPECT_FALSE(File_Open);
    EXPECT_NE(std::strstr(Log_File_Error(), "written by another acquisition"), nullptr) << Log_File_Error();
    EXPECT_NE(std::strstr(Log_File_Error(), file_name.c_str()), nullptr) << "names the file";
    EXPECT_EQ(ReadFileBytes(file_name), before) << "not truncated";

    std::fclose(first); // the first acquisition ends: the file is free again
    EXPECT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    EXPECT_EQ(ReadFileBytes(file_name), kHeader);
}

#ifndef _WIN32
std::string WholeDate(const char *locale) {
    char whole[1024];
    const std::time_t now = std::time(nullptr);
    locale_t chosen = newlocale(LC_ALL_MASK, locale, static_cast<locale_t>(nullptr));
    strftime_l(whole, sizeof whole, "%c", std::localtime(&now), chosen);
    freelocale(chosen);
    return whole;
}

// UTF-8 as Latin-1, or "" where a character is beyond it.
std::string Latin1Of(const std::string &utf8) {
    std::string latin1;
    for (size_t at = 0; at < utf8.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x80)
            latin1 += static_cast<char>(c);
        else if ((c == 0xC2 || c == 0xC3) && at + 1 < utf8.size())
            latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++at]) & 0x3F));
        else
            return "";
    }
    return latin1;
}

// In many locales "%c" is far longer than 50 bytes; the record carries all of it, in Latin-1 as
// the header is written. A date that Latin-1 cannot hold (Tamil, Khmer) is the C locale's, so that
// one file has one encoding.
TEST_F(LogFile, RecordCarriesTheWholeDateOfAnyLocaleInTheHeadersEncoding) {
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    const struct {
        const char *locale;
        bool latin1; // its date text is in Latin-1's characters
    } locales[] = {{"de_DE.UTF-8", true},
                   {"ta_IN.UTF-8", false},
                   {"km_KH.UTF-8", false},
                   {"pa_IN.UTF-8", false},
                   {"am_ET.UTF-8", false}};
    int tried = 0;
    for (const auto &l : locales) {
        SCOPED_TRACE(l.locale);
        if (!std::setlocale(LC_TIME, l.locale)) {
            ADD_FAILURE() << "locale not installed (scripts/setup makes it)";
            continue;
        }
        ++tried;
        const char *from = l.latin1 ? l.locale : "C";
        const std::string before = Latin1Of(WholeDate(from)); // the clock may pass a second meanwhile
        Get_Current_DataTime();
        const std::string after = Latin1Of(WholeDate(from));
        EXPECT_FALSE(before.empty());
        EXPECT_TRUE(before == date_time_buff || after == date_time_buff)
            << "record: " << date_time_buff << "\nexpected: " << before;
    }
    std::setlocale(LC_TIME, saved.c_str());
    EXPECT_EQ(tried, 5);
}

// A Tamil date in the classic log: the file as a whole is Latin-1 text, header and records alike,
// where the locale's own date would have put UTF-8 beside the header's 0xB0.
TEST_F(LogFile, ClassicLogUnderATamilLocaleHoldsOneEncoding) {
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    ASSERT_NE(std::setlocale(LC_TIME, "ta_IN.UTF-8"), nullptr) << "scripts/setup makes the locale";
    ASSERT_EQ(Open_Log_File(LOG_REPLACE), LOG_OK);
    ASSERT_EQ(Write_Log_Record(21.5f), LOG_OK);
    Close_Log_File();
    std::setlocale(LC_TIME, saved.c_str());
    const std::string bytes = ReadFileBytes(file_name);
    ASSERT_EQ(bytes.rfind(kHeader, 0), 0u);
    // Latin-1 throughout: the only byte above 0x7F is the header's degree sign.
    size_t high = 0;
    for (const char c : bytes)
        high += static_cast<unsigned char>(c) >= 0x80;
    EXPECT_EQ(high, 1u) << bytes;
    EXPECT_EQ(RecordCount(file_name), 1);
}
#endif

} // namespace
