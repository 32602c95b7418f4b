// Log files. A log is worth only what it holds whole: it must be a regular file (a pipe would
// swallow the records and then block the program, a device would send them down its line),
// only one acquisition may write it at a time, and a record that does not fit is taken back
// so that the file never ends in half a line.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <string>

namespace {

int g_lastError = 0;
std::string g_lastErrorText;

} // namespace

namespace engine {

int RememberLogFileError(int code, const std::string &text) {
    g_lastError = code;
    g_lastErrorText = text;
    return code;
}

FILE *FailLogFile(int code, int *error, const std::string &text) {
    RememberLogFileError(code, text);
    if (error)
        *error = code;
    return nullptr;
}

} // namespace engine

const char *GetLogFileErrorString(int errorCode) {
    if (errorCode == g_lastError && !g_lastErrorText.empty())
        return g_lastErrorText.c_str();
    switch (errorCode) {
    case FILE_ERR_NOT_REGULAR:
        return "The log file is not a regular file.";
    case FILE_ERR_LOCKED:
        return "The log file is written by another acquisition.";
    case FILE_ERR_WRITE_FAILED:
        return "The log file could not be written.";
    case FILE_ERR_GONE:
        return "The log file was deleted or moved away.";
    default:
        return "The log file could not be opened.";
    }
}
