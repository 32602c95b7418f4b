#include "broker_options.h"

#include <fstream>

bool Is_Broker_Flag(const std::string &option) { return option == "--mqtt-discovery"; }

bool Take_Broker_Option(const std::string &option, const char *value, Broker_Options *options) {
    MqttSettings &broker = options->broker;
    int gave = 0;
    if (option == "--mqtt") {
        options->mqtt = true;
        broker.url = value;
        gave = BROKER_GAVE_URL;
    } else if (option == "--mqtt-user") {
        broker.userName = value;
        gave = BROKER_GAVE_USER;
    } else if (option == "--mqtt-password-file") {
        broker.passwordFile = value;
        gave = BROKER_GAVE_PASSWORD_FILE;
    } else if (option == "--mqtt-ca") {
        broker.caFile = value;
        gave = BROKER_GAVE_CA;
    } else if (option == "--mqtt-client-id") {
        broker.clientId = value;
        gave = BROKER_GAVE_CLIENT_ID;
    } else {
        return false;
    }
    options->given |= gave;
    return true;
}

std::string Broker_Options_Problem(const Broker_Options &options) {
    if (!options.mqtt && (options.given & ~BROKER_GAVE_URL) != 0)
        return "the --mqtt- options need --mqtt URL";
    return "";
}

std::string Take_Broker_Arguments(char *argv[], Broker_Options *options) {
    if (!argv || !argv[0])
        return "";
    for (int i = 1; argv[i]; ++i) {
        const std::string option = argv[i];
        if (option.rfind("--mqtt", 0) != 0)
            continue;
        if (Is_Broker_Flag(option)) {
            options->broker.homeAssistant = true;
            options->given |= BROKER_GAVE_DISCOVERY;
            continue;
        }
        if (!argv[i + 1])
            return option + " needs a value";
        if (!Take_Broker_Option(option, argv[++i], options))
            return "unknown option " + option;
    }
    return "";
}

std::string Default_Client_Id(const std::string &device) {
    std::ifstream file("/proc/sys/kernel/hostname");
    std::string host;
    std::getline(file, host);
    return "zek640-" + (host.empty() ? std::string("host") : host) + "-" + device.substr(device.rfind('/') + 1);
}
