// What the broker's readers are told: Home Assistant's discovery of the sensor and its problem,
// and Prometheus scraping the temperature through the example exporter.
#include "mqtt_fixture.h"
#include "support/child_process.h"

namespace {

// The value at a path of keys ("device.name") in a JSON object; undefined where there is none.
QJsonValue At(const QJsonObject &object, const std::string &path) {
    QJsonValue value = object;
    for (const QString &key : QString::fromStdString(path).split('.'))
        value = value.toObject().value(key);
    return value;
}

QJsonObject RetainedJson(int port, const std::string &topic) {
    const Received retained = RetainedMessage(port, topic);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(retained.payload), &error);
    EXPECT_TRUE(retained.retained && error.error == QJsonParseError::NoError) << topic << ": " << retained.payload;
    return document.object();
}

struct Field {
    std::string path;
    QJsonValue value;
};

// Each field of an announcement, and none besides them.
void ExpectFields(const QJsonObject &config, const std::vector<Field> &fields) {
    std::set<std::string> named;
    for (const Field &field : fields) {
        EXPECT_EQ(At(config, field.path), field.value) << field.path;
        named.insert(field.path);
    }
    for (const QString &key : config.keys())
        for (const QString &inner :
             config.value(key).isObject() ? config.value(key).toObject().keys() : QStringList{""}) {
            const std::string path = key.toStdString() + (inner.isEmpty() ? "" : "." + inner.toStdString());
            EXPECT_TRUE(named.count(path)) << "a field the table does not know: " << path;
        }
}

// Home Assistant knows the sensor by its adapter's serial number, else by the adapter's name,
// else by the logger's name on the broker, which earlier versions announced it under; where the
// id changed, the earlier announcement is taken away.
TEST_F(Mqtt, HomeAssistantIsToldTheTemperatureAndTheProblemOfTheSensorByItsAdapter) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    struct Case {
        std::string clientId;
        SerialAdapterInfo adapter;
        std::string node;
    };
    const Case cases[] = {
        {"zek640-bench3-ttyUSB0",
         {"FTDI", "FT232R USB UART", "A10K3ZBC", "usb-FTDI_FT232R_USB_UART_A10K3ZBC-if00-port0"},
         "zek640_A10K3ZBC"},
        {"zek640-bench3-ttyUSB1",
         {"1a86", "7523", "", "usb-1a86_USB_Serial-if00-port0"},
         "zek640_usb-1a86_USB_Serial-if00-port0"},
        {"bench 1/zek640", {}, "bench_1_zek640"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        const std::string earlier =
            "homeassistant/sensor/" +
            QString::fromStdString(c.clientId).replace(QRegularExpression("[^A-Za-z0-9-]"), "_").toStdString() +
            "/config";
        ASSERT_TRUE(PublishRetained(broker.port(), earlier, R"({"name":"Temperature","unique_id":"earlier"})"));
        MqttSettings settings = SettingsFor(broker.url(), c.clientId);
        settings.homeAssistant = true;
        settings.adapter = c.adapter;
        open(settings);
        MqttPublishState("acquiring");
        PublishReading(TimeText(1.8e9).c_str(), 0, 21.5f);
        ASSERT_TRUE(waitUntilDelivered()) << MqttStatusText();

        const std::string prefix = kPrefix;
        const QJsonObject device{{"identifiers", QJsonArray{QString::fromStdString(c.node)}},
                                 {"name", QString::fromStdString("ZEK640 " + c.clientId)},
                                 {"manufacturer", "Korvane"},
                                 {"model", "ZEK640"},
                                 {"sw_version", ZEK640_VERSION}};
        std::vector<Field> shared = {
            {"availability_topic", QString::fromStdString(prefix + "/state")},
            {"payload_available", "online"},
            {"payload_not_available", "offline"},
            {"origin.name", "ZEK640 Logger"},
            {"origin.sw_version", ZEK640_VERSION},
        };
        for (const QString &key : device.keys())
            shared.push_back({"device." + key.toStdString(), device.value(key)});
        if (!c.adapter.serialNumber.empty())
            shared.push_back({"device.serial_number", QString::fromStdString(c.adapter.serialNumber)});

        std::vector<Field> temperature = {
            {"name", "Temperature"},
            {"unique_id", QString::fromStdString(c.node + "_temperature")},
            {"device_class", "temperature"},
            {"state_class", "measurement"},
            {"unit_of_measurement", QString::fromUtf8("\xc2\xb0"
                                                      "C")},
            {"suggested_display_precision", 1},
            {"expire_after", 30},
            {"state_topic", QString::fromStdString(prefix + "/temperature")},
            {"value_template", "{{ value_json.celsius }}"},
            {"json_attributes_topic", QString::fromStdString(prefix + "/temperature")},
            {"json_attributes_template", "{{ {'sample': value_json.sample, 'time': value_json.time} | tojson }}"},
            {"availability_template", "{{ 'online' if value == 'acquiring' else 'offline' }}"},
        };
        temperature.insert(temperature.end(), shared.begin(), shared.end());
        ExpectFields(RetainedJson(broker.port(), "homeassistant/sensor/" + c.node + "/config"), temperature);

        std::vector<Field> problem = {
            {"name", "Problem"},
            {"unique_id", QString::fromStdString(c.node + "_problem")},
            {"device_class", "problem"},
            {"state_topic", QString::fromStdString(prefix + "/problem")},
            {"payload_on", "ON"},
            {"payload_off", "OFF"},
            {"availability_template", "{{ 'online' if value in ['acquiring', 'connection lost'] else 'offline' }}"},
        };
        problem.insert(problem.end(), shared.begin(), shared.end());
        ExpectFields(RetainedJson(broker.port(), "homeassistant/binary_sensor/" + c.node + "/config"), problem);

        const Received left = RetainedMessage(broker.port(), earlier);
        if (earlier == "homeassistant/sensor/" + c.node + "/config")
            EXPECT_NE(left.payload.find(c.node + "_temperature"), std::string::npos) << "the same id stays";
        else
            EXPECT_EQ(left.payload, "") << "no orphan of an earlier id is left";
        MqttClose(nullptr);
    }
}

