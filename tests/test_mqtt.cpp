// Publishing to a real mosquitto broker, started for each test on 127.0.0.1 on a free port with
// a configuration of its own, and watched by a subscriber of libmosquitto's.
#include "platform/core/engine_core.h"
#include "support/mqtt_broker.h"
#include "runlog/log_format.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char *const kPrefix = "lab/bench1";

std::string Topic(const char *suffix) { return std::string(kPrefix) + "/" + suffix; }

// A reading and a sensor error published as the logic publishes them: the payloads of their records.
int PublishReading(const char *time, int64_t sample, float celsius) {
    Record reading;
    reading.time = time;
    reading.sample = sample;
    reading.celsius = celsius;
    return MqttPublishReading(Broker_Payload(reading));
}

int PublishSensorError(const char *time, int error, char code, const char *text) {
    Record sensor_error;
    sensor_error.kind = RECORD_SENSOR_ERROR;
    sensor_error.time = time;
    sensor_error.error = error;
    sensor_error.code = code;
    sensor_error.text = text;
    return MqttPublishSensorError(Broker_Payload(sensor_error));
}

MqttSettings SettingsFor(const std::string &url, const std::string &clientId = "zek640-test") {
    MqttSettings settings;
    settings.url = url;
    settings.clientId = clientId;
    return settings;
}

// Every test leaves the client closed, whatever it asserted on the way.
class Mqtt : public ::testing::Test {
  protected:
    void TearDown() override { MqttClose(nullptr); }

    void open(const MqttSettings &settings) {
        std::string problem;
        ASSERT_EQ(MqttOpen(&settings, &problem), 0) << problem;
    }
    bool waitForStatus(int status, int milliseconds = 10000) {
        return RunEventsUntil([status] { return MqttStatus() == status; }, milliseconds);
    }
    bool waitUntilDelivered(int milliseconds = 10000) {
        return RunEventsUntil([] { return MqttWaitingCount() == 0; }, milliseconds);
    }

    TempFolder folder;
};

double UtcTime(int year, int month, int day, int hour, int minute, double seconds) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    return static_cast<double>(timegm(&utc)) + seconds;
}

