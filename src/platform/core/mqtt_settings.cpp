// The MQTT settings, checked before anything starts so that a mistyped URL or a careless
// password file stops the program with one clear line, and the JSON texts the broker is given.
#include "platform/core/core_internal.h"
#include "platform/core/mqtt_internal.h"
#include "platform/core/system_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace engine {
const char *const kMqttOfflineState = "offline";
}

namespace {

constexpr const char *kUrlForm = "write mqtt://host[:port]/topic/prefix, or mqtts:// for TLS";
constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;

int BadUrl(const std::string &url, const std::string &what, std::string *problem) {
    if (problem)
        *problem = url + ": " + what + "; " + kUrlForm;
    return MQTT_ERR_BAD_SETTINGS;
}

std::string Lowered(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool IsIpv6Character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool AllOf(const std::string &text, bool (*allowed)(char)) {
    for (char c : text)
        if (!allowed(c))
            return false;
    return true;
}

// host and port from "host", "host:port", "[v6]" or "[v6]:port"; empty when they are right.
std::string SplitAuthority(const std::string &authority, std::string *host, std::string *port, bool *hasPort) {
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return "the IPv6 address lacks its ']'";
        *host = authority.substr(1, close - 1);
        if (host->empty() || !AllOf(*host, IsIpv6Character))
            return "'" + *host + "' is no IPv6 address";
        rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return "only a port may follow the IPv6 address";
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string::npos && authority.find(':', colon + 1) != std::string::npos)
            return "an IPv6 address must be written in brackets, as in mqtt://[::1]/lab";
        *host = authority.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : authority.substr(colon);
        if (host->empty())
            return "the host is missing";
        if (!AllOf(*host, IsHostCharacter))
            return "'" + *host + "' is no host name";
    }
    *hasPort = !rest.empty();
    if (*hasPort)
        *port = rest.substr(1);
    return std::string();
}

// 1 to 65535, in digits alone; 0 when it is anything else.
int PortNumber(const std::string &digits) {
    if (digits.empty() || digits.size() > 5)
        return 0;
    long port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? static_cast<int>(port) : 0;
}

// The code point of the sequence at `at`, or -1 when it is malformed or overlong.
long DecodeUtf8Sequence(const std::string &text, std::size_t at, std::size_t length) {
    static const unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    long code = static_cast<unsigned char>(text[at]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return -1;
        code = (code << 6) | (next & 0x3F);
    }
    return code < kSmallest[length] || code > 0x10FFFF ? -1 : code;
}

bool IsTextCharacter(long code) {
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool nonCharacter = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
    const bool control = code <= 0x1F || (code >= 0x7F && code <= 0x9F);
    return !surrogate && !nonCharacter && !control;
}

// The text libmosquitto takes for a topic, a client id or a user name, by the rules it checks them
// with before sending: UTF-8 of at most 65536 bytes, without overlong forms, surrogates,
// non-characters or control characters. Checked here, so that a setting it would refuse is refused
// as it is given, and without loading libmosquitto for it.
bool IsUtf8(const std::string &text) {
    constexpr std::size_t kLongestText = 65536;
    if (text.size() > kLongestText)
        return false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = engine::Utf8SequenceLength(static_cast<unsigned char>(text[at]));
        if (length == 0 || text.size() - at < length)
            return false;
        const long code = DecodeUtf8Sequence(text, at, length);
        if (code < 0 || !IsTextCharacter(code))
            return false;
        at += length;
    }
    return true;
}

// What keeps topics from being published under a prefix, or "": a wildcard is no place to publish
// to (the broker would refuse every message), and the topic must be text that libmosquitto takes.
std::string TopicPrefixFault(const std::string &prefix) {
    if (prefix.find_first_of("+#") != std::string::npos)
        return "must not hold the wildcards + or #";
    if (!IsUtf8(prefix))
        return "must be UTF-8 text";
    return std::string();
}

