// The window publishing to a real broker: the same --mqtt options as zek640-log, read from the
// command line and remembered for the next start. The real program runs as a process of its own
// on the offscreen platform, with its settings in a temporary folder of the test's.
#include "broker_options.h"
#include "frames.h"
#include "support/mqtt_broker.h"
#include "platform/ui/engine_internal.h"
#include "support/probed_program.h"
#include "sensor_pty.h"
#include "support/support.h"
#include "zek640_logger.h"

#include <QAbstractButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- The options, as both front ends take them ---------------------------------------------------

struct OptionsCase {
    std::vector<std::string> arguments;
    std::string problem;
    std::string url;
    std::string user;
    int given;
};

TEST(BrokerOptions, TakesOnlyTheMqttArgumentsAndSaysWhatIsWrong) {
    const std::vector<OptionsCase> cases = {
        {{"-platform", "offscreen", "--com1=/dev/ttyUSB0", "--mqtt", "mqtt://h/lab", "--mqtt-user", "ann"},
         "",
         "mqtt://h/lab",
         "ann",
         BROKER_GAVE_URL | BROKER_GAVE_USER},
        {{"--mqtt-discovery", "--mqtt", ""}, "", "", "", BROKER_GAVE_URL | BROKER_GAVE_DISCOVERY},
        {{"--mqtt-ca", "ca.pem", "--mqtt-client-id", "bench", "--mqtt-password-file", "pw"},
         "",
         "",
         "",
         BROKER_GAVE_CA | BROKER_GAVE_CLIENT_ID | BROKER_GAVE_PASSWORD_FILE},
        {{"--mqtt-user"}, "--mqtt-user needs a value", "", "", 0},
        {{"--mqtt-password", "secret"}, "unknown option --mqtt-password", "", "", 0},
        {{"--mqttx", "a"}, "unknown option --mqttx", "", "", 0},
        {{"--mqtt=mqtt://h/lab", "--mqtt-user=ann", "--mqtt-discovery"},
         "",
         "mqtt://h/lab",
         "ann",
         BROKER_GAVE_URL | BROKER_GAVE_USER | BROKER_GAVE_DISCOVERY},
        {{"--mqtt="}, "", "", "", BROKER_GAVE_URL}, // publishing off, as --mqtt ""
        {{"--mqtt-user", ""}, "--mqtt-user has an empty value", "", "", 0},
        {{"--mqtt-ca="}, "--mqtt-ca has an empty value", "", "", 0},
        {{"--mqtt", "--mqtt-user", "ann"},
         "--mqtt needs a value; write --mqtt=VALUE for one that begins with --",
         "",
         "",
         0},
        {{"--mqtt", "mqtt://h/a", "--mqtt=mqtt://h/b"}, "--mqtt is given twice", "", "", 0},
        {{"--mqtt-discovery", "--mqtt-discovery"}, "--mqtt-discovery is given twice", "", "", 0},
        {{"--mqtt-discovery=no"}, "--mqtt-discovery takes no value", "", "", 0},
        {{"--mqtt-discovery", "--mqtt-discovery-prefix", "ha"},
         "",
         "",
         "",
         BROKER_GAVE_DISCOVERY | BROKER_GAVE_DISCOVERY_PREFIX},
        {{"--mqtt-discovery-prefix="}, "--mqtt-discovery-prefix has an empty value", "", "", 0},
    };
    for (const OptionsCase &each : cases) {
        SCOPED_TRACE(each.arguments.front());
        std::vector<std::string> texts{"zek640_logger"};
        texts.insert(texts.end(), each.arguments.begin(), each.arguments.end());
        std::vector<char *> argv;
        for (std::string &text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        Broker_Options options;
        EXPECT_EQ(Take_Broker_Arguments(argv.data(), &options), each.problem);
        if (!each.problem.empty())
            continue;
        EXPECT_EQ(options.broker.url, each.url);
        EXPECT_EQ(options.broker.userName, each.user);
        EXPECT_EQ(options.given, each.given);
        EXPECT_EQ(options.broker.homeAssistant, (each.given & BROKER_GAVE_DISCOVERY) != 0);
    }
}

TEST(BrokerOptions, SettingsNeedAUrl) {
    Broker_Options options;
    options.given = BROKER_GAVE_USER;
    EXPECT_EQ(Broker_Options_Problem(options), "the --mqtt- options need --mqtt URL");
    options.mqtt = true;
    EXPECT_EQ(Broker_Options_Problem(options), "");
    EXPECT_EQ(Broker_Options_Problem(Broker_Options{}), "");
}

// A discovery prefix changes only where announcements go: without them it would do nothing unseen.
TEST(BrokerOptions, ADiscoveryPrefixNeedsTheAnnouncements) {
    Broker_Options options;
    options.mqtt = true;
    options.given = BROKER_GAVE_URL | BROKER_GAVE_DISCOVERY_PREFIX;
    EXPECT_EQ(Broker_Options_Problem(options), "--mqtt-discovery-prefix needs --mqtt-discovery");
    options.broker.homeAssistant = true;
    EXPECT_EQ(Broker_Options_Problem(options), "");
}

// The machine's name as `uname -n` prints it, without its line end.
std::string NodeNameByUname() {
    std::string name;
    if (FILE *uname = popen("uname -n", "r")) {
        char part[256];
        while (std::fgets(part, sizeof part, uname))
            name += part;
        pclose(uname);
    }
    return name.substr(0, name.find('\n'));
}

TEST(BrokerOptions, DefaultClientIdNamesTheHostAndThePort) {
    const std::string id = Default_Client_Id("/dev/ttyUSB0");
    EXPECT_EQ(id.rfind("zek640-", 0), 0u) << id;
    EXPECT_GT(id.size(), std::strlen("zek640--ttyUSB0"));
    EXPECT_EQ(id.substr(id.size() - 8), "-ttyUSB0");
    const std::string host = NodeNameByUname();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(GetHostName(), host);
    EXPECT_EQ(id, "zek640-" + host + "-ttyUSB0");
}

// One setting for many adapters: each logger's topic and name on the broker are its own. The host
// and port are the broker's and stay as they are.
TEST(BrokerOptions, DeviceAndSerialAreFilledInTheTopicAndTheClientId) {
    const struct {
        const char *name, *device, *serial, *url, *clientId, *filledUrl, *filledClientId;
    } cases[] = {
        {"by serial", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "A10K3ZBC", "mqtt://broker:1883/lab/{serial}",
         "bench-{serial}", "mqtt://broker:1883/lab/A10K3ZBC", "bench-A10K3ZBC"},
        {"by device, each field twice", "/dev/ttyUSB0", "A1", "mqtts://broker/{device}/x/{device}", "{serial}-{serial}",
         "mqtts://broker/ttyUSB0/x/ttyUSB0", "A1-A1"},
        {"no serial: the device names it", "/dev/pts/7", "", "mqtt://broker/lab/{serial}", "{serial}",
         "mqtt://broker/lab/7", "7"},
        {"not in the host", "/dev/ttyUSB0", "A1", "mqtt://{device}/lab", "", "mqtt://{device}/lab", ""},
        {"no fields", "COM3", "A1", "mqtt://broker/lab/bench3", "bench3", "mqtt://broker/lab/bench3", "bench3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MqttSettings broker;
        broker.url = c.url;
        broker.clientId = c.clientId;
        broker.adapter.serialNumber = c.serial;
        Fill_Broker_Fields(c.device, &broker);
        EXPECT_EQ(broker.url, c.filledUrl);
        EXPECT_EQ(broker.clientId, *c.filledClientId ? c.filledClientId : Default_Client_Id(c.device));
    }
}

// --- The window, end to end -------------------------------------------------------------------

// The window program's settings live in configHome; its boxes are answered when asked.
std::vector<std::string> WindowSettings(const std::string &configHome, bool answerBoxes = false) {
    std::vector<std::string> settings{"XDG_CONFIG_HOME=" + configHome};
    if (answerBoxes)
        settings.push_back("ZEK_PROBE_ANSWER=1");
    return settings;
}

constexpr int kStartMs = 30000;

// "state acquiring", "temperature {...,"sample":0,...}", with the moment of each reading as T.
std::vector<std::string> Seen(Subscriber &subscriber) {
    std::vector<std::string> seen;
    for (const Received &message : subscriber.received()) {
        std::string payload = message.payload;
        const size_t time = payload.find("\"time\":\"");
        if (time != std::string::npos)
            payload.replace(time + 8, 24, "T");
        seen.push_back(message.topic.substr(std::strlen("lab/bench1/")) + " " + payload);
    }
    return seen;
}

bool LastStateIs(Subscriber &subscriber, const std::string &state) {
    return subscriber.waitFor(
        [&](const std::vector<Received> &all) {
            return !all.empty() && all.back().topic == "lab/bench1/state" && all.back().payload == state;
        },
        10000);
}

TEST(WindowMqtt, PublishesTheRunAndRemembersTheBrokerButNotThePassword) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/bench1/#");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::string config = folder.path("config");
    WriteFile(folder.path("password"), "not-in-the-settings\n");
    {
        ProbedProgram window(LOGGER_PROBE_PATH,
                             {"--com1=" + sensor.path(), "--mqtt", broker.url(), "--mqtt-user", "bench",
                              "--mqtt-password-file", folder.path("password")},
                             folder.path(), "BTN_START", WindowSettings(config));
        ASSERT_TRUE(window.WaitForReport("pressed", kStartMs)) << ReadFileBytes(folder.path("stderr.txt"));
        sensor.send(ValueFrame(21.5) + ErrorFrame('2') + ValueFrame(22.5));
        ASSERT_TRUE(subscriber.waitForCount(4, 10000)) << broker.log();
        EXPECT_EQ(window.Terminate(15000), 0);
    }
    ASSERT_TRUE(LastStateIs(subscriber, "stopped")) << broker.log();
    const std::vector<std::string> expected = {
        "state acquiring",
        R"(temperature {"time":"T","sample":0,"celsius":21.5})",
        R"(error {"time":"T","error":2,"text":"No sensor is connected","code":"2"})",
        R"(temperature {"time":"T","sample":1,"celsius":22.5})",
        "state stopped",
    };
    EXPECT_EQ(Seen(subscriber), expected);
    EXPECT_EQ(RecordCount(folder.path("temp_log.txt")), 2) << "the log is written as without a broker";

    const std::string settings = ReadFileBytes(config + "/ZEK640/ZEK640 Logger.conf");
    EXPECT_NE(settings.find("url=" + broker.url()), std::string::npos) << settings;
    EXPECT_NE(settings.find("user=bench"), std::string::npos) << settings;
    EXPECT_NE(settings.find(folder.path("password")), std::string::npos) << settings;
    EXPECT_EQ(settings.find("not-in-the-settings"), std::string::npos) << settings;

    // Started again without options, the window publishes to the broker it remembers (and the
    // question about the log it left is answered with its default, Append).
    {
        ProbedProgram window(LOGGER_PROBE_PATH, {"--com1=" + sensor.path()}, folder.path(), "BTN_START",
                             WindowSettings(config, true));
        ASSERT_TRUE(window.WaitForReport("pressed", kStartMs));
        ASSERT_TRUE(LastStateIs(subscriber, "acquiring")) << broker.log();
        EXPECT_EQ(window.Terminate(15000), 0);
    }
    EXPECT_TRUE(LastStateIs(subscriber, "stopped")) << broker.log();

    // --mqtt "" turns publishing off and forgets the URL; the rest stays remembered.
    {
        ProbedProgram window(LOGGER_PROBE_PATH, {"--com1=" + sensor.path(), "--mqtt", ""}, folder.path(), "BTN_START",
                             WindowSettings(config, true));
        ASSERT_TRUE(window.WaitForReport("pressed", kStartMs));
        EXPECT_EQ(window.Terminate(15000), 0);
    }
    const std::string forgotten = ReadFileBytes(config + "/ZEK640/ZEK640 Logger.conf");
    EXPECT_EQ(forgotten.find("url="), std::string::npos) << forgotten;
    EXPECT_NE(forgotten.find("user=bench"), std::string::npos) << forgotten;
    EXPECT_EQ(subscriber.received().size(), expected.size() + 2) << "nothing was published without a URL";
}

// A Home Assistant set to another discovery prefix: the window announces the sensor under it, and
// remembers it with the rest of the broker settings for the next start without options.
TEST(WindowMqtt, AnnouncesUnderTheDiscoveryPrefixGivenAndRemembersIt) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    SensorPty sensor;
    const std::string config = folder.path("config");
    const std::string topic = "lab/ha/sensor/bench1/config";
    const auto announced = [&] {
        const auto start = std::chrono::steady_clock::now();
        std::string payload;
        while (payload.empty() && ElapsedMs(start) < 10000)
            payload = RetainedMessage(broker.port(), topic).payload;
        return payload.find("\"unique_id\":\"bench1_temperature\"") != std::string::npos;
    };
    const std::vector<std::vector<std::string>> starts = {
        {"--com1=" + sensor.path(), "--mqtt", broker.url(), "--mqtt-client-id", "bench1", "--mqtt-discovery",
         "--mqtt-discovery-prefix", "lab/ha"},
        {"--com1=" + sensor.path()},
    };
    for (const std::vector<std::string> &arguments : starts) {
        SCOPED_TRACE(arguments.size());
        ASSERT_TRUE(PublishRetained(broker.port(), topic, "")); // nothing left of the start before
        ProbedProgram window(LOGGER_PROBE_PATH, arguments, folder.path(), "BTN_START", WindowSettings(config, true));
        ASSERT_TRUE(window.WaitForReport("pressed", kStartMs)) << ReadFileBytes(folder.path("stderr.txt"));
        EXPECT_TRUE(announced()) << broker.log();
        EXPECT_EQ(RetainedMessage(broker.port(), "homeassistant/sensor/bench1/config").payload, "");
        EXPECT_EQ(window.Terminate(15000), 0);
    }
}