// Home Assistant set to another discovery prefix finds the announcements under it, and nothing comes
// under the stock one; the earlier announcement under the client id is taken away there too.
TEST_F(Mqtt, HomeAssistantIsAnnouncedToUnderTheDiscoveryPrefixItIsSetTo) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string earlier = "lab/ha/sensor/zek640-bench3-ttyUSB0/config";
    ASSERT_TRUE(PublishRetained(broker.port(), earlier, R"({"name":"Temperature","unique_id":"earlier"})"));
    Subscriber stock(broker.port(), "homeassistant/#");
    ASSERT_TRUE(stock.waitUntilSubscribed());
    MqttSettings settings = SettingsFor(broker.url(), "zek640-bench3-ttyUSB0");
    settings.homeAssistant = true;
    settings.discoveryPrefix = "lab/ha/"; // a slash after it, as the URL's prefix may have
    settings.adapter = {"FTDI", "FT232R USB UART", "A10K3ZBC", "usb-FTDI_FT232R_USB_UART_A10K3ZBC-if00-port0"};
    open(settings);
    MqttPublishState("acquiring");
    ASSERT_TRUE(waitUntilDelivered()) << MqttStatusText();

    EXPECT_EQ(At(RetainedJson(broker.port(), "lab/ha/sensor/zek640_A10K3ZBC/config"), "unique_id"),
              QJsonValue("zek640_A10K3ZBC_temperature"));
    EXPECT_EQ(At(RetainedJson(broker.port(), "lab/ha/binary_sensor/zek640_A10K3ZBC/config"), "unique_id"),
              QJsonValue("zek640_A10K3ZBC_problem"));
    EXPECT_EQ(RetainedMessage(broker.port(), earlier).payload, "") << "no orphan of an earlier id is left";
    for (const Received &message : stock.received())
        ADD_FAILURE() << "announced under the stock prefix: " << message.topic;
    MqttClose(nullptr);
}

