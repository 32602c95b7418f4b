// Writing a log, and reading its start and its end as far as writing on it needs.
#include "runlog/log_writer.h"

#include "platform/core/engine_core.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr long END_BYTES = 4096; // the end of a log that is read for its last records: more than any row

int Write_Text(FILE *file, const std::string &text) { return WriteWhole(file, text.c_str(), text.size()); }

// The last bytes of a file, where its last records are.
std::string Tail_Of(const char *path, long bytes) {
    FILE *file = OpenFileForReading(path);
    if (!file)
        return "";
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, size > bytes ? size - bytes : 0, SEEK_SET);
    std::string tail(static_cast<size_t>(std::min(size > 0 ? size : 0, bytes)), '\0');
    tail.resize(std::fread(&tail[0], 1, tail.size(), file));
    std::fclose(file);
    return tail;
}

// What follows the last line end in the bytes at a log's end (the whole file where it is shorter).
int End_Of(int format, size_t longest_row, const std::string &end_bytes, std::string *after) {
    const std::string line_end = Line_End(format);
    const size_t last = end_bytes.rfind(line_end);
    *after = last == std::string::npos ? end_bytes : end_bytes.substr(last + line_end.size());
    if (after->empty())
        return END_CLEAN;
    if (after->size() > longest_row)
        return END_TOO_LONG;
    return Is_Whole_Row(format, Without_Half_Line_End(format, *after)) ? END_WHOLE_ROW : END_CUT_SHORT;
}

// Before a log is appended to, it is made to end in a whole record: a row that lost only its line
// end gets it, a row cut short (a power cut) is cut off and kept in *cut for the front end to say.
// More bytes than a row are never cut: a file that ends so is foreign and asked about first, and one
// that was changed since only has its line ended, its bytes kept.
int End_In_A_Whole_Record(FILE *file, const char *path, size_t longest_row, std::string *cut) {
    const int format = Log_Format_Of(path);
    std::string after;
    const int end = Log_End(path, longest_row, &after);
    if (end == END_CLEAN)
        return 0;
    if (end == END_CUT_SHORT) {
        const long long length = LogFileLength(file);
        const int error = length >= static_cast<long long>(after.size())
                              ? CutLogFile(file, length - static_cast<long long>(after.size()))
                              : FILE_ERR_WRITE_FAILED;
        if (error == 0)
            *cut = after;
        return error;
    }
    const bool half_line_end = Without_Half_Line_End(format, after) != after;
    return Write_Text(file, half_line_end ? "\n" : Line_End(format));
}

} // namespace

int Write_Log_Header(FILE *file, int format) {
    const std::string header = Log_Header(format);
    return header.empty() ? 0 : Write_Text(file, header);
}

int Append_Log_Record(FILE *file, int format, const Record &record) {
    return Write_Text(file, format == LOG_FORMAT_CLASSIC ? Classic_Record(record) : Log_Row(format, record) + "\n");
}

bool Log_Was_Emptied(FILE *file) { return LogFileLength(file) == 0; }

int Begin_Log(FILE *file, const char *path, bool append, size_t longest_row, int64_t *next_sample, std::string *cut) {
    cut->clear();
    if (append) {
        const int ended = End_In_A_Whole_Record(file, path, longest_row, cut);
        if (ended != 0)
            return ended;
    }
    const std::string record = append ? Last_Log_Record(path, longest_row) : "";
    const int64_t last = record.empty() ? NO_SAMPLE : Sample_Number_Of(record, Log_Format_Of(path));
    *next_sample = last < INT64_MAX ? last + 1 : last;
    if (!append || Log_Size(path) <= 0)
        return Write_Log_Header(file, Log_Format_Of(path));
    return 0;
}

void Close_Log(FILE *file) { std::fclose(file); }

int Log_End(const char *path, size_t longest_row, std::string *after) {
    return End_Of(Log_Format_Of(path), longest_row, Tail_Of(path, END_BYTES), after);
}

std::string Last_Log_Record(const char *path, size_t longest_row) {
    const int format = Log_Format_Of(path);
    const std::string line_end_text = Line_End(format);
    std::string tail = Tail_Of(path, END_BYTES);
    std::string after;
    if (End_Of(format, longest_row, tail, &after) == END_CUT_SHORT)
        tail.resize(tail.size() - after.size());
    for (size_t end = tail.size(); end > 0;) {
        const size_t line_end = tail.rfind(line_end_text, end - 1);
        const size_t start = line_end == std::string::npos ? 0 : line_end + line_end_text.size();
        const std::string line = Without_Half_Line_End(format, tail.substr(start, end - start));
        if (Sample_Number_Of(line, format) != NO_SAMPLE)
            return line;
        end = line_end == std::string::npos ? 0 : line_end;
    }
    return "";
}

int Log_Kind_By_Start(const char *path) {
    errno = 0;
    FILE *file = OpenFileForReading(path);
    // A file we may not read cannot be shown to be a log; a folder, a pipe or a device is no file
    // of anybody's, and opening it as the log says what it is.
    if (!file)
        return errno == EACCES || errno == EPERM ? LOG_FILE_FOREIGN : LOG_FILE_NONE;
    char start[1024];
    const size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    if (got == 0)
        return LOG_FILE_NONE;
    const std::string bytes(start, got);
    const int format = Log_Format_Of(path);
    if (format == LOG_FORMAT_CLASSIC)
        return bytes.rfind(Classic_Log_Header, 0) == 0 ? LOG_FILE_OURS : LOG_FILE_FOREIGN;
    // Our first line, header or row, was written whole with its line end; a JSON-lines log of one row
    // may have lost only that.
    const size_t line_end = bytes.find('\n');
    if (line_end == std::string::npos)
        return format == LOG_FORMAT_JSONL && got < sizeof start && Is_Whole_Row(format, bytes) ? LOG_FILE_OURS
                                                                                               : LOG_FILE_FOREIGN;
    const std::string line = bytes.substr(0, line_end);
    const bool ours = format == LOG_FORMAT_CSV ? line == Csv_Log_Header : Is_Our_Json_Row(line);
    return ours ? LOG_FILE_OURS : LOG_FILE_FOREIGN;
}

long Log_Size(const char *path) {
    FILE *file = OpenFileForReading(path);
    if (!file)
        return -1;
    const long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    std::fclose(file);
    return size;
}
