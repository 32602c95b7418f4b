// zek640-log's parts beside its run (zek640_log.cpp): its command line (zek640_log_options.cpp), its
// log's name (zek640_log_naming.cpp) and its reconnecting to a port that went away (zek640_log_reconnect.cpp).
#pragma once

#include "broker_options.h"
#include "func.h"
#include "zek640_log.h"

#include <string>

namespace terminal {

enum { EXISTING_REFUSE, EXISTING_APPEND, EXISTING_OVERWRITE };

// What the command line asks for.
struct Log_Options {
    std::string device;      // --device; "" for the device of the port number
    int port = 1;            // --port
    std::string log_pattern; // --log, with strftime fields; "" for no log file
    int existing = EXISTING_REFUSE;
    int format = LOG_FORMAT_CLASSIC; // --format: text, the classic log's own lines, csv or jsonl
    double reconnect = 0;            // --reconnect SECONDS; 0: a lost connection ends the run
    long count = 0;                  // --count N readings; 0: no limit
    double duration = 0;             // --duration SECONDS; 0: no limit
    Broker_Options mqtt;             // --mqtt URL and its settings
};

extern Log_Options options;
extern int exit_code;
extern bool reconnecting;
extern bool waiting_for_adapter;
extern const Sensor_Display terminal_display;

// One message a line on stderr: a fault, a warning, news of the run.
void Say(const std::string &message, const std::string &exact = "");
void Warn(const std::string &message, const std::string &exact = "");
void Tell(const std::string &message);
// Said as a usage error; LOG_EXIT_USAGE.
int Usage_Error(const std::string &message);
void Stop_Logging(int code);
void Stop_On_Write_Error(void);
bool Open_Log_Named(const std::string &name, bool continuing);
void Try_Start(void);

// Reads the command line into options; LOG_EXIT_STOPPED to go on, or the exit code to end with.
int Parse_Options(int argc, char *argv[], bool *done);

std::string Sensor_Device(void);
bool Fill_Log_Name(const std::string &pattern, std::string *name);
std::string Log_Name_Too_Long(void);

bool Adapter_There(void);
std::string Port_Error_Text(int error);
void Try_Reconnect(void);
void Lose_Connection(void);

} // namespace terminal