std::string WithoutTrailingSlashes(std::string topic) {
    while (!topic.empty() && topic.back() == '/')
        topic.pop_back();
    return topic;
}

bool Fail(std::string *problem, const std::string &text) {
    *problem = text;
    return false;
}

// The code point of the UTF-8 character at `at`, its bytes in *length; -1 where no character begins
// there (a stray byte, a sequence cut short, an overlong form, a surrogate).
long Utf8CharacterAt(const std::string &text, std::size_t at, std::size_t *length) {
    *length = engine::Utf8SequenceLength(static_cast<unsigned char>(text[at]));
    if (*length == 0 || text.size() - at < *length)
        return -1;
    const long code = DecodeUtf8Sequence(text, at, *length);
    return code >= 0xD800 && code <= 0xDFFF ? -1 : code;
}

// Any bytes as a JSON string that every reader takes: a byte that begins no UTF-8 character (an
// adapter's serial number may hold any) becomes U+FFFD; U+2028 and U+2029 are escaped, as
// JavaScript before ES2019 ends a line at them.
void AppendJsonString(std::string *json, const std::string &text) {
    *json += '"';
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const long code = Utf8CharacterAt(text, at, &length);
        if (code < 0) {
            *json += "\xef\xbf\xbd";
            ++at;
            continue;
        }
        if (code == '"' || code == '\\') {
            *json += '\\';
            *json += static_cast<char>(code);
        } else if (code < 0x20 || code == 0x2028 || code == 0x2029) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
            *json += escaped;
        } else {
            json->append(text, at, length);
        }
        at += length;
    }
    *json += '"';
}

// Home Assistant takes only letters, digits, '_' and '-' in the ids of its discovery topics.
std::string DiscoveryId(const std::string &clientId) {
    std::string id = clientId;
    for (char &c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            c = '_';
    return id;
}

// An adapter's serial number or name in an id. Where the readable part lost bytes beyond printable
// ASCII, which each became '_', the FNV-1a hash of the raw bytes follows it, so that two serials
// that differ only there keep ids of their own; an ASCII serial keeps the id it has always had,
// under which Home Assistant holds its entities.
std::string AdapterDiscoveryId(const std::string &name) {
    const std::string id = DiscoveryId(name);
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return id;
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "_%08x", static_cast<unsigned>(hash));
    return id + hex;
}

} // namespace

int MqttParseUrl(const char *url, MqttUrl *parsed, std::string *problem) {
    const std::string text = url ? url : "";
    if (text.empty())
        return BadUrl("''", "the broker's URL is empty", problem);
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return BadUrl(text, "this is not a URL", problem);
    const std::string scheme = Lowered(text.substr(0, schemeEnd));
    if (scheme != "mqtt" && scheme != "mqtts")
        return BadUrl(text, "'" + scheme + "' is not a scheme for MQTT", problem);
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t slash = text.find('/', authorityStart);
    const std::string authority = text.substr(authorityStart, slash - authorityStart);
    // A password in a URL shows in ps and in the shell's history; the message leaves it out too.
    if (authority.find('@') != std::string::npos) {
        if (problem)
            *problem = "a user name or password does not belong in the broker's URL: give the user name as its "
                       "own setting and the password in a password file";
        return MQTT_ERR_BAD_SETTINGS;
    }
    MqttUrl result;
    result.tls = scheme == "mqtts";
    std::string portText;
    bool hasPort = false;
    const std::string authorityProblem = SplitAuthority(authority, &result.host, &portText, &hasPort);
    if (!authorityProblem.empty())
        return BadUrl(text, authorityProblem, problem);
    result.port = hasPort ? PortNumber(portText) : (result.tls ? kTlsPort : kPlainPort);
    if (result.port == 0)
        return BadUrl(text, "the port must be a number from 1 to 65535", problem);
    result.prefix = WithoutTrailingSlashes(slash == std::string::npos ? std::string() : text.substr(slash + 1));
    if (result.prefix.empty())
        return BadUrl(text, "the topic prefix is missing", problem);
    const std::string prefixFault = TopicPrefixFault(result.prefix);
    if (!prefixFault.empty())
        return BadUrl(text, "the topic prefix " + prefixFault, problem);
    if (parsed)
        *parsed = result;
    return 0;
}