TEST_F(Mqtt, ADiscoveryPrefixThatIsNoTopicToPublishUnderIsRefused) {
    const struct {
        const char *prefix;
        const char *problem;
    } cases[] = {
        {"/", "the Home Assistant discovery prefix names no topic"},
        {"ha/#", "the Home Assistant discovery prefix must not hold the wildcards + or #"},
        {"lab/+/ha", "the Home Assistant discovery prefix must not hold the wildcards + or #"},
        {"ha\xff", "the Home Assistant discovery prefix must be UTF-8 text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        MqttSettings settings = SettingsFor("mqtt://127.0.0.1/lab");
        settings.homeAssistant = true;
        settings.discoveryPrefix = c.prefix;
        std::string problem;
        EXPECT_EQ(MqttOpen(&settings, &problem), MQTT_ERR_BAD_SETTINGS);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(MqttStatus(), MQTT_CLOSED);
    }
}

// An adapter's serial number may hold any bytes. Its announcements are JSON all the same: bytes that
// are no UTF-8 are U+FFFD there, U+2028 and U+2029 escaped. Serials that differ only beyond ASCII
// keep ids of their own by a hash of their bytes beside the readable part (FNV-1a, stable across
// versions); an ASCII serial keeps the id it always had.
TEST_F(Mqtt, HomeAssistantIdsAndTextsOfSerialNumbersBeyondAsciiAreJsonAndKeptApart) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    const struct {
        const char *name;
        std::string serial;
        QString shown; // as device.serial_number
        std::string node;
    } cases[] = {
        {"bytes that are no UTF-8",
         "\xff\xfe"
         "A1",
         QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd"
                           "A1"),
         "zek640___A1_ad81b836"},
        {"a line separator",
         "A\xe2\x80\xa8"
         "B",
         QString("A") + QChar(0x2028) + "B", "zek640_A___B_691a9700"},
        {"an overlong form, a surrogate and a sequence cut short", "\xc0\x80\xed\xa0\x80\xe2\x82",
         QString(7, QChar(0xfffd)), "zek640_________192e6b0c"},
        {"omega",
         "\xce\xa9"
         "1",
         QString::fromUtf8("\xce\xa9"
                           "1"),
         "zek640___1_53b0761b"},
        {"zhe, the same readable part",
         "\xd0\x96"
         "1",
         QString::fromUtf8("\xd0\x96"
                           "1"),
         "zek640___1_986bc85e"},
        {"ASCII with blanks and dots", "AB 12.x", "AB 12.x", "zek640_AB_12_x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MqttSettings settings = SettingsFor(broker.url(), "zek640-bench3-ttyUSB0");
        settings.homeAssistant = true;
        settings.adapter = {"FTDI", "FT232R USB UART", c.serial, "usb-FTDI_FT232R_USB_UART-if00-port0"};
        open(settings);
        MqttPublishState("acquiring");
        ASSERT_TRUE(waitUntilDelivered()) << MqttStatusText();
        for (const char *kind : {"sensor", "binary_sensor"}) {
            const std::string topic = "homeassistant/" + std::string(kind) + "/" + c.node + "/config";
            const std::string payload = RetainedMessage(broker.port(), topic).payload;
            EXPECT_EQ(payload.find("\xe2\x80\xa8"), std::string::npos) << "U+2028 is escaped";
            const QJsonObject config = RetainedJson(broker.port(), topic);
            EXPECT_EQ(At(config, "device.serial_number"), QJsonValue(c.shown)) << payload;
            EXPECT_EQ(At(config, "device.identifiers"), QJsonArray{QString::fromStdString(c.node)}) << payload;
            const std::string entity = std::string(kind) == "sensor" ? "_temperature" : "_problem";
            EXPECT_EQ(At(config, "unique_id"), QJsonValue(QString::fromStdString(c.node + entity))) << payload;
        }
        MqttClose(nullptr);
    }
}

// The problem: on with a sensor error or a lost connection, off with the next reading, each
// change once; retained, so that Home Assistant knows it when it starts.
TEST_F(Mqtt, TheProblemIsOnFromASensorErrorOrALostConnectionUntilTheNextReading) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber watcher(broker.port(), Topic("problem"));
    ASSERT_TRUE(watcher.waitUntilSubscribed());
    MqttSettings settings = SettingsFor(broker.url());
    settings.homeAssistant = true;
    open(settings);
    // Each step delivered before the next: of changes that wait for the broker, only the last counts.
    const std::function<void()> steps[] = {
        [] { MqttPublishState("acquiring"); },
        [] { PublishReading(TimeText(1.8e9).c_str(), 0, 21.5f); },
        [] { PublishSensorError(TimeText(1.8e9 + 0.5).c_str(), 2, '2', "No sensor is connected"); },
        [] { PublishSensorError(TimeText(1.8e9 + 1).c_str(), 2, '2', "No sensor is connected"); },
        [] { PublishReading(TimeText(1.8e9 + 1.5).c_str(), 1, 21.5f); },
        [] { PublishReading(TimeText(1.8e9 + 2).c_str(), 2, 21.5f); },
        [] { MqttPublishState("connection lost"); },
        [] { MqttPublishState("acquiring"); },
    };
    for (const std::function<void()> &step : steps) {
        step();
        ASSERT_TRUE(waitUntilDelivered()) << MqttStatusText();
    }
    EXPECT_TRUE(watcher.waitForCount(4, 5000));
    std::vector<std::string> seen;
    for (const Received &message : watcher.received())
        seen.push_back(message.payload);
    EXPECT_EQ(seen, (std::vector<std::string>{"OFF", "ON", "OFF", "ON"}));
    PublishReading(TimeText(1.8e9 + 3).c_str(), 3, 21.5f);
    ASSERT_TRUE(waitUntilDelivered()) << MqttStatusText();
    const Received retained = RetainedMessage(broker.port(), Topic("problem"));
    EXPECT_EQ(retained.payload, "OFF");
    EXPECT_TRUE(retained.retained);
}

