// zek640-log's command line: its options, their values, and its --help.
#include "zek640_log_internal.h"

#include "cli/options.h"
#include "platform/core/engine_limits.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace terminal {

const char USAGE[] = "Usage: zek640-log [options]\n"
                     "Logs a ZEK640 temperature sensor on a serial port (1200 baud, 8N1) without a window.\n"
                     "\n"
                     "  --device PATH        the sensor's serial device, e.g. /dev/serial/by-id/usb-FTDI_...-port0\n"
                     "  --port N             or the port by number, COM N (1 to 1024; default 1, /dev/ttyS0)\n"
                     "  --comN=DEVICE        the device of port N, as in the window\n"
                     "  --log FILE           the log file: FILE.csv in CSV, FILE.jsonl in JSON lines, any other name\n"
                     "                       in the window's format; strftime fields (%Y%m%d-%H%M%S) are filled in\n"
                     "                       when logging starts, {device} with the device's own name (ttyUSB0, or\n"
                     "                       the by-id link's name)\n"
                     "  --append             an existing log is continued: records follow, numbering goes on\n"
                     "  --overwrite          an existing log is replaced (without either, it is refused)\n"
                     "  --format FORMAT      standard output: text (default), csv or jsonl; one line a reading\n"
                     "  --reconnect SECONDS  after a lost connection, or for an adapter not there at start, open the\n"
                     "                       port again every SECONDS\n"
                     "  --count N            stop after N readings\n"
                     "  --duration SECONDS   stop after SECONDS\n"
                     "  --mqtt URL           also publish to an MQTT broker: mqtt://host[:port]/topic/prefix, or\n"
                     "                       mqtts:// for TLS; topics prefix/temperature, prefix/error, prefix/state\n"
                     "  --mqtt-user NAME     the broker's user name\n"
                     "  --mqtt-password-file FILE  the password, alone in a file only its owner may read\n"
                     "  --mqtt-ca FILE       the CA of the broker's certificate (mqtts), when it is a private one\n"
                     "  --mqtt-client-id ID  the logger's name on the broker (default: zek640-HOST-DEVICE)\n"
                     "                       {device} and {serial} (the USB adapter's) are filled in it and the topic\n"
                     "  --mqtt-discovery     announce the sensor to Home Assistant\n"
                     "  --mqtt-discovery-prefix PREFIX  Home Assistant's discovery prefix, where it is not\n"
                     "                       homeassistant\n"
                     "  -h, --help           this text\n"
                     "  -V, --version        the program's version\n"
                     "\n"
                     "A value is written --name VALUE or --name=VALUE (the second for one that begins with --).\n"
                     "A bare -- ends the options; the program takes no other arguments.\n"
                     "An empty value, or an option given twice, is a usage error.\n"
                     "Standard output never holds up the log: a reader that lags loses lines (counted); one that\n"
                     "goes away ends the run only where standard output is the only output.\n"
                     "Signals: SIGTERM and SIGINT stop the logger (exit 0); SIGHUP reopens the log file by its name.\n"
                     "On Windows: --device COM3 or --comN=COM3 names a port (COM N is COMN); Ctrl+C, Ctrl+Break and\n"
                     "closing the console stop the logger (exit 0); nothing reopens the log file there (no SIGHUP).\n"
                     "Exit codes: 0 stopped (signal, --count or --duration reached), 2 usage error, 3 connection\n"
                     "lost, 4 the port cannot be opened, 5 the log file cannot be created or written, 6 the engine\n"
                     "or the MQTT client library cannot start.\n";

// "2073600 (24 days)", the longest time the engine's timers take.
std::string Longest_Seconds_Text(void) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f (%.0f days)", LONGEST_TIMER_SECONDS, LONGEST_TIMER_SECONDS / 86400);
    return text;
}

bool Parse_Seconds(const char *text, double *value) {
    char *end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text, &end);
    // A longer --duration or --reconnect would never come.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(parsed) || parsed <= 0 ||
        parsed > LONGEST_TIMER_SECONDS)
        return false;
    *value = parsed;
    return true;
}

