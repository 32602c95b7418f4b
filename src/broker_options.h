// The broker options that both front ends take: --mqtt URL and the --mqtt- settings with it.
#pragma once

#include "platform/core/engine_core.h"

#include <string>

// Which of the broker options the command line gave, beside what they said.
enum {
    BROKER_GAVE_URL = 1 << 0,
    BROKER_GAVE_USER = 1 << 1,
    BROKER_GAVE_PASSWORD_FILE = 1 << 2,
    BROKER_GAVE_CA = 1 << 3,
    BROKER_GAVE_CLIENT_ID = 1 << 4,
    BROKER_GAVE_DISCOVERY = 1 << 5,
    BROKER_GAVE_DISCOVERY_PREFIX = 1 << 6,
};

struct Broker_Options {
    bool mqtt = false; // --mqtt URL: readings also go to this broker
    MqttSettings broker;
    int given = 0; // BROKER_GAVE_...
};

// --mqtt-discovery, the one broker option without a value.
bool Is_Broker_Flag(const std::string &option);
// What an empty --mqtt URL means: an error, or (the window's --mqtt "") publishing turned off.
enum { EMPTY_URL_REFUSED, EMPTY_URL_TURNS_OFF };
// One broker option with its value (nullptr for none: --mqtt-discovery). "" when it is taken, else
// the one-line problem: an unknown option, one given twice, a value missing, empty or not taken.
std::string Take_Broker_Option(const std::string &option, const char *value, int empty_url, Broker_Options *options);
// "" when the options go together, else the one-line problem.
std::string Broker_Options_Problem(const Broker_Options &options);
// Takes only the arguments that begin with --mqtt, as --name VALUE or --name=VALUE, leaving every
// other one to whoever reads it; an empty --mqtt URL turns publishing off.
// "" or the one-line problem of the first one that is wrong; Broker_Options_Problem is the caller's,
// once it knows what the options add to.
std::string Take_Broker_Arguments(char *argv[], Broker_Options *options);

// Publishing for the sensor on `device` as the options say (nothing to open where they give no --mqtt
// URL): BROKER_OPENED, or in *problem in one line what is wrong with the settings (a usage error) or
// why the client library cannot start.
enum { BROKER_OPENED, BROKER_SETTINGS_WRONG, BROKER_CLIENT_FAILED };
int Open_Broker_For(const std::string &device, Broker_Options *options, std::string *problem);

// The device's own name: ttyUSB0, or the name of a /dev/serial/by-id link.
std::string Device_Own_Name(std::string path);
std::string Replace_All(std::string text, const std::string &field, const std::string &value);
// In --log, in the topic of --mqtt and in --mqtt-client-id: the device's own name, and (broker
// options only) the serial number its USB adapter gives of itself.
constexpr char DEVICE_FIELD[] = "{device}";
constexpr char SERIAL_FIELD[] = "{serial}";

// The logger's name on the broker, unique per machine and port: "zek640-bench3-ttyUSB0".
std::string Default_Client_Id(const std::string &device);
// {device} and {serial} (broker->adapter's) filled in the topic and the client id, and the client id
// Default_Client_Id where none was given.
void Fill_Broker_Fields(const std::string &device, MqttSettings *broker);
// What the broker is told of the sensor on `device`: the logger's name (Default_Client_Id, where
// none was given) and the sensor's adapter, by which Home Assistant knows it, with Fill_Broker_Fields.
void Describe_Sensor_For_Broker(const std::string &device, MqttSettings *broker);