// A mistyped option and settings the publisher refuses: a box says so, the window stays up, and the
// settings are not remembered. (The window's events wait while the box is open; the probe has no way
// to close it, so acquiring after it is not driven here.)
TEST(WindowMqtt, BadBrokerSettingsAreShownInABoxAndNotRemembered) {
    const std::vector<std::vector<std::string>> cases = {
        {"--mqtt"},
        {"--mqtt-user", "bench"},
        {"--mqtt", "http://127.0.0.1/lab"},
        {"--mqtt", "mqtt://127.0.0.1/lab", "--mqtt-user", ""},
    };
    for (const std::vector<std::string> &mqtt : cases) {
        SCOPED_TRACE(mqtt.back());
        TempFolder folder;
        SensorPty sensor;
        std::vector<std::string> arguments{"--com1=" + sensor.path()};
        arguments.insert(arguments.end(), mqtt.begin(), mqtt.end());
        ProbedProgram window(LOGGER_PROBE_PATH, arguments, folder.path(), "BTN_START",
                             WindowSettings(folder.path("config"), true));
        ASSERT_TRUE(window.WaitForReport("popup MQTT Error", kStartMs)) << ReadFileBytes(folder.path("stderr.txt"));
        // Once the box is answered the acquisition runs as without a broker.
        const std::string log = folder.path("temp_log.txt");
        const auto start = std::chrono::steady_clock::now();
        while (RecordCount(log) < 2 && ElapsedMs(start) < 15000) {
            sensor.send(ValueFrame(20.5));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_GE(RecordCount(log), 2) << "the window logs on without publishing";
        EXPECT_EQ(window.Terminate(15000), 0);
        EXPECT_EQ(ReadFileBytes(folder.path("config/ZEK640/ZEK640 Logger.conf")).find("mqtt"), std::string::npos)
            << "bad settings are not remembered";
    }
}

// The status line under the buttons says what the broker does: connected, lost and why, and back,
// read off the real panel while the window runs in this process.
TEST(WindowMqttStatus, TheStatusLineSaysTheBrokerIsConnectedLostAndBack) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    SensorPty sensor;
    setenv("XDG_CONFIG_HOME", folder.path("config").c_str(), 1);
    std::string com = "--com1=" + sensor.path(), mqtt = "--mqtt", url = broker.url();
    char name[] = "zek640_logger";
    char *argv[] = {name, com.data(), mqtt.data(), url.data(), nullptr};
    RegisterCallbacks(zek640_callbacks, zek640_callback_count);
    const std::string connected = "MQTT: connected to " + broker.name();
    const std::string lost = "MQTT: lost the broker " + broker.name() +
                             " (the broker closed the connection); the log goes on, readings wait";
    const std::string back = connected + " again";
    std::vector<std::string> shown;
    bool busy = false; // the broker's start runs events, this timer's among them
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (panelHandle <= 0 || busy)
            return;
        std::string status;
        GetCtrlVal(panelHandle, STRING_STATUS, &status);
        if (status.rfind("MQTT: ", 0) != 0 || (!shown.empty() && shown.back() == status))
            return;
        shown.push_back(status);
        busy = true;
        if (status == connected)
            broker.stop();
        else if (status == lost)
            broker.start();
        else if (status == back) {
            int error = 0;
            qobject_cast<QAbstractButton *>(engine::FindControl(panelHandle, BTN_EXIT, &error))->click();
        }
        busy = false;
    });
    watch.start(100);
    QTimer::singleShot(30000, [] { QuitUserInterface(0); });
    EXPECT_EQ(zek640_logger_main(4, argv), 0);
    watch.stop();
    unsetenv("XDG_CONFIG_HOME");
    std::vector<std::string> told; // while away, why it cannot be reached too
    for (const std::string &status : shown)
        if (status.rfind("MQTT: cannot reach", 0) != 0)
            told.push_back(status);
    EXPECT_EQ(told, (std::vector<std::string>{connected, lost, back}));
}

} // namespace
