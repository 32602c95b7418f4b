#include "broker_options.h"

#include <cstring>

bool Is_Broker_Flag(const std::string &option) { return option == "--mqtt-discovery"; }

namespace {

// The text that a broker option with a value sets, and which option it was; nullptr for none.
std::string *Broker_Text(const std::string &option, Broker_Options *options, int *gave) {
    MqttSettings &broker = options->broker;
    const struct {
        const char *option;
        int gave;
        std::string *text;
    } texts[] = {
        {"--mqtt", BROKER_GAVE_URL, &broker.url},
        {"--mqtt-user", BROKER_GAVE_USER, &broker.userName},
        {"--mqtt-password-file", BROKER_GAVE_PASSWORD_FILE, &broker.passwordFile},
        {"--mqtt-ca", BROKER_GAVE_CA, &broker.caFile},
        {"--mqtt-client-id", BROKER_GAVE_CLIENT_ID, &broker.clientId},
        {"--mqtt-discovery-prefix", BROKER_GAVE_DISCOVERY_PREFIX, &broker.discoveryPrefix},
    };
    for (const auto &each : texts)
        if (option == each.option) {
            *gave = each.gave;
            return each.text;
        }
    return nullptr;
}

} // namespace

std::string Take_Broker_Option(const std::string &option, const char *value, int empty_url, Broker_Options *options) {
    int gave = BROKER_GAVE_DISCOVERY;
    std::string *text = Broker_Text(option, options, &gave);
    if (!text && !Is_Broker_Flag(option))
        return "unknown option " + option;
    if (options->given & gave)
        return option + " is given twice";
    if (!text && value)
        return option + " takes no value";
    if (text && !value)
        return option + " needs a value";
    if (text && !*value && !(gave == BROKER_GAVE_URL && empty_url == EMPTY_URL_TURNS_OFF))
        return option + " has an empty value";
    if (text)
        *text = value;
    else
        options->broker.homeAssistant = true;
    if (gave == BROKER_GAVE_URL)
        options->mqtt = true;
    options->given |= gave;
    return "";
}

std::string Broker_Options_Problem(const Broker_Options &options) {
    if (!options.mqtt && (options.given & ~BROKER_GAVE_URL) != 0)
        return "the --mqtt- options need --mqtt URL";
    // A prefix for announcements that are not made would be ignored without a word.
    if ((options.given & BROKER_GAVE_DISCOVERY_PREFIX) && !options.broker.homeAssistant)
        return "--mqtt-discovery-prefix needs --mqtt-discovery";
    return "";
}

std::string Take_Broker_Arguments(char *argv[], Broker_Options *options) {
    if (!argv || !argv[0])
        return "";
    for (int i = 1; argv[i]; ++i) {
        const char *argument = argv[i];
        if (std::strncmp(argument, "--mqtt", 6) != 0)
            continue;
        const char *equals = std::strchr(argument, '=');
        const std::string option = equals ? std::string(argument, equals) : std::string(argument);
        const char *value = equals ? equals + 1 : nullptr;
        if (!equals && !Is_Broker_Flag(option)) {
            // A separate value that begins with -- is the next option: the value was left out.
            if (!argv[i + 1] || std::strncmp(argv[i + 1], "--", 2) == 0)
                return option + " needs a value";
            value = argv[++i];
        }
        const std::string problem = Take_Broker_Option(option, value, EMPTY_URL_TURNS_OFF, options);
        if (!problem.empty())
            return problem;
    }
    return "";
}

std::string Default_Client_Id(const std::string &device) {
    const std::string host = GetHostName();
    return "zek640-" + (host.empty() ? std::string("host") : host) + "-" + device.substr(device.rfind('/') + 1);
}

void Describe_Sensor_For_Broker(const std::string &device, MqttSettings *broker) {
    if (broker->clientId.empty())
        broker->clientId = Default_Client_Id(device);
    broker->adapter = DescribeSerialAdapter(device.c_str());
}