std::string JsonString(const std::string &text) {
    std::string json;
    AppendJsonString(&json, text);
    return json;
}

// A byte above 0x7E is written as the character of its value, which is the byte again for a
// reader and keeps the text valid UTF-8 whatever the line brought.
std::string JsonByteString(char byte) {
    const unsigned code = static_cast<unsigned char>(byte);
    if (code < 0x7F)
        return JsonString(std::string(1, byte));
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\"\\u%04x\"", code);
    return escaped;
}

namespace engine {

bool ResolveMqttSettings(const MqttSettings &settings, MqttTarget *target, std::string *problem) {
    MqttTarget resolved;
    if (MqttParseUrl(settings.url.c_str(), &resolved.url, problem) != 0)
        return false;
    if (settings.clientId.empty())
        return Fail(problem, "the MQTT client id is missing");
    if (!IsUtf8(settings.clientId))
        return Fail(problem, "the MQTT client id must be UTF-8 text");
    if (!IsUtf8(settings.userName))
        return Fail(problem, "the MQTT user name must be UTF-8 text");
    // MQTT 3.1.1 carries a password only with a user name; without one it would be left out unseen.
    if (!settings.passwordFile.empty() && settings.userName.empty())
        return Fail(problem, "a password file needs a user name to go with it");
    // Without TLS a CA file would do nothing, and the connection would not be the safe one asked for.
    if (!settings.caFile.empty() && !resolved.url.tls)
        return Fail(problem, "a CA file is for mqtts:// only; " + settings.url + " has no TLS");
    const std::string discoveryPrefix = WithoutTrailingSlashes(settings.discoveryPrefix);
    if (discoveryPrefix.empty())
        return Fail(problem, "the Home Assistant discovery prefix names no topic");
    const std::string discoveryFault = TopicPrefixFault(discoveryPrefix);
    if (!discoveryFault.empty())
        return Fail(problem, "the Home Assistant discovery prefix " + discoveryFault);
    if (!settings.caFile.empty() && !engine::KeepTrustedFile("CA file", settings.caFile, &resolved.caCopy, problem))
        return false;
    if (!settings.passwordFile.empty()) {
        if (!engine::ReadPasswordFile(settings.passwordFile, &resolved.password, problem))
            return false;
        // An empty password would log in as no password at all, which is not what was asked for.
        if (resolved.password.empty())
            return Fail(problem, "the password file " + settings.passwordFile + " holds no password");
        resolved.hasPassword = true;
    }
    resolved.userName = settings.userName;
    resolved.caFile = settings.caFile;
    resolved.clientId = settings.clientId;
    resolved.homeAssistant = settings.homeAssistant;
    resolved.discoveryPrefix = discoveryPrefix;
    resolved.adapter = settings.adapter;
    *target = resolved;
    return true;
}

std::string MqttBrokerName(const MqttUrl &url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    return std::string(url.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" + url.host + "]" : url.host) + ":" +
           std::to_string(url.port);
}

std::string MqttTopic(const MqttTarget &target, const char *suffix) { return target.url.prefix + "/" + suffix; }

namespace {

// The sensor's id for Home Assistant: its adapter's serial number, which stays when the adapter
// moves to another port or machine; else the name udev gives the adapter; else the logger's name on
// the broker (by default its host and port), the id that earlier versions announced under.
std::string DiscoveryNode(const MqttTarget &target) {
    const SerialAdapterInfo &adapter = target.adapter;
    if (!adapter.serialNumber.empty())
        return "zek640_" + AdapterDiscoveryId(adapter.serialNumber);
    if (!adapter.byIdName.empty())
        return "zek640_" + AdapterDiscoveryId(adapter.byIdName);
    return DiscoveryId(target.clientId);
}

std::string DeviceJson(const MqttTarget &target, const std::string &node) {
    std::string json = "{\"identifiers\":[" + JsonString(node) + "]";
    json += ",\"name\":" + JsonString("ZEK640 " + target.clientId);
    json += ",\"manufacturer\":\"Korvane\",\"model\":\"ZEK640\"";
    if (!target.adapter.serialNumber.empty())
        json += ",\"serial_number\":" + JsonString(target.adapter.serialNumber);
    json += ",\"sw_version\":\"" ZEK640_VERSION "\"}";
    return json;
}

// Where Home Assistant's entities come from; the project has no public page to point it to.
const char *const kOriginJson = "{\"name\":\"ZEK640 Logger\",\"sw_version\":\"" ZEK640_VERSION "\"}";

// Only "acquiring" makes the temperature available: a stopped logger, one that lost its sensor
// and one that is gone all show as unavailable instead of keeping their last reading on the
// dashboard; a logger that hangs shows so after expire_after, well past the 5.5 s of silence that
// ends an acquisition.
std::string TemperatureJson(const MqttTarget &target, const std::string &node) {
    std::string json = "{\"name\":\"Temperature\"";
    json += ",\"unique_id\":" + JsonString(node + "_temperature");
    json += ",\"device_class\":\"temperature\",\"state_class\":\"measurement\"";
    json += ",\"unit_of_measurement\":\"\xc2\xb0"
            "C\",\"suggested_display_precision\":1,\"expire_after\":30";
    json += ",\"state_topic\":" + JsonString(MqttTopic(target, "temperature"));
    json += ",\"value_template\":\"{{ value_json.celsius }}\"";
    json += ",\"json_attributes_topic\":" + JsonString(MqttTopic(target, "temperature"));
    json += ",\"json_attributes_template\":\"{{ {'sample': value_json.sample, 'time': value_json.time} | tojson }}\"";
    json += ",\"availability_topic\":" + JsonString(MqttTopic(target, "state"));
    json += ",\"availability_template\":\"{{ 'online' if value == 'acquiring' else 'offline' }}\"";
    json += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
    json += ",\"device\":" + DeviceJson(target, node) + ",\"origin\":" + kOriginJson + "}";
    return json;
}

// The problem stays available through a lost connection, the one state that it is on in.
std::string ProblemJson(const MqttTarget &target, const std::string &node) {
    std::string json = "{\"name\":\"Problem\"";
    json += ",\"unique_id\":" + JsonString(node + "_problem");
    json += ",\"device_class\":\"problem\"";
    json += ",\"state_topic\":" + JsonString(MqttTopic(target, "problem"));
    json += ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
    json += ",\"availability_topic\":" + JsonString(MqttTopic(target, "state"));
    json += ",\"availability_template\":"
            "\"{{ 'online' if value in ['acquiring', 'connection lost'] else 'offline' }}\"";
    json += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
    json += ",\"device\":" + DeviceJson(target, node) + ",\"origin\":" + kOriginJson + "}";
    return json;
}

} // namespace

std::vector<MqttAnnouncement> MqttDiscoveryMessages(const MqttTarget &target) {
    const std::string node = DiscoveryNode(target);
    const std::string &prefix = target.discoveryPrefix;
    const std::string earlierTopic = prefix + "/sensor/" + DiscoveryId(target.clientId) + "/config";
    const std::string temperatureTopic = prefix + "/sensor/" + node + "/config";
    std::vector<MqttAnnouncement> messages;
    if (earlierTopic != temperatureTopic)
        messages.push_back({earlierTopic, ""});
    messages.push_back({temperatureTopic, TemperatureJson(target, node)});
    messages.push_back({prefix + "/binary_sensor/" + node + "/config", ProblemJson(target, node)});
    return messages;
}

} // namespace engine
