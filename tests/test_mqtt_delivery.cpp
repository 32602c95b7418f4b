// Publishing to a real broker: readings, errors and states delivered in order with their exact
// payloads, kept and sent again across a lost broker, and a killed logger said offline.
#include "mqtt_fixture.h"
#include "support/child_process.h"

namespace {

double UtcTime(int year, int month, int day, int hour, int minute, double seconds) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    return static_cast<double>(timegm(&utc)) + seconds;
}

int SampleOf(const std::string &payload) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object().value("sample").toInt(-1);
}

TEST_F(Mqtt, ReadingsErrorsAndStateArriveWithExactPayloadsInOrder) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber watcher(broker.port(), std::string(kPrefix) + "/#");
    ASSERT_TRUE(watcher.waitUntilSubscribed());
    open(SettingsFor(broker.url()));

    // The time goes out as the text the log and standard output were given, to the character.
    struct Case {
        const char *time;
        int sample;
        float celsius;
        const char *payload;
    };
    const Case cases[] = {
        {"2026-12-18T14:02:11.512Z", 12, 23.5f, R"({"time":"2026-12-18T14:02:11.512Z","sample":12,"celsius":23.5})"},
        {"2026-12-18T14:02:12.012Z", 13, 23.4f, R"({"time":"2026-12-18T14:02:12.012Z","sample":13,"celsius":23.4})"},
        {"2026-12-18T14:02:12.013Z", 14, -12.5f, R"({"time":"2026-12-18T14:02:12.013Z","sample":14,"celsius":-12.5})"},
        {"2027-01-01T00:00:00.000Z", 15, 0.0f, R"({"time":"2027-01-01T00:00:00.000Z","sample":15,"celsius":0})"},
        {"2026-12-18T14:03:11.512Z", 16, 100.0f, R"({"time":"2026-12-18T14:03:11.512Z","sample":16,"celsius":100})"},
    };
    const double base = UtcTime(2026, 12, 18, 14, 2, 11.512);
    ASSERT_EQ(MqttPublishState("acquiring"), 0);
    for (const Case &c : cases)
        ASSERT_EQ(PublishReading(c.time, c.sample, c.celsius), 0);
    // The sensor's code byte goes out as it came, escaped: whatever the line brought is valid JSON.
    struct ErrorCase {
        int error;
        char code;
        const char *text;
        const char *payload;
    };
    const ErrorCase errors[] = {
        {2, '2', "No sensor is \"connected\"",
         R"({"time":"2026-12-18T14:03:12.512Z","error":2,"text":"No sensor is \"connected\"","code":"2"})"},
        {5, '9', "undefined error!",
         R"({"time":"2026-12-18T14:03:13.512Z","error":5,"text":"undefined error!","code":"9"})"},
        {5, '"', "undefined error!",
         R"({"time":"2026-12-18T14:03:14.512Z","error":5,"text":"undefined error!","code":"\""})"},
        {5, '\\', "undefined error!",
         R"({"time":"2026-12-18T14:03:15.512Z","error":5,"text":"undefined error!","code":"\\"})"},
        {5, '\0', "undefined error!",
         R"({"time":"2026-12-18T14:03:16.512Z","error":5,"text":"undefined error!","code":"\u0000"})"},
        {5, '\xB0', "undefined error!",
         R"({"time":"2026-12-18T14:03:17.512Z","error":5,"text":"undefined error!","code":"\u00b0"})"},
    };
    for (size_t i = 0; i < std::size(errors); ++i)
        ASSERT_EQ(PublishSensorError(TimeText(base + 61 + static_cast<double>(i)).c_str(), errors[i].error,
                                     errors[i].code, errors[i].text),
                  0);
    const size_t readingsAfter = 1 + std::size(cases) + std::size(errors);
    for (int sample = 17; sample < 67; ++sample) {
        const float celsius = 20.0f + static_cast<float>(sample) / 10;
        ASSERT_EQ(PublishReading(TimeText(base + sample).c_str(), sample, celsius), 0);
    }

    ASSERT_TRUE(watcher.waitForCount(readingsAfter + 50, 10000)) << MqttStatusText();
    EXPECT_TRUE(waitUntilDelivered());
    const std::vector<Received> got = watcher.received();
    EXPECT_EQ(got[0].topic, Topic("state"));
    EXPECT_EQ(got[0].payload, "acquiring");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[1 + i].topic, Topic("temperature"));
        EXPECT_EQ(got[1 + i].payload, cases[i].payload);
        EXPECT_FALSE(got[1 + i].retained);
    }
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        EXPECT_EQ(got[6 + i].topic, Topic("error"));
        EXPECT_EQ(got[6 + i].payload, errors[i].payload);
    }
    for (int sample = 17; sample < 67; ++sample) {
        const Received &reading = got[readingsAfter + static_cast<std::size_t>(sample - 17)];
        EXPECT_EQ(SampleOf(reading.payload), sample);
    }
    EXPECT_EQ(got.size(), readingsAfter + 50) << "nothing is sent twice while the broker stays";

    // The state stays on the broker for whoever comes later; a clean close replaces it, and the
    // Will is not set off by it.
    const Received retained = RetainedMessage(broker.port(), Topic("state"));
    EXPECT_EQ(retained.payload, "acquiring");
    EXPECT_TRUE(retained.retained);
    MqttClose("stopped");
    EXPECT_EQ(MqttStatus(), MQTT_CLOSED);
    EXPECT_EQ(RetainedMessage(broker.port(), Topic("state")).payload, "stopped");
}

