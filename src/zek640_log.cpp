// zek640-log: the logger without a window. The same sensor, frames and log file as the window,
// with each reading and sensor error also written as one line on standard output and every
// message the window would show in a box written as one line on standard error.
#include "zek640_log.h"

#include "broker_options.h"
#include "func.h"
#include "platform/core/engine_core.h"
#include "platform/core/engine_limits.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

enum { EXISTING_REFUSE, EXISTING_APPEND, EXISTING_OVERWRITE };

// What the command line asks for.
struct Log_Options {
    std::string device;       // --device; "" for the device of the port number
    int port = 1;             // --port
    std::string log_pattern;  // --log, with strftime fields; "" for no log file
    int existing = EXISTING_REFUSE;
    int format = LOG_FORMAT_CLASSIC; // --format: text, the classic log's own lines, csv or jsonl
    double reconnect = 0;     // --reconnect SECONDS; 0: a lost connection ends the run
    long count = 0;           // --count N readings; 0: no limit
    double duration = 0;      // --duration SECONDS; 0: no limit
    Broker_Options mqtt;      // --mqtt URL and its settings
};

Log_Options options;
int exit_code = LOG_EXIT_STOPPED;
long readings_seen = 0;
bool reconnecting = false;
bool waiting_for_adapter = false; // started before the sensor's adapter was there

// The last reading, for the service's status line.
std::string last_reading_time;
int64_t last_reading_sample = 0;
float last_reading_celsius = 0;

const char USAGE[] =
    "Usage: zek640-log [options]\n"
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
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "A value is written --name VALUE or --name=VALUE (the second for one that begins with --).\n"
    "An empty value, or an option given twice, is a usage error.\n"
    "Standard output never holds up the log: a reader that lags loses lines (counted); one that\n"
    "goes away ends the run only where standard output is the only output.\n"
    "Signals: SIGTERM and SIGINT stop the logger (exit 0); SIGHUP reopens the log file by its name.\n"
    "On Windows: --device COM3 or --comN=COM3 names a port (COM N is COMN); Ctrl+C, Ctrl+Break and\n"
    "closing the console stop the logger (exit 0); nothing reopens the log file there (no SIGHUP).\n"
    "Exit codes: 0 stopped (signal, --count or --duration reached), 2 usage error, 3 connection\n"
    "lost, 4 the port cannot be opened, 5 the log file cannot be created or written, 6 the engine\n"
    "or the MQTT client library cannot start.\n";

// One message a line on stderr, as the window would show it in a box; `exact`, where given, ends it
// in quotes as it is (bytes of a log, their blanks kept). In the journal, each is filed under its priority.
void Say_At(int priority, const std::string &message, const std::string &exact) {
    std::string line = message;
    for (char &c : line)
        if (c == '\n')
            c = ' ';
    for (size_t at; (at = line.find("  ")) != std::string::npos;)
        line.erase(at, 1);
    if (!exact.empty())
        line += " \"" + exact + "\"";
    WriteOutputLine(OUTPUT_STDERR, "zek640-log: " + line, priority); // a stderr nobody reads holds up nothing
}

// A fault: the run cannot start or go on, or the sensor's readings stop coming in.
void Say(const std::string &message, const std::string &exact = "") { Say_At(PRIORITY_ERROR, message, exact); }

// Something is wrong while the log goes on whole: a lost broker, lines of standard output dropped,
// frames the sensor garbled, a log file that could not be begun anew.
void Warn(const std::string &message, const std::string &exact = "") { Say_At(PRIORITY_WARNING, message, exact); }

// How the run goes: the port open again, the broker connected.
void Tell(const std::string &message) { Say_At(PRIORITY_INFO, message, ""); }

int Usage_Error(const std::string &message) {
    Say(message + " (see zek640-log --help)");
    return LOG_EXIT_USAGE;
}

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

bool Is_Flag(const std::string &option) {
    return option == "--help" || option == "--version" || option == "--append" || option == "--overwrite" ||
           Is_Broker_Flag(option);
}

bool Takes_Value(const std::string &option) {
    return option == "--device" || option == "--port" || option == "--log" || option == "--format" ||
           option == "--reconnect" || option == "--count" || option == "--duration" || option.rfind("--mqtt", 0) == 0;
}