// What an HTTP server answers to GET path, headers and all; empty when it does not answer.
std::string HttpGet(int port, const std::string &path) {
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        write(connection, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char bytes[4096];
        pollfd ready{connection, POLLIN, 0};
        for (ssize_t got; poll(&ready, 1, 5000) > 0 && (got = read(connection, bytes, sizeof bytes)) > 0;)
            answer.append(bytes, static_cast<std::size_t>(got));
    }
    close(connection);
    return answer;
}

// Debian's prometheus-mqtt-exporter with the configuration in examples/, pointed at the test's
// broker and listening on a free port of its own; ended by its process id.
class Exporter {
  public:
    Exporter(const TempFolder &folder, int brokerPort) : port_(FreePort()) {
        std::string configuration = ReadWholeFile(EXAMPLES_DIR "/prometheus-mqtt-exporter.yaml");
        const std::string server = "tcp://localhost:1883";
        const std::size_t at = configuration.find(server);
        if (at != std::string::npos)
            configuration.replace(at, server.size(), "tcp://127.0.0.1:" + std::to_string(brokerPort));
        const std::string file = folder.path("exporter.yaml");
        WriteFile(file, configuration);
        const std::string log = folder.path("exporter.log");
        const std::string port = std::to_string(port_);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ChildSetup setup;
        setup.command = {kProgram, "-config", file, "-listen-address", "127.0.0.1", "-listen-port", port};
        setup.stdoutFd = setup.stderrFd = output;
        exporter_.Start(setup);
        if (output >= 0)
            close(output);
        log_ = log;
    }
    ~Exporter() { exporter_.Stop(); }
    Exporter(const Exporter &) = delete;
    Exporter &operator=(const Exporter &) = delete;

    static constexpr const char *kProgram = "/usr/bin/prometheus-mqtt-exporter";
    std::string metrics() const { return HttpGet(port_, "/metrics"); }
    std::string log() const { return ReadWholeFile(log_); }

  private:
    int port_;
    ChildProcess exporter_;
    std::string log_;
};

// The line of a metric in Prometheus's text, from its name and labels to the end of the line.
std::string MetricLine(const std::string &metrics, const std::string &series) {
    const std::size_t at = metrics.find("\n" + series + " ");
    if (at == std::string::npos)
        return "";
    return metrics.substr(at + 1, metrics.find('\n', at + 1) - at - 1);
}

// The Prometheus recipe of the README: readings through the broker and Debian's exporter, with
// the configuration of examples/, reach the metrics that Prometheus scrapes.
TEST_F(Mqtt, PrometheusScrapesTheTemperatureThroughTheExampleExporter) {
    ASSERT_EQ(access(Exporter::kProgram, X_OK), 0) << "prometheus-mqtt-exporter is missing: run scripts/setup";
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Exporter exporter(folder, broker.port());
    open(SettingsFor(broker.url()));
    const std::string series = R"(zek640_temperature_celsius{sensor="bench1",topic="lab/bench1/temperature"})";
    // Readings go on until the exporter, which subscribes once it is up, has one.
    std::string line;
    int sample = 0;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            PublishReading(TimeText(1.8e9 + sample).c_str(), sample, 23.5f);
            ++sample;
            RunEventsFor(200);
            line = MetricLine(exporter.metrics(), series);
            return !line.empty();
        },
        20000))
        << exporter.log() << broker.log();
    EXPECT_EQ(line.substr(0, series.size() + 5), series + " 23.5") << line;
    EXPECT_NE(exporter.metrics().find("\nzek640_sample{sensor=\"bench1\""), std::string::npos) << exporter.metrics();
}

} // namespace
