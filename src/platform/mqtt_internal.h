// What the MQTT client shares with its settings and message texts: the settings checked and
// the files read, and the payloads the broker is given.
#pragma once

#include "platform/engine_core.h"

#include <string>

namespace engine {

// Everything a connection needs, checked: no file is read again once the client runs.
struct MqttTarget {
    MqttUrl url;
    std::string userName;
    std::string password;
    bool hasPassword = false;
    std::string caFile;
    std::string clientId;
    bool homeAssistant = false;
};

// false with one line in *problem when a setting is wrong or a file cannot be used.
bool ResolveMqttSettings(const MqttSettings &settings, MqttTarget *target, std::string *problem);

// "mqtt://host:port", as messages name the broker.
std::string MqttBrokerName(const MqttUrl &url);
std::string MqttTopic(const MqttTarget &target, const char *suffix);

std::string MqttReadingJson(const char *time, int64_t sample, float celsius);
std::string MqttSensorErrorJson(const char *time, int errorCode, const char *text);
std::string MqttDiscoveryTopic(const MqttTarget &target);
std::string MqttDiscoveryJson(const MqttTarget &target);

// The state the broker publishes for a logger that went away without closing.
extern const char *const kMqttOfflineState;

} // namespace engine
