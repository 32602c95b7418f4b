// zek640-log: the logger without a window. The same sensor, frames and log file as the window,
// with each reading and sensor error also written as one line on standard output and every
// message the window would show in a box written as one line on standard error.
#include "zek640_log.h"
#include "zek640_log_internal.h"

#include "broker_options.h"
#include "func.h"
#include "platform/core/engine_core.h"

#include <cstdio>
#include <string>

namespace terminal {

Log_Options options;
int exit_code = LOG_EXIT_STOPPED;
long readings_seen = 0;
bool reconnecting = false;
bool waiting_for_adapter = false; // started before the sensor's adapter was there

// The last reading, for the service's status line.
std::string last_reading_time;
int64_t last_reading_sample = 0;
float last_reading_celsius = 0;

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
void Say(const std::string &message, const std::string &exact) { Say_At(PRIORITY_ERROR, message, exact); }

// Something is wrong while the log goes on whole: a lost broker, lines of standard output dropped,
// frames the sensor garbled, a log file that could not be begun anew.
void Warn(const std::string &message, const std::string &exact) { Say_At(PRIORITY_WARNING, message, exact); }

// How the run goes: the port open again, the broker connected.
void Tell(const std::string &message) { Say_At(PRIORITY_INFO, message, ""); }

int Usage_Error(const std::string &message) {
    Say(message + " (see zek640-log --help)");
    return LOG_EXIT_USAGE;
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
                   " \xC2\xB0"
                   "C");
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
        Print_Line(sensor_error.time + "  sensor error " + std::to_string(sensor_error.error) + ": " +
                   sensor_error.text);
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

std::string Foreign_File(const std::string &name) {
    const int format = Log_Format_Of(name.c_str());
    const std::string why = Log_File_End_Is_Foreign(name.c_str())
                                ? "it ends in more bytes after its last line end than a row of the log has"
                            : format == LOG_FORMAT_CSV   ? "it does not begin with the log's CSV header line"
                            : format == LOG_FORMAT_JSONL ? "its first line is not one of the log's JSON lines"
                                                         : "it does not begin with the log's header";
    return PathForMessage(name) + " is not a log of this program (" + why +
           "); it is not appended to. Give "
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
        status += ", the last " + Celsius_Text(last_reading_celsius) +
                  " \xC2\xB0"
                  "C (sample " +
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
    const int opened = Open_Broker_For(Sensor_Device(), &options.mqtt, &problem);
    if (opened == BROKER_OPENED)
        return LOG_EXIT_STOPPED;
    if (opened == BROKER_SETTINGS_WRONG)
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

} // namespace terminal

int Zek640_Log_Main(int argc, char *argv[]) {
    const int code = terminal::Log_Main(argc, argv);
    FlushOutputLines(terminal::OUTPUT_END_SECONDS);
    return code;
}
