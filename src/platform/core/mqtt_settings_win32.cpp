// The MQTT settings' files on Windows, read through the wide API as the log files are. Who else
// may read the password file is a matter of its access list there, which is not looked at: keep it
// in a folder of the user's own (the profile's folders are private to their user).
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <string>

namespace {

FILE *OpenOrSay(const char *what, const std::string &path, std::string *problem) {
    FILE *file = OpenFileForReading(path.c_str());
    if (!file)
        *problem = std::string("cannot read the ") + what + " " + path + ": it is missing, not a regular file, or " +
                   "not readable";
    return file;
}

} // namespace

namespace engine {

bool ReadPasswordFile(const std::string &path, std::string *password, std::string *problem) {
    FILE *file = OpenOrSay("password file", path, problem);
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    for (std::size_t got; text.size() <= static_cast<std::size_t>(kLongestMqttPassword) &&
                          (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *problem = "cannot read the password file " + path;
        return false;
    }
    if (text.size() > static_cast<std::size_t>(kLongestMqttPassword)) {
        *problem = "the password file " + path + " is too long for a password";
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    *password = text;
    return true;
}

bool CheckReadableFile(const char *what, const std::string &path, std::string *problem) {
    FILE *file = OpenOrSay(what, path, problem);
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

} // namespace engine
