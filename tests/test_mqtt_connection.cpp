// The broker's settings checked before anything starts, and a broker that hangs, refuses, cannot
// be found or reached: each failure told, and told again only when it changes.
#include "mqtt_fixture.h"

namespace {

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