// The value of the option at argv[*i], as --name=VALUE or --name VALUE; *i is moved past it. A
// separate value that begins with -- is taken for the next option: a variable that a service
// unit leaves empty must not shift the option behind it into its place.
bool Take_Value(int argc, char *argv[], int *i, std::string *value) {
    const char *argument = argv[*i];
    if (const char *equals = std::strchr(argument, '=')) {
        *value = equals + 1;
        return true;
    }
    if (*i + 1 >= argc || std::strncmp(argv[*i + 1], "--", 2) == 0)
        return false;
    *value = argv[++*i];
    return true;
}

// Reads the command line into options; LOG_EXIT_STOPPED to go on, or the exit code to end with.
int Parse_Options(int argc, char *argv[], bool *done) {
    bool appending = false, overwriting = false, by_port = false;
    std::set<std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--com", 0) == 0) // the engine reads the port mapping
            continue;
        const std::string option = argument.rfind("--", 0) == 0 ? argument.substr(0, argument.find('=')) : argument;
        const bool has_value = option.size() < argument.size();
        if (Is_Flag(option) && has_value)
            return Usage_Error(option + " takes no value");
        if (option == "--help" || option == "--version") {
            std::fputs(option == "--help" ? USAGE : "zek640-log " ZEK640_VERSION "\n", stdout);
            *done = true;
            return LOG_EXIT_STOPPED;
        }
        if (!Is_Flag(option) && !Takes_Value(option))
            return Usage_Error("unknown option " + option);
        std::string value;
        if (!Is_Flag(option) && !Take_Value(argc, argv, &i, &value))
            return Usage_Error(option + " needs a value" +
                               (i + 1 < argc ? "; write " + option + "=VALUE for one that begins with --" : ""));
        if (option.rfind("--mqtt", 0) == 0) { // the broker's options say for themselves what is wrong
            const std::string problem =
                Take_Broker_Option(option, Is_Flag(option) ? nullptr : value.c_str(), EMPTY_URL_REFUSED, &options.mqtt);
            if (!problem.empty())
                return Usage_Error(problem);
            continue;
        }
        if (!given.insert(option).second)
            return Usage_Error(option + " is given twice");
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

// --- What the sensor sent, on standard output -------------------------------------------------

// A line at a time, for pipes, journald and collectors that tail us; one that does not keep up
// loses lines, never the log file or a reading.
void Print_Line(const std::string &line) {
    static bool said = false;
    if (WriteOutputLine(OUTPUT_STDOUT, line) == OUTPUT_DROPPED && !said) {
        Warn("standard output does not keep up: its lines are dropped while its reader lags behind" +
            std::string(File_Open ? " (the log file has every reading)." : "."));
        said = true;
    }
}

void Say_Dropped_Lines(void) {
    const long long dropped = OutputLinesDropped(OUTPUT_STDOUT);
    if (dropped > 0)
        Warn(std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
            " of standard output were dropped: its reader did not keep up.");
}

// CSV and JSON lines are the rows of the log file in those formats, with the same time; the classic
// format, which has no rows for errors and events, is shown as lines of text.
bool Prints_Text(void) { return options.format == LOG_FORMAT_CLASSIC; }

// Shown once it is logged, with the time it is logged with.
void Print_Reading(const Record &reading) {
    if (Prints_Text())
        Print_Line(reading.time + "  " + std::to_string(reading.sample) + "  " + Celsius_Text(reading.celsius) +
                   " \xC2\xB0" "C");
    else
        Print_Line(Log_Row(options.format, reading));
    last_reading_time = reading.time;
    last_reading_sample = reading.sample;
    last_reading_celsius = reading.celsius;
    // The sensor may send more in this tick than --count asks for: the rest is neither logged nor shown.
    ++readings_seen;
    if (options.count > 0 && readings_seen >= options.count)
        Timer_Enabled = false;
}

void Print_Sensor_Error(const Record &sensor_error) {
    if (Prints_Text())
        Print_Line(sensor_error.time + "  sensor error " + std::to_string(sensor_error.error) + ": " + sensor_error.text);
    else
        Print_Line(Log_Row(options.format, sensor_error));
}

// The clock set back: the times that follow are earlier than those before.
void Print_Event(const Record &event) {
    if (Prints_Text())
        Print_Line(event.time + "  " + event.event);
    else
        Print_Line(Log_Row(options.format, event));
}

// Said once each time it begins; the readings go on as soon as frames come again.
void Say_Unreadable_Input(void) { Warn(Unreadable_Input_Message); }

// Once each time it begins, with the counts of the last minute.
void Say_Frames_Dropped(int dropped, int frames) { Warn(Dropped_Frames_Message(dropped, frames)); }

const Sensor_Display terminal_display = {Print_Reading, Print_Sensor_Error, Say_Unreadable_Input, Say_Frames_Dropped,
                                         Print_Event};

// --- The log file ------------------------------------------------------------------------------

std::string Sensor_Device(void) { return options.device.empty() ? ComPortDevice(options.port) : options.device; }

// Whether the sensor's device is there to be opened; on a system without device paths (COM3), it
// is taken to be.
bool Adapter_There(void) {
    struct stat info {};
    return ::stat(Sensor_Device().c_str(), &info) == 0 || Sensor_Device().find('/') == std::string::npos;
}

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
    struct stat info {};
    if (::stat(earlier.c_str(), &info) == 0)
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

std::string Foreign_File(const std::string &name) {
    const int format = Log_Format_Of(name.c_str());
    const std::string why = Log_File_End_Is_Foreign(name.c_str())
                                ? "it ends in more bytes after its last line end than a row of the log has"
                            : format == LOG_FORMAT_CSV   ? "it does not begin with the log's CSV header line"
                            : format == LOG_FORMAT_JSONL ? "its first line is not one of the log's JSON lines"
                                                         : "it does not begin with the log's header";
    return PathForMessage(name) + " is not a log of this program (" + why + "); it is not appended to. Give "
                                  "--overwrite to replace it, or another --log.";
}

// How the log of the given name is opened: a log that is continued (SIGHUP) is appended to; a new
// one follows --append or --overwrite. LOG_NONE, said and the exit code set, when it is refused.
int Log_Mode_For(const std::string &name, bool continuing) {
    const bool append = continuing || options.existing == EXISTING_APPEND;
    if (!append && options.existing == EXISTING_REFUSE && Log_File_Has_Records(name.c_str())) {
        Say(PathForMessage(name) + " already holds a log; give --append to continue it or --overwrite to replace it.");
        exit_code = LOG_EXIT_LOG_FILE;
        return LOG_NONE;
    }
    if (append && Log_File_Kind(name.c_str()) == LOG_FILE_FOREIGN) {
        Say(Foreign_File(name));
        exit_code = LOG_EXIT_LOG_FILE;
        return LOG_NONE;
    }
    return append ? LOG_APPEND : LOG_REPLACE;
}

// A row cut short at the end of the log (a power cut while it was written) was cut off before
// appending: what it held is said, as it is lost to the log.
void Say_Torn_Row_Cut(const std::string &when) {
    const std::string cut = Torn_Row_Cut();
    if (!cut.empty())
        Warn(when + PathForMessage(file_name) + " ended in a row cut short; its " + std::to_string(cut.size()) +
                " bytes were cut off before appending:",
            Log_Bytes_Shown(cut));
}

void Say_Log_File_Error(int failure) {
    Say(std::string(failure == LOG_OPEN_FAILED ? "File open error! " : "File write error! ") + Log_File_Error());
}

// Opens the log of the given name; false (and the exit code set) when it cannot be.
bool Open_Log_Named(const std::string &name, bool continuing) {
    const int mode = Log_Mode_For(name, continuing);
    if (mode == LOG_NONE)
        return false;
    file_name = name;
    const int opened = Open_Log_File(mode);
    if (opened == LOG_OK) {
        Say_Torn_Row_Cut("");
        return true;
    }
    Say_Log_File_Error(opened);
    Close_Log_File();
    exit_code = LOG_EXIT_LOG_FILE;
    return false;
}

// --- The acquisition ---------------------------------------------------------------------------

// The broker reached is news; anything else it does (refused, unreachable, lost, closing again and
// again) is a fault of the publishing, while the log goes on.
int Broker_Event_Priority(const std::string &event) {
    return event.rfind("connected to ", 0) == 0 ? PRIORITY_INFO : PRIORITY_WARNING;
}

// What the broker does is said on stderr once each time it happens: connected, refused and why,
// why it cannot be reached (once while the reason stays), a connection lost and why, the return
// with the readings that waited, and how many readings had to be given up while it was away.
void Report_Broker(void) {
    static long long dropped_said = 0;
    if (!options.mqtt.mqtt)
        return;
    std::string event;
    while (MqttTakeBrokerEvent(&event))
        Say_At(Broker_Event_Priority(event), "MQTT: " + event, "");
    const long long dropped = MqttDroppedCount();
    if (dropped > dropped_said && (dropped_said == 0 || dropped - dropped_said >= 120)) {
        Warn(std::to_string(dropped) + " readings could not be sent to the broker in time and were dropped "
                                       "(they are in the log file).");
        dropped_said = dropped;
    }
}

// The logger ends here. The broker keeps the loss that ended it, or is told "stopped".
void Stop_Logging(int code) {
    exit_code = code;
    if (Stop_Acquisition(&terminal_display) != LOG_OK && code == LOG_EXIT_STOPPED) {
        Say_Log_File_Error(LOG_WRITE_FAILED);
        exit_code = LOG_EXIT_LOG_FILE;
    }
    Report_Broker(); // what went wrong with the broker since the last tick is not left unsaid
    Close_Publishing(code == LOG_EXIT_CONNECTION_LOST ? "connection lost" : "stopped");
    QuitUserInterface(0);
}

void Stop_On_Write_Error(void) {
    Say_Log_File_Error(LOG_WRITE_FAILED);
    Stop_Logging(LOG_EXIT_LOG_FILE);
}

// What the engine says is wrong with the port, and what to do about it with this program: start
// it again, or give the sensor's device on its command line; while it reconnects, it tries again.
std::string Port_Advice(int advice) {
    if (advice == COM_ADVICE_NONE)
        return "";
    if (reconnecting) {
        char every[64];
        std::snprintf(every, sizeof every, " The port is tried again every %g s.", options.reconnect);
        return every;
    }
    if (advice == COM_ADVICE_TRY_AGAIN)
        return " Then start zek640-log again.";
    if (!options.device.empty())
        return " Give the sensor's device with --device PATH.";
    const std::string port = std::to_string(options.port);
    return " Give the sensor's device with --device PATH, or map COM" + port + " to it with --com" + port + "=DEVICE.";
}

std::string Port_Error_Text(int error) {
    return std::string("ComPort Error: ") + GetRS232ErrorString(error) + Port_Advice(GetRS232ErrorAdvice(error));
}

// While the port stays away, each reason it cannot be opened is said once, and the one that lasts
// again at most this often: a service that tries every few seconds would flood the journal.
constexpr double ABSENCE_REPEAT_SECONDS = 600;

double lost_at = 0;           // when the connection was lost, on the monotonic clock
double absence_said_at = 0;   // when the port's absence was last said
std::set<int> absence_said;   // the reasons said since the loss
bool device_was_gone = false; // at the loss, or at the last try: there was no device

void Say_Absence(void) {
    const double now = Monotonic_Seconds();
    const bool new_reason = absence_said.insert(ComErr).second;
    if (!new_reason && now - absence_said_at < ABSENCE_REPEAT_SECONDS)
        return;
    absence_said_at = now;
    const std::string error = Port_Error_Text(ComErr);
    if (new_reason) {
        Say(error);
        return;
    }
    const long minutes = std::lround((now - lost_at) / 60);
    Say("still no connection after " + std::to_string(minutes) + " min; " + error);
}

// A device that had gone and is back holds only what its sensor sent since it came: the sensor's
// first frames, which are kept. A device that was there all along may hold old bytes: they go.
bool Reopen_Port(void) {
    const char *device = options.device.c_str();
    const int opened = device_was_gone ? Reopen_Sensor_Port(device) : Open_Sensor_Port(device);
    if (opened == 0)
        return true;
    device_was_gone = ComErr == COM_ERR_NO_DEVICE;
    Say_Absence();
    return false;
}

void Try_Start(void);

void Try_Reconnect(void) {
    if (waiting_for_adapter) {
        Try_Start();
        return;
    }
    if (!reconnecting || !Reopen_Port())
        return;
    reconnecting = false;
    Tell("the sensor's port is open again; logging goes on.");
    // With time fields, the new part of the run goes to the file they now name. While that is still
    // the file that is open, it goes on there: refused or replaced, it would lose this run's records.
    std::string name;
    if (File_Open && !Fill_Log_Name(options.log_pattern, &name)) {
        Warn(Log_Name_Too_Long() + "; logging goes on in " + PathForMessage(file_name) + ".");
    } else if (File_Open && name != file_name) {
        Close_Log_File();
        if (!Open_Log_Named(name, false)) {
            Stop_Logging(exit_code);
            return;
        }
    }
    if (Resume_Acquisition(&terminal_display) != LOG_OK)
        Stop_On_Write_Error();
}

void Lose_Connection(void) {
    device_was_gone = Sensor_Port_Gone();
    const std::string why = device_was_gone ? std::string(" ") + GetRS232ErrorString(COM_ERR_PORT_FAILED) : "";
    Say("Connection Error: No connection!" + why);
    if (Note_Connection_Lost(&terminal_display) != LOG_OK) {
        Stop_On_Write_Error();
        return;
    }
    lost_at = Monotonic_Seconds();
    absence_said.clear();
    CloseCom(ComPortNumber);
    if (options.reconnect <= 0) {
        Stop_Logging(LOG_EXIT_CONNECTION_LOST);
        return;
    }
    char every[64];
    std::snprintf(every, sizeof every, "trying to open the port again every %g s.", options.reconnect);
    Tell(every);
    Timer_Enabled = false;
    reconnecting = true;
}

// A reader of standard output that went away (`| head -1`) ends that stream. Where the readings
// also go to a log file or a broker, logging goes on; where standard output was all, the logger
// ends as a filter does, as a signal would end it.
bool Stdout_Reader_Gone(void) {
    static bool said = false;
    if (said || !OutputLinesClosed(OUTPUT_STDOUT))
        return false;
    said = true;
    if (options.log_pattern.empty() && !options.mqtt.mqtt)
        return true;
    Warn("standard output was closed by its reader; logging goes on.");
    return false;
}

void Sample(void) {
    Report_Broker();
    if (Stdout_Reader_Gone()) {
        Stop_Logging(LOG_EXIT_STOPPED);
        return;
    }
    if (!Timer_Enabled)
        return;
    const int sampled = Sample_Acquisition(&terminal_display);
    // A port whose device went away is lost at once; the silence rule is for a sensor gone quiet.
    if (sampled == SAMPLE_CONNECTION_LOST || sampled == SAMPLE_PORT_GONE) {
        Lose_Connection();
    } else if (sampled == SAMPLE_WRITE_FAILED) {
        Stop_On_Write_Error();
    } else if (options.count > 0 && readings_seen >= options.count) {
        Stop_Logging(LOG_EXIT_STOPPED);
    }
}

// What `systemctl status` shows of the logger: what it does, the readings, the last one, the broker.
std::string Service_Status(void) {
    std::string status;
    if (reconnecting || waiting_for_adapter) {
        char every[64];
        std::snprintf(every, sizeof every, " (tried every %g s)", options.reconnect);
        status = "waiting for the sensor's port " + PathForMessage(Sensor_Device()) + every;
    } else {
        status = "acquiring from " + PathForMessage(Sensor_Device());
        if (File_Open)
            status += " into " + PathForMessage(file_name);
    }
    status += "; " + std::to_string(readings_seen) + (readings_seen == 1 ? " reading" : " readings");
    if (readings_seen > 0)
        status += ", the last " + Celsius_Text(last_reading_celsius) + " \xC2\xB0" "C (sample " +
                  std::to_string(last_reading_sample) + ") at " + last_reading_time;
    if (options.mqtt.mqtt)
        status += "; MQTT: " + MqttStatusText();
    return status;
}

// Sent when it changes: a status that stays is not sent again at every tick.
void Notify_Status(void) {
    static std::string said;
    const std::string status = Service_Status();
    if (status != said)
        NotifyServiceStatus(status);
    said = status;
}

// Each tick tells the service manager's watchdog that the logger is alive, and how it is.
void Sample_Tick(void) {
    Sample();
    NotifyServiceAlive();
    Notify_Status();
}

void On_Terminate(void) { Stop_Logging(LOG_EXIT_STOPPED); }

// SIGHUP, as logrotate sends it: the log file is opened again by its name. Where that cannot be
// done (the folder can no longer be written, a foreign file took the name), the open file is
// written on and the next SIGHUP tries again: a log that can be written is never given up.
void On_Reopen(void) {
    if (!File_Open)
        return;
    std::string name;
    if (!Fill_Log_Name(options.log_pattern, &name)) {
        Warn("SIGHUP: " + Log_Name_Too_Long() + "; logging goes on in " + PathForMessage(file_name) +
            " until the next SIGHUP.");
        return;
    }
    if (!IsSameFile(file_out, name.c_str()) && Log_File_Kind(name.c_str()) == LOG_FILE_FOREIGN) {
        Warn("SIGHUP: " + Foreign_File(name) + " Logging goes on in " + PathForMessage(file_name) + ".");
        return;
    }
    const int reopened = Reopen_Log_File(name.c_str());
    if (reopened == LOG_OK)
        Say_Torn_Row_Cut("SIGHUP: ");
    else if (reopened == LOG_OPEN_FAILED)
        Warn("SIGHUP: the log cannot be opened again, logging goes on in " + PathForMessage(file_name) +
            " until the next SIGHUP. " + Log_File_Error());
    else
        Stop_On_Write_Error();
}

void On_Duration_Reached(void) { Stop_Logging(LOG_EXIT_STOPPED); }

// Bad broker settings stop the logger before anything starts, as any other usage error does; a
// client library that is missing or cannot start is no fault of the command line.
int Open_Broker(void) {
    std::string problem;
    const int opened = Open_Publishing(Sensor_Device(), &options.mqtt.broker, &problem);
    if (opened == 0)
        return LOG_EXIT_STOPPED;
    if (opened == MQTT_ERR_BAD_SETTINGS)
        return Usage_Error(problem);
    Say(problem);
    return LOG_EXIT_ENGINE;
}

// A service may start before its adapter is plugged in. With --reconnect, a device that is not there
// is waited for, as one that was lost: a logger that exited would only be started again and again.
bool Waits_For_Adapter(int port_error) { return port_error == COM_ERR_NO_DEVICE && options.reconnect > 0; }

// Where the logger starts waiting for its adapter, and where it starts acquiring, whether at once or
// once the adapter came: what watches the logger is told here.
void Note_Waiting_For_Adapter(void) {
    char every[64];
    std::snprintf(every, sizeof every, "; the port is tried every %g s.", options.reconnect);
    Say("waiting for the adapter: " + PathForMessage(Sensor_Device()) + " is not there" + every);
}

void Note_Acquiring(bool after_waiting) {
    if (after_waiting)
        Say("the adapter is there; logging starts.");
}

// Where the adapter is not there, the broker waits with the port; a URL that is wrong is said now all
// the same, as no adapter can mend it.
int Check_Broker_Url(void) {
    MqttUrl url;
    std::string problem;
    return MqttParseUrl(options.mqtt.broker.url.c_str(), &url, &problem) == 0 ? LOG_EXIT_STOPPED : Usage_Error(problem);
}

// A log that is refused is said before the port is opened, as the window asks before it opens it.
// While the adapter is waited for, nothing is opened and LOG_EXIT_STOPPED is returned.
int Start_Logging(void) {
    ComPortNumber = options.port;
    int log_mode = LOG_NONE;
    if (!options.log_pattern.empty()) {
        log_mode = Log_Mode_For(file_name, false);
        if (log_mode == LOG_NONE)
            return exit_code;
    }
    const int started = Start_Acquisition(options.device.c_str(), log_mode, &terminal_display);
    if (started == LOG_OPEN_FAILED || started == LOG_WRITE_FAILED) {
        Say_Log_File_Error(started);
        Close_Log_File(); // a log that failed gets no stop row
        return LOG_EXIT_LOG_FILE;
    }
    if (started < 0 && Waits_For_Adapter(started)) {
        Timer_Enabled = false;
        if (!waiting_for_adapter)
            Note_Waiting_For_Adapter();
        waiting_for_adapter = true;
        return LOG_EXIT_STOPPED;
    }
    if (started < 0) {
        Say(Port_Error_Text(started));
        return LOG_EXIT_PORT;
    }
    Say_Torn_Row_Cut("");
    waiting_for_adapter = false;
    return LOG_EXIT_STOPPED;
}

// The broker is told of the sensor by its adapter, which names its topic and client id ({serial})
// and the device Home Assistant shows: where the adapter was not there at start, it is opened once
// the adapter came, and told of the acquisition that began without it.
int Open_Broker_Once_Acquiring(void) {
    if (!options.mqtt.mqtt || Publishing() || waiting_for_adapter)
        return LOG_EXIT_STOPPED;
    const int opened = Open_Broker();
    if (opened == LOG_EXIT_STOPPED)
        Publish_State("acquiring");
    return opened;
}

// Once the port is open: the broker that waited with it, and what watches the logger, are told.
int Begin_Acquiring(bool after_waiting) {
    if (waiting_for_adapter)
        return LOG_EXIT_STOPPED;
    const int broker = Open_Broker_Once_Acquiring();
    if (broker == LOG_EXIT_STOPPED)
        Note_Acquiring(after_waiting);
    return broker;
}

void Try_Start(void) {
    int started = Start_Logging();
    if (started == LOG_EXIT_STOPPED)
        started = Begin_Acquiring(true);
    if (started != LOG_EXIT_STOPPED)
        Stop_Logging(started);
}

int Run(void) {
    int started = Start_Logging();
    if (started == LOG_EXIT_STOPPED)
        started = Begin_Acquiring(false);
    if (started != LOG_EXIT_STOPPED) {
        Stop_Logging(started);
        return exit_code;
    }
    if (options.format == LOG_FORMAT_CSV)
        Print_Line(Csv_Log_Header);
    SetTerminationCallback(On_Terminate);
    SetReopenCallback(On_Reopen);
    StartTimerCallback(0.5, Sample_Tick);
    if (options.reconnect > 0)
        StartTimerCallback(options.reconnect, Try_Reconnect);
    if (options.duration > 0)
        StartTimerCallback(options.duration, On_Duration_Reached);
    // The port and the log are open: a service that waits for the logger may go on.
    Notify_Status();
    NotifyServiceReady();
    RunUserInterface();
    Say_Dropped_Lines();
    return exit_code;
}

// What waits for standard output and error gets a moment to go out at the end; a reader that has
// stopped reading does not keep the program from ending.
constexpr double OUTPUT_END_SECONDS = 0.5;

int Log_Main(int argc, char *argv[]) {
    bool done = false;
    const int parsed = Parse_Options(argc, argv, &done);
    if (parsed != LOG_EXIT_STOPPED || done)
        return parsed;
    const int started = InitCoreRTE(0, argv, 0);
    if (started != 1) // the engine said why
        return started == INIT_USAGE_ERROR ? LOG_EXIT_USAGE : LOG_EXIT_ENGINE;
    // Filled in once the engine knows the ports' devices, for {device}; the log is opened by this name.
    if (!options.log_pattern.empty() && !Fill_Log_Name(options.log_pattern, &file_name))
        return Usage_Error("--log " + PathForMessage(options.log_pattern) + ": " + Log_Name_Too_Long() + ".");
    const int broker = !options.mqtt.mqtt ? LOG_EXIT_STOPPED : Adapter_There() ? Open_Broker() : Check_Broker_Url();
    if (broker != LOG_EXIT_STOPPED)
        return broker;
    return Run();
}

} // namespace

int Zek640_Log_Main(int argc, char *argv[]) {
    const int code = Log_Main(argc, argv);
    FlushOutputLines(OUTPUT_END_SECONDS);
    return code;
}
