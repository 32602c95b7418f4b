// What the MQTT client shares with its settings and message texts: the settings checked and
// the files read, and the payloads the broker is given.
#pragma once

#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <string>
#include <vector>

namespace engine {

// Everything a connection needs, checked: no file is read again once the client runs (but on
// Windows, where the client library reads the CA file itself at each connection).
struct MqttTarget {
    MqttUrl url;
    std::string userName;
    std::string password;
    bool hasPassword = false;
    std::string caFile; // as the user named it, for messages
    KeptFile caCopy;    // what the connections read: the CA file as it was when checked
    std::string clientId;
    bool homeAssistant = false;
    std::string discoveryPrefix;
    SerialAdapterInfo adapter;
};

// false with one line in *problem when a setting is wrong or a file cannot be used.
bool ResolveMqttSettings(const MqttSettings &settings, MqttTarget *target, std::string *problem);

// "mqtt://host:port", as messages name the broker.
std::string MqttBrokerName(const MqttUrl &url);
std::string MqttTopic(const MqttTarget &target, const char *suffix);

// A retained message for Home Assistant's discovery.
struct MqttAnnouncement {
    std::string topic;
    std::string payload;
};
// The temperature and the problem, announced to Home Assistant, after an empty message that takes
// away the announcement of an earlier version where it was under another id.
std::vector<MqttAnnouncement> MqttDiscoveryMessages(const MqttTarget &target);

// The state the broker publishes for a logger that went away without closing.
extern const char *const kMqttOfflineState;

} // namespace engine
