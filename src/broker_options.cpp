#include "broker_options.h"

#include "cli/options.h"
#include "func.h"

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

namespace {

// The window reads only the --mqtt options; all else is the engine's, Qt's or the saved logs'.
int Broker_Option_Kind(const std::string &name) {
    if (name.rfind("--mqtt", 0) != 0)
        return OPTION_PASSED_ON;
    return Is_Broker_Flag(name) ? OPTION_FLAG : OPTION_VALUE;
}

} // namespace

std::string Take_Broker_Arguments(char *argv[], Broker_Options *options) {
    const Command_Line line = Read_Command_Line(argv, Broker_Option_Kind, true);
    if (!line.problem.empty())
        return line.problem;
    for (const Given_Option &given : line.options) {
        const char *value = Is_Broker_Flag(given.name) ? nullptr : given.value.c_str();
        const std::string problem = Take_Broker_Option(given.name, value, EMPTY_URL_TURNS_OFF, options);
        if (!problem.empty())
            return problem;
    }
    return "";
}

std::string Device_Own_Name(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.substr(path.rfind('/') + 1);
}

std::string Replace_All(std::string text, const std::string &field, const std::string &value) {
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
        text.replace(at, field.size(), value);
    return text;
}

std::string Default_Client_Id(const std::string &device) {
    const std::string host = GetHostName();
    return "zek640-" + (host.empty() ? std::string("host") : host) + "-" + Device_Own_Name(device);
}

namespace {

// {device} and {serial} in a topic or client id; an adapter that gives no serial number (a
// pseudo-terminal, a plain RS-232 port) is named by its device, so that two loggers still differ.
std::string Fill_Adapter_Fields(const std::string &text, const std::string &device, const SerialAdapterInfo &adapter) {
    const std::string own_name = Device_Own_Name(device);
    const std::string serial = adapter.serialNumber.empty() ? own_name : adapter.serialNumber;
    return Replace_All(Replace_All(text, DEVICE_FIELD, own_name), SERIAL_FIELD, serial);
}

// Only the topic's part of the URL: the host and port are the broker's, not the sensor's.
std::string Fill_Topic_Fields(const std::string &url, const std::string &device, const SerialAdapterInfo &adapter) {
    const size_t scheme = url.find("://");
    const size_t topic = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (topic == std::string::npos)
        return url;
    return url.substr(0, topic) + Fill_Adapter_Fields(url.substr(topic), device, adapter);
}

} // namespace

void Fill_Broker_Fields(const std::string &device, MqttSettings *broker) {
    broker->clientId = broker->clientId.empty() ? Default_Client_Id(device)
                                                : Fill_Adapter_Fields(broker->clientId, device, broker->adapter);
    broker->url = Fill_Topic_Fields(broker->url, device, broker->adapter);
}

void Describe_Sensor_For_Broker(const std::string &device, MqttSettings *broker) {
    broker->adapter = DescribeSerialAdapter(device.c_str());
    Fill_Broker_Fields(device, broker);
}

int Open_Broker_For(const std::string &device, Broker_Options *options, std::string *problem) {
    *problem = Broker_Options_Problem(*options);
    if (!problem->empty())
        return BROKER_SETTINGS_WRONG;
    if (!options->mqtt)
        return BROKER_OPENED;
    const int opened = Open_Publishing(device, &options->broker, problem);
    if (opened == 0)
        return BROKER_OPENED;
    return opened == MQTT_ERR_BAD_SETTINGS ? BROKER_SETTINGS_WRONG : BROKER_CLIENT_FAILED;
}
