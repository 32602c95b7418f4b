// A mosquitto broker of a test's own and a subscriber that watches it, for the tests that
// publish to a real broker.
#pragma once

#include "support/support.h"
#include "support/child_process.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// The port's number when it is free (0 for any free one), or 0.
inline int Bindable(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    const bool bound = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    close(probe);
    return bound ? ntohs(address.sin_port) : 0;
}

// A free port below the range that the system gives outgoing connections, ten for each test
// process by its id: tests that run side by side do not pick the same one between the pick and
// the broker's start.
inline int FreePort() {
    static int next = 0;
    for (int tries = 0; tries < 10; ++tries) {
        const int port = Bindable(20000 + static_cast<int>(getpid() % 1000) * 10 + next++ % 10);
        if (port)
            return port;
    }
    return Bindable(0);
}

inline bool Accepts(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

inline std::string MosquittoPath() {
    for (const char *path : {"/usr/sbin/mosquitto", "/usr/local/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (access(path, X_OK) == 0)
            return path;
    return "mosquitto";
}

// A mosquitto broker of the test's own: its configuration, log and saved messages in the
// test's folder, ended by its process id. It keeps what it holds across a restart, as a lab's
// broker does, so that a subscriber's session outlives it.
class Broker {
  public:
    explicit Broker(const TempFolder &folder, const std::string &extraConfiguration = "")
        : folder_(folder), port_(FreePort()) {
        std::string configuration;
        if (geteuid() == 0)
            configuration += "user root\n"; // stays able to read the test's private folder
        configuration += "listener " + std::to_string(port_) + " 127.0.0.1\n";
        configuration += "persistence true\npersistence_location " + folder.path() + "/\n";
        configuration += "max_queued_messages 100000\nlog_dest stderr\nlog_type all\n";
        configuration += extraConfiguration.empty() ? "allow_anonymous true\n" : extraConfiguration;
        WriteFile(folder.path("mosquitto.conf"), configuration);
    }
    ~Broker() { stop(); }
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Started and taking connections on `port` (the broker's own, or another listener's).
    bool start(int waitForPort = 0) {
        const std::string program = MosquittoPath();
        const std::string configuration = folder_.path("mosquitto.conf");
        const std::string log = folder_.path("mosquitto.log");
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ChildSetup broker;
        broker.command = {program, "-c", configuration};
        broker.stdoutFd = broker.stderrFd = output;
        process_.Start(broker);
        if (output >= 0)
            close(output);
        const int port = waitForPort ? waitForPort : port_;
        return RunEventsUntil([&] { return Accepts(port); }, 10000);
    }

    // SIGTERM, as a service manager stops it: the broker saves its sessions first.
    void stop() {
        if (process_.Signal(SIGTERM))
            process_.Wait();
    }

    int port() const { return port_; }
    std::string url(const std::string &prefix = "lab/bench1") const { return name() + "/" + prefix; }
    // As the logger's messages name it.
    std::string name() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return ReadWholeFile(folder_.path("mosquitto.log")); }

  private:
    const TempFolder &folder_;
    int port_;
    ChildProcess process_;
};

// A port that takes each connection and closes it unanswered, as a TLS port does with an MQTT
// hello; it counts them, so that a test knows how often the logger has tried.
class ClosingListener {
  public:
    explicit ClosingListener(int port) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        listening_ =
            bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(listener_, 8) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~ClosingListener() { stop(); }
    ClosingListener(const ClosingListener &) = delete;
    ClosingListener &operator=(const ClosingListener &) = delete;

    bool listening() const { return listening_; }
    int connections() const { return connections_; }
    // The port refuses from now on.
    void stop() {
        if (!thread_.joinable())
            return;
        stopping_ = true;
        thread_.join();
        close(listener_);
    }

  private:
    void run() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0)
                continue;
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                close(connection);
                ++connections_;
            }
        }
    }

    int listener_ = -1;
    bool listening_ = false;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// Watches the broker with libmosquitto's own thread. With a session name the broker keeps
// the subscription, and the messages it takes meanwhile, while the subscriber or the broker
// itself is away.
class Subscriber {
  public:
    Subscriber(int port, const std::string &filter, const std::string &session = "") : filter_(filter) {
        mosq_ = mosquitto_new(session.empty() ? nullptr : session.c_str(), session.empty(), this);
        mosquitto_connect_callback_set(mosq_, [](mosquitto *mosq, void *self, int code) {
            if (code == 0)
                mosquitto_subscribe(mosq, nullptr, static_cast<Subscriber *>(self)->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto *, void *self, int, int, const int *) {
            auto *subscriber = static_cast<Subscriber *>(self);
            const std::lock_guard<std::mutex> hold(subscriber->lock_);
            subscriber->subscribed_ = true;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto *, void *self, const mosquitto_message *message) {
            auto *subscriber = static_cast<Subscriber *>(self);
            const std::lock_guard<std::mutex> hold(subscriber->lock_);
            subscriber->received_.push_back({message->topic,
                                             std::string(static_cast<const char *>(message->payload),
                                                         static_cast<std::size_t>(message->payloadlen)),
                                             message->retain});
        });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        connected_ = mosquitto_connect(mosq_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS;
        mosquitto_loop_start(mosq_);
    }
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    bool waitUntilSubscribed() {
        return connected_ && RunEventsUntil(
                                 [this] {
                                     const std::lock_guard<std::mutex> hold(lock_);
                                     return subscribed_;
                                 },
                                 5000);
    }
    std::vector<Received> received() {
        const std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    bool waitFor(const std::function<bool(const std::vector<Received> &)> &done, int milliseconds) {
        return RunEventsUntil([&] { return done(received()); }, milliseconds);
    }
    bool waitForCount(std::size_t count, int milliseconds) {
        return waitFor([count](const std::vector<Received> &all) { return all.size() >= count; }, milliseconds);
    }

  private:
    std::string filter_;
    mosquitto *mosq_ = nullptr;
    bool connected_ = false;
    std::mutex lock_;
    bool subscribed_ = false;
    std::vector<Received> received_;
};

// The retained message a newcomer gets on `topic`; empty when there is none.
inline Received RetainedMessage(int port, const std::string &topic) {
    Subscriber newcomer(port, topic);
    if (!newcomer.waitUntilSubscribed())
        return {};
    newcomer.waitForCount(1, 1000);
    const std::vector<Received> got = newcomer.received();
    return got.empty() ? Received{} : got.front();
}

// A retained message put on the broker by someone else: an earlier version of the logger, say.
inline bool PublishRetained(int port, const std::string &topic, const std::string &payload) {
    mosquitto *mosq = mosquitto_new(nullptr, true, nullptr);
    std::atomic<bool> published{false};
    mosquitto_user_data_set(mosq, &published);
    mosquitto_publish_callback_set(
        mosq, [](mosquitto *, void *done, int) { *static_cast<std::atomic<bool> *>(done) = true; });
    bool ok = mosquitto_connect(mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                true) == MOSQ_ERR_SUCCESS;
    for (int turn = 0; ok && !published && turn < 100; ++turn)
        ok = mosquitto_loop(mosq, 50, 1) == MOSQ_ERR_SUCCESS;
    mosquitto_disconnect(mosq);
    mosquitto_destroy(mosq);
    return ok && published;
}
