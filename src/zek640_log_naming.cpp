// The name of zek640-log's log: its strftime fields and {device} filled in.
#include "zek640_log_internal.h"

#include "platform/core/engine_core.h"
#include "platform/core/engine_limits.h"

#include <cstdio>
#include <string>
#include <vector>

namespace terminal {

std::string Sensor_Device(void) { return options.device.empty() ? ComPortDevice(options.port) : options.device; }

// In --log, {device} stands for the device's own name: ttyUSB0, or the name of a /dev/serial/by-id
// link. The service used to name its logs by the device's whole path, escaped as systemd-escape
// --path writes it (dev-ttyUSB0.txt); a log that exists under that name goes on there.
// The path as systemd-escape --path writes it: its slashes made single and those at the ends left
// out, the others written '-', and every byte but letters, digits, ':', '_' and a '.' that does not
// come first written \xNN.
std::string Systemd_Escaped_Path(const std::string &path) {
    std::string simple;
    for (const char c : path)
        if (c != '/' || (!simple.empty() && simple.back() != '/'))
            simple += c;
    if (!simple.empty() && simple.back() == '/')
        simple.pop_back();
    if (simple.empty())
        return "-";
    std::string escaped;
    for (size_t i = 0; i < simple.size(); ++i) {
        const char c = simple[i];
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                          c == '_' || (c == '.' && i > 0);
        if (c == '/') {
            escaped += '-';
        } else if (kept) {
            escaped += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    return escaped;
}

std::string Fill_Device_Field(const std::string &name) {
    if (name.find(DEVICE_FIELD) == std::string::npos)
        return name;
    const std::string device = Sensor_Device();
    const std::string earlier = Replace_All(name, DEVICE_FIELD, Systemd_Escaped_Path(device));
    if (PathExists(earlier.c_str()))
        return earlier;
    return Replace_All(name, DEVICE_FIELD, Device_Own_Name(device));
}

// The engine cuts a date's text to its buffer: a mark after the pattern comes through only where
// nothing was cut. The buffer has room beyond the longest path, as {device} may shorten the name.
bool Fill_Time_Fields(const std::string &pattern, std::string *filled) {
    const char mark = '.';
    double now = 0;
    GetCurrentDateTime(&now);
    std::vector<char> name(2 * LONGEST_PATH_BYTES + 2);
    FormatDateTimeString(now, (pattern + mark).c_str(), name.data(), static_cast<int>(name.size()));
    *filled = name.data();
    if (filled->empty() || filled->back() != mark)
        return false;
    filled->pop_back();
    return true;
}

// The log's name: strftime fields filled in first, so that a '%' in the device's name stays as it is.
// False where it is longer than a path may be.
bool Fill_Log_Name(const std::string &pattern, std::string *name) {
    std::string filled = pattern;
    if (pattern.find('%') != std::string::npos && !Fill_Time_Fields(pattern, &filled))
        return false;
    *name = Fill_Device_Field(filled);
    return name->size() <= LONGEST_PATH_BYTES;
}

std::string Log_Name_Too_Long(void) {
    return "its fields filled in, the log's name is longer than the " + std::to_string(LONGEST_PATH_BYTES) +
           " bytes a path may have";
}

} // namespace terminal