// A reading's time as the logger writes it once for every output.
std::string TimeText(double dateTime) {
    char text[UTC_TIME_SIZE];
    FormatUtcDateTime(dateTime, text, sizeof text);
    return text;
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
        {"2026-12-18T14:02:12.013Z", 14, -12.5f,
         R"({"time":"2026-12-18T14:02:12.013Z","sample":14,"celsius":-12.5})"},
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

// A program started by fork and exec alone: this process runs Qt, which a forked copy must not use.
class Publisher {
  public:
    Publisher(const std::string &url, const std::string &clientId) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(output[1], STDOUT_FILENO);
            execl(MQTT_PUBLISHER_PATH, MQTT_PUBLISHER_PATH, url.c_str(), clientId.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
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
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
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

std::string PasswordFileConfiguration(const TempFolder &folder) {
    const std::string file = folder.path("broker-passwords");
    const std::string command = "mosquitto_passwd -b -c '" + file + "' logger 'right horse' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return "";
    return "allow_anonymous false\npassword_file " + file + "\n";
}

TEST_F(Mqtt, TheRightPasswordFromItsFileConnects) {
    const std::string configuration = PasswordFileConfiguration(folder);
    ASSERT_FALSE(configuration.empty()) << "mosquitto_passwd is missing";
    Broker broker(folder, configuration);
    ASSERT_TRUE(broker.start()) << broker.log();
    MqttSettings settings = SettingsFor(broker.url());
    settings.userName = "logger";
    settings.passwordFile = folder.path("password");
    WriteFile(settings.passwordFile, "right horse\n"); // as an editor or echo leaves it
    open(settings);
    EXPECT_TRUE(waitForStatus(MQTT_CONNECTED)) << MqttStatusText();
    EXPECT_EQ(MqttStatusText(), "connected to mqtt://127.0.0.1:" + std::to_string(broker.port()));
}

TEST_F(Mqtt, ARefusedLoginSaysWhichBrokerAndWhy) {
    const std::string configuration = PasswordFileConfiguration(folder);
    ASSERT_FALSE(configuration.empty()) << "mosquitto_passwd is missing";
    Broker broker(folder, configuration);
    ASSERT_TRUE(broker.start()) << broker.log();
    WriteFile(folder.path("wrong"), "wrong horse\n");
    struct Case {
        const char *userName;
        const char *passwordFile;
    };
    for (const Case &c : {Case{"logger", "wrong"}, Case{"stranger", "wrong"}, Case{"", ""}}) {
        SCOPED_TRACE(std::string("user '") + c.userName + "'");
        MqttSettings settings = SettingsFor(broker.url());
        settings.userName = c.userName;
        settings.passwordFile = *c.passwordFile ? folder.path(c.passwordFile) : "";
        open(settings);
        ASSERT_TRUE(waitForStatus(MQTT_REFUSED)) << MqttStatusText();
        const std::string text = MqttStatusText();
        EXPECT_NE(text.find("refused by the MQTT broker mqtt://127.0.0.1:" + std::to_string(broker.port())),
                  std::string::npos)
            << text;
        EXPECT_TRUE(text.find("not authorised") != std::string::npos ||
                    text.find("bad user name or password") != std::string::npos)
            << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        PublishReading(TimeText(1.8e9).c_str(), 1, 20.0f);
        MqttClose(nullptr);
    }
}

TEST_F(Mqtt, APasswordFileOthersCanReadIsRefusedBeforeAnythingStarts) {
    const std::string file = folder.path("password");
    struct Case {
        mode_t mode;
        bool refused;
    };
    for (const Case &c : {Case{0600, false}, Case{0400, false}, Case{0640, true}, Case{0604, true}, Case{0644, true}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        WriteFile(file, "secret\n", c.mode);
        MqttSettings settings = SettingsFor("mqtt://127.0.0.1:1/lab");
        settings.userName = "logger";
        settings.passwordFile = file;
        std::string problem;
        const int result = MqttOpen(&settings, &problem);
        if (c.refused) {
            EXPECT_EQ(result, MQTT_ERR_BAD_SETTINGS);
            EXPECT_EQ(problem, "the password file " + file +
                                   " can be read by other users; make it private with chmod 600 " + file);
            EXPECT_EQ(MqttStatus(), MQTT_CLOSED);
        } else {
            EXPECT_EQ(result, 0) << problem;
        }
        MqttClose(nullptr);
    }
}

// The problem MqttOpen gives for settings that name these files; "" when it opens.
std::string ProblemOpening(const std::string &passwordFile, const std::string &caFile) {
    MqttSettings settings = SettingsFor(caFile.empty() ? "mqtt://127.0.0.1:1/lab" : "mqtts://127.0.0.1:1/lab");
    settings.userName = passwordFile.empty() ? "" : "logger";
    settings.passwordFile = passwordFile;
    settings.caFile = caFile;
    std::string problem;
    const int result = MqttOpen(&settings, &problem);
    MqttClose(nullptr);
    return result == 0 ? "" : problem;
}

constexpr uid_t kNobody = 65534;

// A file that holds the password or the CA the broker is checked by is trusted as ssh trusts a
// key: the file and every folder on the way may be changed by us or root alone, and the name is
// not a link, which could be turned to another file at any time. Run as root, for the user nobody.
TEST_F(Mqtt, ThePasswordAndTheCaFilesAndTheirFoldersMayBeChangedByUsOrRootAlone) {
    const bool root = geteuid() == 0;
    ASSERT_EQ(mkdir(folder.path("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.path("shared").c_str(), 0777), 0); // whatever the umask
    ASSERT_EQ(mkdir(folder.path("sticky").c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.path("sticky").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(folder.path("theirs").c_str(), 0755), 0);
    struct Case {
        const char *name;
        mode_t mode;
        bool another; // the file belongs to the user nobody
        const char *refusal; // the end of the problem; "" when it opens
    };
    const char *const inAFolderOfOthers =
        ", which other users may change; keep it in a folder that only you or root may change";
    const Case cases[] = {
        {"own", 0600, false, ""},
        {"sticky/own", 0600, false, ""}, // /tmp: nobody else can rename or remove it there
        {"others-write", 0602, false, " can be changed by other users; chmod go-w "},
        {"shared/own", 0600, false, inAFolderOfOthers},
        {"another", 0600, true, "; it must be yours or root's"},
        {"theirs/own", 0600, false, inAFolderOfOthers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.path(c.name);
        WriteFile(file, "secret\n", c.mode);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (c.another || std::string(c.name).rfind("theirs/", 0) == 0) {
            if (!root)
                continue; // only root can give a file or folder away
            ASSERT_EQ(chown(c.another ? file.c_str() : folder.path("theirs").c_str(), kNobody, kNobody), 0);
        }
        for (const bool password : {true, false}) {
            const std::string problem = password ? ProblemOpening(file, "") : ProblemOpening("", file);
            if (!*c.refusal) {
                EXPECT_EQ(problem, "") << password;
            } else {
                const std::string start = std::string("the ") + (password ? "password file " : "CA file ") + file;
                EXPECT_EQ(problem.substr(0, start.size()), start) << problem;
                EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
            }
        }
        if (root) {
            ASSERT_EQ(chown(folder.path("theirs").c_str(), 0, 0), 0);
        }
    }

    // A link, even to a good file of ours, and a file of /proc that reads as empty by its size.
    ASSERT_EQ(symlink(folder.path("own").c_str(), folder.path("link").c_str()), 0);
    EXPECT_EQ(ProblemOpening(folder.path("link"), ""),
              "the password file " + folder.path("link") + " is a symbolic link; name the file itself");
    EXPECT_EQ(ProblemOpening("", folder.path("link")),
              "the CA file " + folder.path("link") + " is a symbolic link; name the file itself");
    for (const std::string &empty : {folder.path("empty"), std::string("/proc/self/environ")}) {
        if (empty != "/proc/self/environ")
            WriteFile(empty, "", 0600);
        EXPECT_EQ(ProblemOpening(empty, ""), "the password file " + empty + " holds no password");
    }
}

// Once the password is in memory, no core dump and no other process of our user may read it there.
TEST_F(Mqtt, OnceThePasswordIsReadTheProcessCannotBeDumped) {
    WriteFile(folder.path("password"), "secret\n", 0600);
    ASSERT_EQ(prctl(PR_GET_DUMPABLE), 1) << "the test starts dumpable";
    EXPECT_EQ(ProblemOpening(folder.path("password"), ""), "");
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
}

TEST(MqttSettingsCheck, BadSettingsAreRefusedWithAClearReasonBeforeAnythingStarts) {
    TempFolder folder;
    WriteFile(folder.path("ca.crt"), "not checked here");
    WriteFile(folder.path("password"), "secret");
    struct Case {
        const char *url;
        const char *userName;
        const char *passwordFile;
        const char *caFile;
        const char *clientId;
        const char *problem;
    };
    const Case cases[] = {
        {"", "", "", "", "id", "the broker's URL is empty"},
        {"127.0.0.1/lab", "", "", "", "id", "127.0.0.1/lab: this is not a URL"},
        {"http://127.0.0.1/lab", "", "", "", "id", "'http' is not a scheme for MQTT"},
        {"mqtt://127.0.0.1:0/lab", "", "", "", "id", "the port must be a number from 1 to 65535"},
        {"mqtt://127.0.0.1:65536/lab", "", "", "", "id", "the port must be a number from 1 to 65535"},
        {"mqtt://127.0.0.1:99999999999999999999/lab", "", "", "", "id", "the port must be a number from 1 to 65535"},
        {"mqtt://127.0.0.1:/lab", "", "", "", "id", "the port must be a number from 1 to 65535"},
        {"mqtt://127.0.0.1:18x3/lab", "", "", "", "id", "the port must be a number from 1 to 65535"},
        {"mqtt://:1883/lab", "", "", "", "id", "the host is missing"},
        {"mqtt://bad host/lab", "", "", "", "id", "'bad host' is no host name"},
        {"mqtt://::1/lab", "", "", "", "id", "an IPv6 address must be written in brackets"},
        {"mqtt://[::1/lab", "", "", "", "id", "the IPv6 address lacks its ']'"},
        {"mqtt://127.0.0.1", "", "", "", "id", "the topic prefix is missing"},
        {"mqtt://127.0.0.1:1883/", "", "", "", "id", "the topic prefix is missing"},
        {"mqtt://127.0.0.1/lab/+/temp", "", "", "", "id", "must not hold the wildcards + or #"},
        {"mqtt://127.0.0.1/lab/#", "", "", "", "id", "must not hold the wildcards + or #"},
        {"mqtt://logger:secret@127.0.0.1/lab", "", "", "", "id", "does not belong in the broker's URL"},
        {"mqtt://127.0.0.1/lab", "", "", "", "", "the MQTT client id is missing"},
        {"mqtt://127.0.0.1/lab", "", "password", "", "id", "a password file needs a user name"},
        {"mqtt://127.0.0.1/lab", "logger", "missing", "", "id", "cannot read the password file"},
        {"mqtt://127.0.0.1/lab", "logger", ".", "", "id", "is not a regular file"},
        {"mqtt://127.0.0.1/lab", "", "", "ca.crt", "id", "a CA file is for mqtts:// only"},
        {"mqtts://127.0.0.1/lab", "", "", "missing.crt", "id", "cannot read the CA file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        MqttSettings settings;
        settings.url = c.url;
        settings.userName = c.userName;
        settings.passwordFile = *c.passwordFile ? folder.path(c.passwordFile) : "";
        settings.caFile = *c.caFile ? folder.path(c.caFile) : "";
        settings.clientId = c.clientId;
        std::string problem;
        EXPECT_EQ(MqttOpen(&settings, &problem), MQTT_ERR_BAD_SETTINGS);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        EXPECT_EQ(MqttStatus(), MQTT_CLOSED);
    }
    std::string problem;
    MqttParseUrl("mqtt://logger:secret@127.0.0.1/lab", nullptr, &problem);
    EXPECT_EQ(problem.find("secret"), std::string::npos) << "the password is not repeated in a message";
}

TEST(MqttSettingsCheck, UrlsGiveTheirHostPortAndPrefix) {
    struct Case {
        const char *url;
        bool tls;
        const char *host;
        int port;
        const char *prefix;
    };
    const Case cases[] = {
        {"mqtt://broker.lab/zek640/bench1", false, "broker.lab", 1883, "zek640/bench1"},
        {"mqtts://broker.lab/zek640", true, "broker.lab", 8883, "zek640"},
        {"MQTTS://Broker:9000/a/b/", true, "Broker", 9000, "a/b"},
        {"mqtt://[::1]:1884/lab", false, "::1", 1884, "lab"},
        {"mqtt://[fe80::1]/lab", false, "fe80::1", 1883, "lab"},
        {"mqtt://10.0.0.7:65535/lab", false, "10.0.0.7", 65535, "lab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        MqttUrl url;
        std::string problem;
        ASSERT_EQ(MqttParseUrl(c.url, &url, &problem), 0) << problem;
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.prefix, c.prefix);
    }
}

// A broker that takes the connection and then says nothing, as one that hangs does.
class SilentBroker {
  public:
    SilentBroker() : port_(FreePort()) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 8);
    }
    ~SilentBroker() { close(listener_); }
    int port() const { return port_; }

  private:
    int port_;
    int listener_ = -1;
};

TEST_F(Mqtt, ABrokerThatHangsStopsNeitherPublishingNorTheClose) {
    SilentBroker silent;
    open(SettingsFor("mqtt://127.0.0.1:" + std::to_string(silent.port()) + "/lab"));
    Clock::duration longestCall{};
    for (int sample = 0; sample < 40; ++sample) {
        const Clock::time_point before = Clock::now();
        PublishReading(TimeText(1.8e9 + sample).c_str(), sample, 20.0f);
        longestCall = std::max(longestCall, Clock::now() - before);
        RunEventsFor(25);
    }
    EXPECT_LT(longestCall, std::chrono::milliseconds(50));
    EXPECT_EQ(MqttStatus(), MQTT_CONNECTING);
    const Clock::time_point closing = Clock::now();
    MqttClose("stopped");
    EXPECT_LT(Clock::now() - closing, std::chrono::milliseconds(4500)) << "the close waits two seconds at most";
    EXPECT_EQ(MqttStatus(), MQTT_CLOSED);
}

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
        for (const QString &inner : config.value(key).isObject() ? config.value(key).toObject().keys() : QStringList{""}) {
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
        {"zek640-bench3-ttyUSB1", {"1a86", "7523", "", "usb-1a86_USB_Serial-if00-port0"},
         "zek640_usb-1a86_USB_Serial-if00-port0"},
        {"bench 1/zek640", {}, "bench_1_zek640"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        const std::string earlier = "homeassistant/sensor/" + QString::fromStdString(c.clientId)
                                                                  .replace(QRegularExpression("[^A-Za-z0-9-]"), "_")
                                                                  .toStdString() +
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
            {"unit_of_measurement", QString::fromUtf8("\xc2\xb0" "C")},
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
        {"bytes that are no UTF-8", "\xff\xfe" "A1", QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd" "A1"),
         "zek640___A1_ad81b836"},
        {"a line separator", "A\xe2\x80\xa8" "B", QString("A") + QChar(0x2028) + "B", "zek640_A___B_691a9700"},
        {"an overlong form, a surrogate and a sequence cut short", "\xc0\x80\xed\xa0\x80\xe2\x82",
         QString(7, QChar(0xfffd)), "zek640_________192e6b0c"},
        {"omega", "\xce\xa9" "1", QString::fromUtf8("\xce\xa9" "1"), "zek640___1_53b0761b"},
        {"zhe, the same readable part", "\xd0\x96" "1", QString::fromUtf8("\xd0\x96" "1"), "zek640___1_986bc85e"},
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
        pid_ = fork();
        if (pid_ == 0) {
            const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
            execl(kProgram, kProgram, "-config", file.c_str(), "-listen-address", "127.0.0.1", "-listen-port",
                  port.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        log_ = log;
    }
    ~Exporter() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Exporter(const Exporter &) = delete;
    Exporter &operator=(const Exporter &) = delete;

    static constexpr const char *kProgram = "/usr/bin/prometheus-mqtt-exporter";
    std::string metrics() const { return HttpGet(port_, "/metrics"); }
    std::string log() const { return ReadWholeFile(log_); }

  private:
    int port_;
    pid_t pid_ = -1;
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

// A private CA and a broker certificate for the name localhost, made by openssl for the test.
bool MakeCertificates(const TempFolder &folder) {
    const std::string dir = folder.path();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    WriteFile(folder.path("server.ext"), "subjectAltName=DNS:localhost\n");
    const std::string commands =
        "cd '" + dir + "' && openssl req -x509" + ec + "-keyout ca.key -out ca.crt -days 2 -subj /CN=zek640-test-ca" +
        " && openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=localhost" +
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2" +
        " -extfile server.ext -out server.crt" +
        " && openssl req -x509" + ec + "-keyout other.key -out other-ca.crt -days 2 -subj /CN=someone-else";
    return std::system((commands + " >openssl.log 2>&1").c_str()) == 0;
}

// What the front end is given next to tell of the broker, within `milliseconds`; empty when nothing.
std::string NextEvent(int milliseconds = 5000) {
    std::string event;
    RunEventsUntil([&] { return MqttTakeBrokerEvent(&event) == 1; }, milliseconds);
    return event;
}

// A broker's configuration with a TLS listener on the port beside its plain one, with the
// certificate that MakeCertificates made for localhost.
std::string TlsListener(const TempFolder &folder, int tlsPort) {
    return "allow_anonymous true\nlistener " + std::to_string(tlsPort) + " localhost\ncafile " + folder.path("ca.crt") +
           "\ncertfile " + folder.path("server.crt") + "\nkeyfile " + folder.path("server.key") + "\n";
}

// Each way a TLS connection fails is told with its reason, in the words of the status line.
TEST_F(Mqtt, TlsChecksTheBrokerAgainstThePrivateCaAndTheName) {
    ASSERT_TRUE(MakeCertificates(folder)) << ReadWholeFile(folder.path("openssl.log"));
    const int tlsPort = FreePort();
    Broker broker(folder, TlsListener(folder, tlsPort));
    ASSERT_TRUE(broker.start(tlsPort)) << broker.log();
    Subscriber watcher(broker.port(), Topic("temperature"));
    ASSERT_TRUE(watcher.waitUntilSubscribed());
    const std::string tls = "mqtts://localhost:" + std::to_string(tlsPort);
    const std::string byAddress = "mqtts://127.0.0.1:" + std::to_string(tlsPort);
    const std::string plainToTls = "mqtt://localhost:" + std::to_string(tlsPort);
    const std::string tlsToPlain = "mqtts://127.0.0.1:" + std::to_string(broker.port());

    struct Case {
        std::string broker;
        const char *caFile;
        std::string failure; // empty when it connects
        bool whole;          // or only its start: OpenSSL's own words differ between its versions
    };
    const Case cases[] = {
        {tls, "ca.crt", "", true},
        {tls, "other-ca.crt",
         "cannot reach " + tls + ": TLS verification failed (certificate verify failed: not signed by the CA in " +
             folder.path("other-ca.crt") + ", or expired)",
         true},
        {tls, "", // the system's CAs know nothing of ours
         "cannot reach " + tls +
             ": TLS verification failed (certificate verify failed: not signed by a CA this system trusts, or expired)",
         true},
        {byAddress, "ca.crt", // the certificate is for localhost alone
         "cannot reach " + byAddress + ": TLS verification failed (the broker's certificate is not for 127.0.0.1)",
         true},
        {plainToTls, "",
         "cannot reach " + plainToTls +
             ": the broker closed the connection without answering (a TLS port? then the URL starts with mqtts://)",
         true},
        {tlsToPlain, "ca.crt", "cannot reach " + tlsToPlain + ": TLS failed (", false},
    };
    int sample = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.broker + " " + c.caFile);
        MqttSettings settings = SettingsFor(c.broker + "/" + kPrefix);
        settings.caFile = *c.caFile ? folder.path(c.caFile) : "";
        open(settings);
        PublishReading(TimeText(1.8e9).c_str(), sample++, 22.0f);
        if (c.failure.empty()) {
            EXPECT_TRUE(waitForStatus(MQTT_CONNECTED)) << MqttStatusText() << broker.log();
            EXPECT_TRUE(watcher.waitForCount(1, 5000));
            EXPECT_EQ(NextEvent(), "connected to " + c.broker);
            EXPECT_EQ(MqttTakeBrokerEvent(nullptr), 0);
        } else {
            const std::string told = NextEvent();
            EXPECT_EQ(c.whole ? told : told.substr(0, c.failure.size()), c.failure);
            EXPECT_EQ(MqttStatusText(), told) << "the status line says the same";
            EXPECT_EQ(MqttStatus(), MQTT_CONNECTING);
        }
        MqttClose(nullptr);
    }
    EXPECT_EQ(watcher.received().size(), 1u) << "nothing went to a broker that was not checked";
}

// The CA file is read once, when the settings are checked: what its owner writes into it later
// changes nothing of this run, so a retry cannot come to trust what the first attempt refused.
TEST_F(Mqtt, TheCaFileIsReadOnceAndAFileRewrittenDuringTheRunChangesNothing) {
    ASSERT_TRUE(MakeCertificates(folder)) << ReadWholeFile(folder.path("openssl.log"));
    const int tlsPort = FreePort();
    Broker broker(folder, TlsListener(folder, tlsPort));
    ASSERT_TRUE(broker.start(tlsPort)) << broker.log();
    const std::string trusted = folder.path("trusted.crt");
    WriteFile(trusted, ReadWholeFile(folder.path("other-ca.crt")), 0644);
    MqttSettings settings = SettingsFor("mqtts://localhost:" + std::to_string(tlsPort) + "/" + kPrefix);
    settings.caFile = trusted;
    open(settings);
    const std::string refused = NextEvent();
    ASSERT_NE(refused.find("TLS verification failed"), std::string::npos) << refused;

    WriteFile(trusted, ReadWholeFile(folder.path("ca.crt")), 0644); // the broker's own CA now
    // Retries come after 1, 2 and 4 s: two of them within five seconds.
    EXPECT_FALSE(waitForStatus(MQTT_CONNECTED, 5000)) << MqttStatusText();
    EXPECT_EQ(MqttStatusText(), refused);
    MqttClose(nullptr);

    open(settings); // a new start reads the file again
    EXPECT_TRUE(waitForStatus(MQTT_CONNECTED)) << MqttStatusText();
}

bool LookupSaysUnknownHost(const char *host) {
    addrinfo *found = nullptr;
    const int result = getaddrinfo(host, nullptr, nullptr, &found);
    if (found)
        freeaddrinfo(found);
    return result == EAI_NONAME || result == EAI_NODATA;
}

TEST_F(Mqtt, ARefusedPortOrAnUnknownHostIsToldAtTheFirstAttempt) {
    const std::string closed = "mqtt://127.0.0.1:" + std::to_string(FreePort());
    // .invalid is never a host; a machine whose name server does not answer cannot even say so.
    const std::string lookup = "cannot reach mqtt://nohost.invalid:1883: ";
    const bool unknown = LookupSaysUnknownHost("nohost.invalid");
    struct Case {
        std::string broker;
        std::string failure;
        bool whole; // or only its start
    };
    const Case cases[] = {
        {closed, "cannot reach " + closed + ": connection refused", true},
        {"mqtt://nohost.invalid", lookup + (unknown ? "unknown host nohost.invalid" : "cannot look up nohost.invalid"),
         unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.broker);
        open(SettingsFor(c.broker + "/lab"));
        const std::string told = NextEvent();
        EXPECT_EQ(c.whole ? told : told.substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(MqttStatusText(), told);
        MqttClose(nullptr);
    }
}

// errno of a connection to an IPv6 address, after up to five seconds.
int Ipv6ConnectionError(const char *host, int port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host, &address.sin6_addr);
    const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int error = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd ready{probe, POLLOUT, 0};
        error = ETIMEDOUT;
        if (poll(&ready, 1, 5000) > 0) {
            socklen_t size = sizeof error;
            getsockopt(probe, SOL_SOCKET, SO_ERROR, &error, &size);
        }
    }
    close(probe);
    return error;
}

// IPv6's documentation prefix has no route where the machine has no IPv6 of the world; elsewhere
// it is black-holed or goes to a proxy, and the case cannot be made.
TEST_F(Mqtt, AHostWithoutARouteIsToldSo) {
    const int error = Ipv6ConnectionError("2001:db8::1", 1883);
    if (error != EHOSTUNREACH && error != ENETUNREACH)
        GTEST_SKIP() << "this machine does not say that 2001:db8::1 has no route: " << std::strerror(error);
    open(SettingsFor("mqtt://[2001:db8::1]/lab"));
    EXPECT_EQ(NextEvent(10000), std::string("cannot reach mqtt://[2001:db8::1]:1883: no route to host") +
                                      (error == ENETUNREACH ? " (network unreachable)" : ""));
}

// The same failure is told once however often it comes back. A new reason is told, and the same
// one again once the broker was reached in between; the connection and its loss come in their place.
TEST_F(Mqtt, AFailureIsToldAgainOnlyWhenItsReasonChangesOrTheBrokerWasReached) {
    Broker broker(folder); // not yet started: its port refuses
    ClosingListener closing(broker.port());
    ASSERT_TRUE(closing.listening());
    open(SettingsFor(broker.url()));
    std::vector<std::string> told;
    const auto tell = [&](const std::function<bool()> &until) {
        return RunEventsUntil(
            [&] {
                std::string event;
                if (MqttTakeBrokerEvent(&event)) {
                    told.push_back(event);
                    if (event.rfind("cannot reach", 0) == 0) {
                        EXPECT_EQ(MqttStatusText(), event);
                    }
                }
                return until();
            },
            10000);
    };
    ASSERT_TRUE(tell([&] { return closing.connections() >= 2; })) << "tried twice";
    closing.stop();
    ASSERT_TRUE(tell([&] { return told.size() >= 2; })) << MqttStatusText();
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(tell([] { return MqttStatus() == MQTT_CONNECTED; })) << MqttStatusText();
    broker.stop();
    ASSERT_TRUE(tell([&] { return told.size() >= 5; })) << MqttStatusText();
    const std::string unanswered = "cannot reach " + broker.name() +
                                   ": the broker closed the connection without answering (a TLS port? then the URL "
                                   "starts with mqtts://)";
    const std::string refused = "cannot reach " + broker.name() + ": connection refused";
    const std::string lost =
        "lost the broker " + broker.name() + " (the broker closed the connection); the log goes on, readings wait";
    EXPECT_EQ(told, (std::vector<std::string>{unanswered, refused, "connected to " + broker.name(), lost, refused}));
}

} // namespace