bool Parse_Whole(const char *text, long low, long high, long *value) {
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

int Parse_Format(const char *text) {
    if (std::strcmp(text, "text") == 0)
        return LOG_FORMAT_CLASSIC;
    if (std::strcmp(text, "csv") == 0)
        return LOG_FORMAT_CSV;
    if (std::strcmp(text, "jsonl") == 0)
        return LOG_FORMAT_JSONL;
    return -1;
}

// The engine reads the port mapping, --comN=DEVICE.
int Option_Kind(const std::string &name) {
    if (name.rfind("--com", 0) == 0)
        return OPTION_PASSED_ON;
    if (name == "--append" || name == "--overwrite" || Is_Broker_Flag(name))
        return OPTION_FLAG;
    if (name == "--device" || name == "--port" || name == "--log" || name == "--format" || name == "--reconnect" ||
        name == "--count" || name == "--duration" || name.rfind("--mqtt", 0) == 0)
        return OPTION_VALUE;
    return OPTION_UNKNOWN;
}

// Reads the command line into options; LOG_EXIT_STOPPED to go on, or the exit code to end with.
int Parse_Options(int argc, char *argv[], bool *done) {
    bool appending = false, overwriting = false, by_port = false;
    const Command_Line line = Read_Command_Line(argc, argv, Option_Kind, false);
    if (line.asked != ASKED_RUN) {
        std::fputs(line.asked == ASKED_HELP ? USAGE : "zek640-log " ZEK640_VERSION "\n", stdout);
        *done = true;
        return LOG_EXIT_STOPPED;
    }
    if (!line.problem.empty())
        return Usage_Error(line.problem);
    for (const Given_Option &given : line.options) {
        const std::string &option = given.name;
        const std::string &value = given.value;
        if (option.rfind("--mqtt", 0) == 0) { // the broker's options say for themselves what is wrong
            const std::string problem = Take_Broker_Option(option, Is_Broker_Flag(option) ? nullptr : value.c_str(),
                                                           EMPTY_URL_REFUSED, &options.mqtt);
            if (!problem.empty())
                return Usage_Error(problem);
            continue;
        }
        if (option == "--append" || option == "--overwrite") {
            (option == "--append" ? appending : overwriting) = true;
            continue;
        }
        if (value.empty())
            return Usage_Error(option + " has an empty value");
        long whole = 0;
        if (option == "--device") {
            options.device = value;
        } else if (option == "--port") {
            if (!Parse_Whole(value.c_str(), 1, HIGHEST_COM_PORT, &whole))
                return Usage_Error("--port " + value + ": the port number must be 1 to " +
                                   std::to_string(HIGHEST_COM_PORT));
            options.port = static_cast<int>(whole);
            by_port = true;
        } else if (option == "--log") {
            options.log_pattern = value;
        } else if (option == "--format") {
            options.format = Parse_Format(value.c_str());
            if (options.format < 0)
                return Usage_Error("--format " + value + ": write text, csv or jsonl");
        } else if (option == "--count") {
            if (!Parse_Whole(value.c_str(), 1, 2147483647L, &whole))
                return Usage_Error("--count " + value + ": write a number of readings, 1 or more");
            options.count = whole;
        } else if (!Parse_Seconds(value.c_str(), option == "--reconnect" ? &options.reconnect : &options.duration)) {
            return Usage_Error(option + " " + value + ": write a number of seconds above 0, at most " +
                               Longest_Seconds_Text());
        }
    }
    if (appending && overwriting)
        return Usage_Error("--append and --overwrite exclude each other");
    if (by_port && !options.device.empty())
        return Usage_Error("--device and --port exclude each other");
    if (options.log_pattern.empty() && (appending || overwriting))
        return Usage_Error("--append and --overwrite need --log FILE");
    const std::string broker_problem = Broker_Options_Problem(options.mqtt);
    if (!broker_problem.empty())
        return Usage_Error(broker_problem);
    options.existing = appending ? EXISTING_APPEND : overwriting ? EXISTING_OVERWRITE : EXISTING_REFUSE;
    return LOG_EXIT_STOPPED;
}

} // namespace terminal