// A reading goes out as it is handed over, not when the delivery thread next looks: after a
// quiet spell, in which that thread only waits on the broker.
TEST_F(Mqtt, AReadingAfterAQuietSpellIsAcknowledgedAtOnce) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    open(SettingsFor(broker.url()));
    ASSERT_TRUE(waitForStatus(MQTT_CONNECTED)) << MqttStatusText();
    for (int sample = 0; sample < 5; ++sample) {
        SCOPED_TRACE(sample);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Clock::time_point handedOver = Clock::now();
        ASSERT_EQ(PublishReading(TimeText(UtcTime(2026, 12, 18, 14, 0, sample)).c_str(), sample, 21.5f), 0);
        ASSERT_TRUE(waitUntilDelivered(5000)) << MqttStatusText();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - handedOver);
        EXPECT_LT(waited.count(), 250) << "milliseconds from the hand-over to the broker's acknowledgement";
    }
}

// The one long case: the broker is away for ten seconds while readings go on at twenty a second.
TEST_F(Mqtt, EveryReadingReachesTheBrokerInOrderAcrossARestartAndNoCallWaits) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    auto watcher = std::make_unique<Subscriber>(broker.port(), Topic("temperature"), "restart-watcher");
    ASSERT_TRUE(watcher->waitUntilSubscribed());
    const Clock::time_point openStarted = Clock::now();
    open(SettingsFor(broker.url()));
    ASSERT_EQ(MqttPublishState("acquiring"), 0);
    ASSERT_TRUE(waitForStatus(MQTT_CONNECTED));

    int sample = 0;
    Clock::duration longestCall{};
    auto publishFor = [&](std::chrono::milliseconds span) {
        const Clock::time_point until = Clock::now() + span;
        while (Clock::now() < until) {
            const Clock::time_point before = Clock::now();
            ASSERT_EQ(PublishReading(TimeText(1.8e9 + sample).c_str(), sample, 20.5f), 0);
            longestCall = std::max(longestCall, Clock::now() - before);
            ++sample;
            RunEventsFor(50);
        }
    };
    longestCall = Clock::now() - openStarted;
    publishFor(std::chrono::milliseconds(1000));
    broker.stop();
    publishFor(std::chrono::milliseconds(10000));
    EXPECT_EQ(MqttStatus(), MQTT_CONNECTING);
    EXPECT_EQ(MqttStatusText(), "cannot reach " + broker.name() + ": connection refused");
    ASSERT_TRUE(broker.start()) << broker.log();
    publishFor(std::chrono::milliseconds(500));

    ASSERT_TRUE(watcher->waitFor(
        [&](const std::vector<Received> &all) {
            std::set<int> seen;
            for (const Received &message : all)
                seen.insert(SampleOf(message.payload));
            return static_cast<int>(seen.size()) == sample;
        },
        40000))
        << MqttStatusText() << "\n"
        << broker.log();
    // In order: each sample comes after the one before it, or again after it was seen (QoS 1).
    std::set<int> seen;
    int highest = -1;
    for (const Received &message : watcher->received()) {
        const int number = SampleOf(message.payload);
        if (seen.count(number))
            continue;
        EXPECT_EQ(number, highest + 1) << "out of order";
        highest = number;
        seen.insert(number);
    }
    EXPECT_LT(longestCall, std::chrono::milliseconds(50)) << "the caller waited for the broker";
    EXPECT_EQ(MqttDroppedCount(), 0);
    EXPECT_TRUE(waitUntilDelivered());
    EXPECT_EQ(RetainedMessage(broker.port(), Topic("state")).payload, "acquiring");
}

