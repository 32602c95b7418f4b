// A JSON-lines log that another tool rewrote opens as the log it was: written by the logger's own
// writer, rewritten by Python's json module (its members in another order, blanks after ':' and ','),
// and drawn by zek640_logger --plot, the real program without a display, to the same CSV.
#include "support/files.h"
#include "runlog/log_writer.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

Record Reading_At(const std::string &time, int64_t sample, float celsius) {
    Record record;
    record.time = time;
    record.sample = sample;
    record.celsius = celsius;
    return record;
}

// The log as the logger writes it: readings, a sensor error whose text needs escaping, an event.
void Write_Log(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    Record error;
    error.kind = RECORD_SENSOR_ERROR;
    error.time = "2026-11-10T08:00:01.000Z";
    error.error = 5;
    error.code = '"';
    error.text = "a \"quoted\" text\x1f";
    Record event;
    event.kind = RECORD_EVENT;
    event.time = "2026-11-10T08:00:02.000Z";
    event.event = "connection back";
    const std::vector<Record> records = {Reading_At("2026-11-10T08:00:00.000Z", 0, 20.5f),
                                         Reading_At("2026-11-10T08:00:00.500Z", 1, -3.0f),
                                         error,
                                         event,
                                         Reading_At("2026-11-10T08:00:02.500Z", 2, 21.0f),
                                         Reading_At("2026-11-10T08:00:03.000Z", 3, 99.9f)};
    EXPECT_EQ(Write_Log_Header(file, LOG_FORMAT_JSONL), 0);
    for (const Record &record : records)
        EXPECT_EQ(Append_Log_Record(file, LOG_FORMAT_JSONL, record), 0);
    std::fclose(file);
}

// A program's exit code, what it said on its standard error kept in `said`.
int Exit_Code_Of(const std::vector<std::string> &command, const std::string &said) {
    const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ChildSetup setup;
    setup.command = command;
    setup.environment = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    setup.stderrFd = err;
    ChildProcess child(setup);
    ::close(err);
    return child.Wait(60000);
}

// Each row's members in the reverse order, written as json.dumps writes them: ", " and ": ".
const char kRewrite[] = "import json, sys\n"
                        "with open(sys.argv[1]) as log, open(sys.argv[2], 'w') as rewritten:\n"
                        "    for line in log:\n"
                        "        row = json.loads(line)\n"
                        "        rewritten.write(json.dumps(dict(reversed(list(row.items())))) + '\\n')\n";

TEST(RewrittenLog, AJsonLinesLogThatPythonRewroteDrawsTheSameCsv) {
    TempFolder folder;
    Write_Log(folder.path("run.jsonl"));
    ASSERT_EQ(Exit_Code_Of({"python3", "-c", kRewrite, folder.path("run.jsonl"), folder.path("rewritten.jsonl")},
                           folder.path("python.err")),
              0)
        << ReadFileBytes(folder.path("python.err"));
    const std::string rewritten = ReadFileBytes(folder.path("rewritten.jsonl"));
    ASSERT_EQ(rewritten.rfind("{\"celsius\": 20.5, \"sample\": 0, \"time\": ", 0), 0u) << rewritten;

    for (const char *log : {"run.jsonl", "rewritten.jsonl"}) {
        SCOPED_TRACE(log);
        EXPECT_EQ(Exit_Code_Of({LOGGER_PATH, "--plot", folder.path(log), "--output", folder.path(log) + ".csv"},
                               folder.path("plot.err")),
                  0);
        EXPECT_EQ(ReadFileBytes(folder.path("plot.err")), "");
    }
    const std::string original = ReadFileBytes(folder.path("run.jsonl.csv"));
    EXPECT_EQ(original, "time,celsius\n2026-11-10T08:00:00.000Z,20.5\n2026-11-10T08:00:00.500Z,-3.0\n"
                        "2026-11-10T08:00:02.500Z,21.0\n2026-11-10T08:00:03.000Z,99.9\n");
    EXPECT_EQ(ReadFileBytes(folder.path("rewritten.jsonl.csv")), original);
}

} // namespace
