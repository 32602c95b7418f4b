// The window's broker: the command line's settings over the remembered ones, and its status line.
#include "zek640_logger_internal.h"

#include "func.h"
#include "platform/ui/engine.h"
#include "zek640_logger.h"

#include <string>

namespace window {

// --- The broker ----------------------------------------------------------------------------------

// What the command line gave for the broker, read before the engine starts; a problem with it is
// shown once the window is up.
Broker_Options given_broker;
std::string given_broker_problem;
std::string shown_broker_status; // what the status line says now

// The keys the window remembers the broker under; the password itself is never among them.
const char KEY_URL[] = "mqtt/url";
const char KEY_USER[] = "mqtt/user";
const char KEY_PASSWORD_FILE[] = "mqtt/passwordFile";
const char KEY_CA[] = "mqtt/ca";
const char KEY_CLIENT_ID[] = "mqtt/clientId";
const char KEY_DISCOVERY[] = "mqtt/discovery";
const char KEY_DISCOVERY_PREFIX[] = "mqtt/discoveryPrefix";

struct Remembered_Text {
    int given;
    const char *key;
    std::string MqttSettings::*field;
};
const Remembered_Text remembered_texts[] = {
    {BROKER_GAVE_URL, KEY_URL, &MqttSettings::url},
    {BROKER_GAVE_USER, KEY_USER, &MqttSettings::userName},
    {BROKER_GAVE_PASSWORD_FILE, KEY_PASSWORD_FILE, &MqttSettings::passwordFile},
    {BROKER_GAVE_CA, KEY_CA, &MqttSettings::caFile},
    {BROKER_GAVE_CLIENT_ID, KEY_CLIENT_ID, &MqttSettings::clientId},
    {BROKER_GAVE_DISCOVERY_PREFIX, KEY_DISCOVERY_PREFIX, &MqttSettings::discoveryPrefix},
};

// The remembered settings, with each one the command line gave in its place.
Broker_Options With_Remembered(const Broker_Options &given) {
    Broker_Options merged = given;
    for (const Remembered_Text &text : remembered_texts)
        if (!(given.given & text.given))
            GetSetting(text.key, &(merged.broker.*text.field));
    std::string discovery;
    if (!(given.given & BROKER_GAVE_DISCOVERY) && GetSetting(KEY_DISCOVERY, &discovery))
        merged.broker.homeAssistant = discovery == "true";
    merged.mqtt = !merged.broker.url.empty(); // --mqtt "" turns publishing off
    return merged;
}

// What the command line gave is what the next start without options uses; an empty URL is forgotten.
void Remember(const Broker_Options &given) {
    for (const Remembered_Text &text : remembered_texts) {
        if (!(given.given & text.given))
            continue;
        const std::string &value = given.broker.*text.field;
        if (text.given == BROKER_GAVE_URL && value.empty())
            RemoveSetting(text.key);
        else
            SetSetting(text.key, value.c_str());
    }
    if (given.given & BROKER_GAVE_DISCOVERY)
        SetSetting(KEY_DISCOVERY, "true");
}

void Report_Broker_Problem(const std::string &problem) { MessagePopup("MQTT Error", problem.c_str()); }

// Settings that are wrong are shown in a box and not remembered; the window then works on without
// publishing, and its log file is never affected.
void Open_Broker(void) {
    shown_broker_status.clear(); // a panel loaded anew shows nothing yet
    if (!given_broker_problem.empty()) {
        Report_Broker_Problem(given_broker_problem);
        return;
    }
    Broker_Options merged = With_Remembered(given_broker);
    int port = 1;
    GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &port);
    std::string problem;
    if (Open_Broker_For(ComPortDevice(port), &merged, &problem) != BROKER_OPENED) {
        Report_Broker_Problem(problem);
        return;
    }
    Remember(given_broker);
}

// "MQTT: connected to mqtt://host:port", the broker lost and why, its return, and what had to be
// given up while it was away.
void Show_Broker_Status(void) {
    if (!Publishing())
        return;
    std::string status = "MQTT: " + MqttStatusText();
    const long long dropped = MqttDroppedCount();
    if (dropped > 0)
        status += ", " + std::to_string(dropped) + " readings dropped";
    if (status == shown_broker_status) // the line is repainted only when what it says changes
        return;
    shown_broker_status = status;
    SetCtrlVal(panelHandle, STRING_STATUS, status.c_str());
}

} // namespace window