// A TCP relay between the logger and the broker that the test can make lose what the logger
// sends, and cut, as a failing network does.
class Relay {
  public:
    explicit Relay(int brokerPort) : brokerPort_(brokerPort), port_(FreePort()) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port_);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    int port() const { return port_; }
    void loseWhatTheLoggerSends(bool losing) { losing_ = losing; }
    // Both ends closed; the relay takes new connections again at once.
    void cut() {
        cutting_ = true;
        while (cutting_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    struct Link {
        int logger;
        int broker;
    };

    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    static void Close(const Link &link) {
        close(link.logger);
        close(link.broker);
    }

    void accept() {
        const int logger = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(brokerPort_);
        if (connect(broker, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            links_.push_back({logger, broker});
            return;
        }
        close(logger);
        close(broker);
    }

    // false when either end has closed.
    bool pass(int from, int to, bool lose) {
        char bytes[4096];
        const ssize_t got = read(from, bytes, sizeof bytes);
        if (got <= 0)
            return false;
        return lose || write(to, bytes, static_cast<std::size_t>(got)) == got;
    }

    void run() {
        while (!stopping_) {
            if (cutting_) {
                for (const Link &link : links_)
                    Close(link);
                links_.clear();
                cutting_ = false;
            }
            std::vector<pollfd> watched{{listener_, POLLIN, 0}};
            for (const Link &link : links_) {
                watched.push_back({link.logger, POLLIN, 0});
                watched.push_back({link.broker, POLLIN, 0});
            }
            if (poll(watched.data(), watched.size(), 10) <= 0)
                continue;
            std::vector<Link> open;
            for (std::size_t i = 0; i < links_.size(); ++i) {
                const Link &link = links_[i];
                const bool fromLogger = watched[1 + 2 * i].revents != 0;
                const bool fromBroker = watched[2 + 2 * i].revents != 0;
                if ((fromLogger && !pass(link.logger, link.broker, losing_)) ||
                    (fromBroker && !pass(link.broker, link.logger, false)))
                    Close(link);
                else
                    open.push_back(link);
            }
            links_ = open;
            if (watched[0].revents != 0)
                accept();
        }
        for (const Link &link : links_)
            Close(link);
    }

    int brokerPort_;
    int port_;
    int listener_ = -1;
    std::vector<Link> links_;
    std::atomic<bool> losing_{false};
    std::atomic<bool> cutting_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST_F(Mqtt, WhatTheBrokerNeverAcknowledgedIsSentAgainInOrderOnTheNextConnection) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber watcher(broker.port(), Topic("temperature"));
    ASSERT_TRUE(watcher.waitUntilSubscribed());
    Relay relay(broker.port());
    open(SettingsFor("mqtt://127.0.0.1:" + std::to_string(relay.port()) + "/" + kPrefix));
    for (int sample = 0; sample < 5; ++sample)
        PublishReading(TimeText(1.8e9 + sample).c_str(), sample, 20.0f);
    ASSERT_TRUE(waitUntilDelivered()) << MqttStatusText();

    relay.loseWhatTheLoggerSends(true);
    for (int sample = 5; sample < 15; ++sample)
        PublishReading(TimeText(1.8e9 + sample).c_str(), sample, 20.0f);
    RunEventsFor(300); // sent, and lost on the way
    EXPECT_EQ(MqttWaitingCount(), 10);
    relay.cut();
    relay.loseWhatTheLoggerSends(false);

    ASSERT_TRUE(watcher.waitForCount(15, 10000)) << MqttStatusText();
    const std::vector<Received> got = watcher.received();
    for (int sample = 0; sample < 15; ++sample)
        EXPECT_EQ(SampleOf(got[static_cast<std::size_t>(sample)].payload), sample);
    EXPECT_TRUE(waitUntilDelivered());
}

TEST_F(Mqtt, AnHourOfReadingsWaitsForTheBrokerAndOnlyTheOldestBeyondItAreDropped) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    {
        Subscriber enrol(broker.port(), Topic("temperature"), "backlog-watcher");
        ASSERT_TRUE(enrol.waitUntilSubscribed());
    }
    broker.stop();

    open(SettingsFor(broker.url()));
    const int hour = 7200;
    for (int sample = 0; sample < hour + 5; ++sample)
        ASSERT_EQ(PublishReading(TimeText(1.8e9 + sample).c_str(), sample, 19.0f), 0);
    EXPECT_EQ(MqttDroppedCount(), 5);
    EXPECT_EQ(MqttWaitingCount(), hour);
    const std::string refused = "cannot reach " + broker.name() + ": connection refused";
    EXPECT_TRUE(RunEventsUntil([&] { return MqttStatusText() == refused; }, 5000)) << MqttStatusText();

    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber watcher(broker.port(), Topic("temperature"), "backlog-watcher");
    ASSERT_TRUE(watcher.waitForCount(hour, 30000)) << watcher.received().size() << " " << MqttStatusText();
    const std::vector<Received> got = watcher.received();
    EXPECT_EQ(SampleOf(got.front().payload), 5);
    EXPECT_EQ(SampleOf(got.back().payload), hour + 4);
    EXPECT_TRUE(waitUntilDelivered());
    MqttClose(nullptr);
    EXPECT_EQ(MqttDroppedCount(), 5) << "the count outlives the close, for the front end's last word";
}

// A logger of its own process, its standard output read line by line.
class Publisher {
  public:
    Publisher(const std::string &url, const std::string &clientId) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            return;
        ChildSetup setup;
        setup.command = {MQTT_PUBLISHER_PATH, url, clientId};
        setup.stdoutFd = output[1];
        setup.stderrFd = STDERR_FILENO;
        logger_.Start(setup);
        close(output[1]);
        output_ = output[0];
    }
    ~Publisher() {
        kill9();
        if (output_ >= 0)
            close(output_);
    }
    std::string readLine() {
        std::string line;
        pollfd ready{output_, POLLIN, 0};
        char byte = 0;
        while (poll(&ready, 1, 10000) > 0 && read(output_, &byte, 1) == 1 && byte != '\n')
            line += byte;
        return line;
    }
    void kill9() {
        logger_.Signal(SIGKILL);
        logger_.Wait();
    }

  private:
    ChildProcess logger_;
    int output_ = -1;
};

TEST_F(Mqtt, TheBrokerSaysOfflineForALoggerThatWasKilled) {
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber watcher(broker.port(), Topic("state"));
    ASSERT_TRUE(watcher.waitUntilSubscribed());
    Publisher logger(broker.url(), "zek640-killed");
    ASSERT_EQ(logger.readLine(), "delivered") << broker.log();
    ASSERT_TRUE(watcher.waitForCount(1, 5000));
    EXPECT_EQ(watcher.received().front().payload, "acquiring");

    logger.kill9();
    ASSERT_TRUE(watcher.waitForCount(2, 10000)) << broker.log();
    EXPECT_EQ(watcher.received()[1].payload, "offline");
    const Received retained = RetainedMessage(broker.port(), Topic("state"));
    EXPECT_EQ(retained.payload, "offline");
    EXPECT_TRUE(retained.retained);
}

} // namespace
