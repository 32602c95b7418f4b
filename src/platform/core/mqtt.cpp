// The MQTT client: readings, sensor errors and the acquisition's state, published to a broker.
//
// libmosquitto runs on a delivery thread of our own, and nothing of it runs on the caller's
// thread. Driving its socket from our event loop would leave the broker's name look-up there
// (mosquitto_connect_async still resolves with a blocking getaddrinfo, which a slow DNS stretches
// to many seconds), and libmosquitto's own mosquitto_loop_start thread gives up for good after a
// failed look-up or TLS error and keeps a queue without bound. So the caller only puts each
// message in a bounded queue under a lock, wakes the thread, and reads the status; the delivery
// thread, asleep until the broker's socket or the caller wakes it, connects, hands the messages
// to libmosquitto in order, a window at a time, and takes each out of the queue when the broker
// acknowledges it (PUBACK). A connection that ends takes its libmosquitto handle with it: the
// next one starts afresh after a pause (1 s, doubling to 60 s) and sends again, in order,
// everything not yet acknowledged.
//
// libmosquitto, and the TLS libraries it brings, are loaded only when publishing opens: a logger
// that publishes nothing keeps two megabytes of memory for weeks of running otherwise.
#include "platform/core/core_internal.h"
#include "platform/core/mqtt_internal.h"
#include "platform/core/system_internal.h"

#include <mosquitto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The functions of libmosquitto that we use, found in it when it is loaded; typed from its header,
// so that the compiler checks every call.
#define ZEK_MOSQUITTO_FUNCTIONS(X)                                                                                     \
    X(mosquitto_lib_init)                                                                                              \
    X(mosquitto_new)                                                                                                   \
    X(mosquitto_destroy)                                                                                               \
    X(mosquitto_int_option)                                                                                            \
    X(mosquitto_connect_callback_set)                                                                                  \
    X(mosquitto_publish_callback_set)                                                                                  \
    X(mosquitto_log_callback_set)                                                                                      \
    X(mosquitto_will_set)                                                                                              \
    X(mosquitto_username_pw_set)                                                                                       \
    X(mosquitto_tls_set)                                                                                               \
    X(mosquitto_connect_async)                                                                                         \
    X(mosquitto_loop)                                                                                                  \
    X(mosquitto_loop_read)                                                                                             \
    X(mosquitto_loop_write)                                                                                            \
    X(mosquitto_loop_misc)                                                                                             \
    X(mosquitto_socket)                                                                                                \
    X(mosquitto_want_write)                                                                                            \
    X(mosquitto_publish)                                                                                               \
    X(mosquitto_disconnect)                                                                                            \
    X(mosquitto_strerror)                                                                                              \
    X(mosquitto_connack_string)

struct Mosquitto {
#define ZEK_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
    ZEK_MOSQUITTO_FUNCTIONS(ZEK_DECLARE_FUNCTION)
#undef ZEK_DECLARE_FUNCTION
};

template <typename Function> bool FindFunction(void *library, const char *name, Function *function) {
    *function = reinterpret_cast<Function>(engine::FindMqttFunction(library, name));
    return *function != nullptr;
}

// libmosquitto, loaded and started the first time it is asked for; nullptr with one line in
// *problem when it cannot be, and a later call tries again (the package may have been installed
// meanwhile). It stays loaded: a delivery thread may still be in it when the program ends.
const Mosquitto *LoadMosquitto(std::string *problem) {
    static std::mutex lock;
    static Mosquitto loaded;
    static bool ready = false;
    const std::lock_guard<std::mutex> hold(lock);
    if (ready)
        return &loaded;
    void *library = engine::LoadMqttLibrary(problem);
    if (!library)
        return nullptr;
    Mosquitto found;
    std::string missing;
#define ZEK_FIND_FUNCTION(name)                                                                                        \
    if (missing.empty() && !FindFunction(library, #name, &found.name))                                                 \
        missing = #name;
    ZEK_MOSQUITTO_FUNCTIONS(ZEK_FIND_FUNCTION)
#undef ZEK_FIND_FUNCTION
    if (!missing.empty()) {
        engine::UnloadMqttLibrary(library);
        *problem = std::string("the MQTT client library ") + engine::kMqttLibraryName + " has no " + missing +
                   "; version 2.0 or later is needed";
        return nullptr;
    }
    if (found.mosquitto_lib_init() != MOSQ_ERR_SUCCESS) {
        engine::UnloadMqttLibrary(library);
        *problem = std::string("the MQTT client library ") + engine::kMqttLibraryName + " cannot be initialised";
        return nullptr;
    }
    loaded = found;
    ready = true;
    return &loaded;
}

constexpr std::size_t kQueueLimit = 7200;  // an hour of readings at two a second
constexpr std::size_t kInFlightLimit = 20; // what libmosquitto itself sends at once with MQTT 3.1.1
constexpr int kKeepAliveSeconds = 10;      // a broker that stops answering is given up after twice this
constexpr int kLoopMilliseconds = 500;     // without a wake-up: how soon a new message goes out
constexpr int kQuietMilliseconds = 2500;   // with nothing to do, for the keep-alive a quarter of its time
constexpr Clock::duration kFirstRetry = 1s;
constexpr Clock::duration kLastRetry = 60s;
constexpr Clock::duration kCloseWait = 2s;
constexpr Clock::duration kDisconnectWait = 1s; // beyond kCloseWait, for the goodbye itself
constexpr Clock::duration kExitWait = 1s;
constexpr std::size_t kEventLimit = 50; // untaken events beyond this: the oldest go
// MQTT 3.1.1 gives no reason when the broker closes a connection. Closed again and again soon after
// each connect, it most likely takes the connection of a client that uses the same id: each of the
// two, connecting again, has the broker close the other's. The losses and returns are then said as
// that, once, and again only this often while it goes on.
constexpr Clock::duration kSoonAfterConnecting = 10s;
constexpr int kClosedSoonInARow = 3;
constexpr Clock::duration kKeepsClosingRepeat = 10min;
const char *const kKeepsClosingText = "the broker keeps closing the connection soon after connecting: another client "
                                      "may use the same client id (--mqtt-client-id)";

// Readings and sensor errors may be dropped when the queue is full; the state, the problem and
// Home Assistant's announcements never are, and only the latest state and problem count.
enum class Kind { Reading, State, Problem, Announcement };

struct Message {
    std::uint64_t number = 0;
    Kind kind = Kind::Reading;
    std::string topic;
    std::string payload;
    bool retain = false;
    bool handedOver = false; // to libmosquitto, on the present connection
};

// What the caller's thread and the delivery thread share, under `lock`.
struct Shared {
    const Mosquitto *mosquitto = nullptr; // loaded before the delivery thread starts, and for good
    engine::MqttTarget target;
    std::string broker;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Message> queue;
    std::uint64_t lastNumber = 0;
    std::size_t readingsWaiting = 0;
    long long dropped = 0;
    std::string state;   // published again on each connection: the broker may have set "offline"
    std::string problem; // "ON" or "OFF", for Home Assistant; again on each connection too
    int status = MQTT_CONNECTING;
    std::string statusText;
    std::deque<std::string> events; // what the front end has not yet taken to tell
    bool closing = false;
    Clock::time_point closeBy;
    bool abandoned = false; // the program ends: no more waiting for the broker
    bool finished = false;
    // Wakes the delivery thread from its wait on the broker's socket: for a new message, or to end.
    engine::MqttWakeUp wake;
    // A wake-up for new messages is on its way and the delivery thread has not yet taken the queue:
    // the readings of one tick go out on the first one's wake-up, not one each.
    bool messagesWoken = false;

    Shared() = default;
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    // Under `lock`.
    void Tell(const std::string &event) {
        events.push_back(event);
        if (events.size() > kEventLimit)
            events.pop_front();
    }

    // From the caller's thread, under `lock`: something changed that the delivery thread acts on.
    void WakeDelivery() {
        changed.notify_all();
        wake.Wake();
    }
};

Message NewMessage(Shared *shared, Kind kind, std::string topic, std::string payload, bool retain) {
    Message message;
    message.number = ++shared->lastNumber;
    message.kind = kind;
    message.topic = std::move(topic);
    message.payload = std::move(payload);
    message.retain = retain;
    return message;
}

bool Holds(const std::deque<Message> &queue, Kind kind) {
    return std::any_of(queue.begin(), queue.end(), [kind](const Message &m) { return m.kind == kind; });
}

// Runs on the delivery thread alone, with libmosquitto.
class Delivery {
  public:
    explicit Delivery(std::shared_ptr<Shared> shared) : shared_(std::move(shared)), lib_(*shared_->mosquitto) {}

    void Run() {
        while (!TimeToEnd()) {
            if (!mosq_) {
                if (Clock::now() < nextAttempt_)
                    WaitForNextAttempt();
                else
                    StartConnection();
                continue;
            }
            HandOver();
            const int result = Serve();
            if (result != MOSQ_ERR_SUCCESS)
                EndConnection(Reason(result), result == MOSQ_ERR_CONN_LOST);
            else
                NoteLastingConnection();
        }
        Finish();
    }

  private:
    static void OnConnect(mosquitto *, void *self, int code) { static_cast<Delivery *>(self)->Connected(code); }
    static void OnPublish(mosquitto *, void *self, int mid) { static_cast<Delivery *>(self)->Acknowledged(mid); }
    static void OnLog(mosquitto *, void *self, int level, const char *text) {
        if (level == MOSQ_LOG_ERR && text)
            static_cast<Delivery *>(self)->NoteLibraryError(text);
    }

    // OpenSSL's first error is the cause, later ones where it noticed it. A certificate that is
    // good but for another name, libmosquitto tells in a line of its own.
    void NoteLibraryError(const std::string &text) {
        const std::size_t words = text.rfind("::");
        if (text.find("host name verification failed") != std::string::npos)
            wrongHostName_ = true;
        else if (text.rfind("OpenSSL", 0) == 0 && words != std::string::npos)
            tlsError_ = tlsError_.empty() ? text.substr(words + 2) : tlsError_;
        else
            libraryError_ = text;
    }

    // Waits until the broker's socket is ready or the caller has something new, then lets
    // libmosquitto do what is ready. mosquitto_loop alone waits on its socket only, so a new
    // reading would wait for its timeout to go out.
    int Serve() {
        const int socket = lib_.mosquitto_socket(mosq_);
        if (socket < 0)
            return LoopOnce(kLoopMilliseconds);
        const engine::MqttWakeUp::Ready ready =
            shared_->wake.WaitWithSocket(socket, lib_.mosquitto_want_write(mosq_), QuietMilliseconds());
        if (!ready.waited)
            return LoopOnce(kLoopMilliseconds);
        if (!connected_)
            return LoopOnce(0); // the connection's set-up, TLS handshake and all, stays libmosquitto's own
        return ServeReady(ready);
    }

    // Connected: what mosquitto_loop does once its select returns, told what is ready by our own
    // wait. Its select again, and its read of the wake-up pair that each publish writes to, would
    // cost three system calls more for each reading and its acknowledgement.
    int ServeReady(const engine::MqttWakeUp::Ready &ready) {
        int result = MOSQ_ERR_SUCCESS;
        if (ready.readable)
            result = lib_.mosquitto_loop_read(mosq_, 1);
        if (result == MOSQ_ERR_SUCCESS && ready.writable && lib_.mosquitto_socket(mosq_) >= 0)
            result = lib_.mosquitto_loop_write(mosq_, 1);
        if (result == MOSQ_ERR_SUCCESS)
            result = lib_.mosquitto_loop_misc(mosq_); // the keep-alive; MOSQ_ERR_NO_CONN once the socket closed
        error_ = errno;
        return result;
    }

    // errno, read at once: it says why a connection failed, and the next call may change it.
    int LoopOnce(int milliseconds) {
        const int result = lib_.mosquitto_loop(mosq_, milliseconds, 1);
        error_ = errno;
        return result;
    }

    // How long to wait with nothing happening: while closing, no longer than the close may take.
    int QuietMilliseconds() {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        if (!shared_->closing)
            return kQuietMilliseconds;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(shared_->closeBy - Clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, kQuietMilliseconds));
    }

    bool TimeToEnd() {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        if (shared_->abandoned)
            return true;
        if (!shared_->closing)
            return false;
        return shared_->queue.empty() || Clock::now() >= shared_->closeBy ||
               (!mosq_ && nextAttempt_ >= shared_->closeBy); // no connection could come in time
    }

    void WaitForNextAttempt() {
        std::unique_lock<std::mutex> hold(shared_->lock);
        shared_->changed.wait_until(hold, std::min(nextAttempt_, Clock::now() + 50ms));
    }

    // Every connection gets a new handle, so that nothing of the last one is sent twice by
    // libmosquitto behind our back: what was not acknowledged is in our queue, in order.
    void StartConnection() {
        const engine::MqttTarget &target = shared_->target;
        libraryError_.clear();
        tlsError_.clear();
        wrongHostName_ = false;
        refused_ = false;
        mosq_ = lib_.mosquitto_new(target.clientId.c_str(), true, this);
        if (!mosq_) {
            EndConnection(std::string("libmosquitto cannot start: ") + std::strerror(errno));
            return;
        }
        lib_.mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        lib_.mosquitto_connect_callback_set(mosq_, OnConnect);
        lib_.mosquitto_publish_callback_set(mosq_, OnPublish);
        lib_.mosquitto_log_callback_set(mosq_, OnLog);
        // A dashboard learns from the broker itself that the logger went away without closing.
        const std::string stateTopic = engine::MqttTopic(target, "state");
        const char *offline = engine::kMqttOfflineState;
        int result = lib_.mosquitto_will_set(mosq_, stateTopic.c_str(), static_cast<int>(std::strlen(offline)), offline,
                                             1, true);
        if (result == MOSQ_ERR_SUCCESS && !target.userName.empty())
            result = lib_.mosquitto_username_pw_set(mosq_, target.userName.c_str(),
                                                    target.hasPassword ? target.password.c_str() : nullptr);
        // The broker's certificate and name are checked: by the private CA when there is one,
        // otherwise by the system's.
        if (result == MOSQ_ERR_SUCCESS && target.url.tls)
            result = target.caFile.empty() ? lib_.mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                           : lib_.mosquitto_tls_set(mosq_, target.caCopy.path.c_str(), nullptr, nullptr,
                                                                    nullptr, nullptr);
        if (result == MOSQ_ERR_SUCCESS) {
            result = lib_.mosquitto_connect_async(mosq_, target.url.host.c_str(), target.url.port, kKeepAliveSeconds);
            error_ = errno;
        }
        if (result != MOSQ_ERR_SUCCESS)
            EndConnection(Reason(result));
    }

    // The broker was reached: the next failure is told again, whatever it is; a refusal is told
    // once while it stays.
    void Connected(int code) {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        if (code != 0) {
            refused_ = true;
            shared_->status = MQTT_REFUSED;
            Failed("refused by the MQTT broker " + shared_->broker + ": " + RefusalReason(code));
            return;
        }
        toldFailure_.clear();
        connected_ = true;
        justConnected_ = true;
        connectedAt_ = Clock::now();
        retry_ = kFirstRetry;
        shared_->status = MQTT_CONNECTED;
        if (!wasReached_) {
            wasReached_ = true;
            shared_->statusText = "connected to " + shared_->broker;
            shared_->Tell(shared_->statusText);
        } else if (keepsClosing_) {
            shared_->statusText = kKeepsClosingText; // the return is told once a connection lasts
        } else {
            Returned();
        }
        shared_->changed.notify_all();
    }

    // A connection that lasts ends the broker's closing again and again: the return is told then.
    void NoteLastingConnection() {
        if (!keepsClosing_ || !connected_ || Clock::now() - connectedAt_ < kSoonAfterConnecting)
            return;
        const std::lock_guard<std::mutex> hold(shared_->lock);
        keepsClosing_ = false;
        closedSoon_ = 0;
        Returned();
    }

    // Under the lock. Back after a loss: told once the readings that waited meanwhile are sent.
    void Returned() {
        backlogEnd_ = shared_->lastNumber;
        backlog_ = static_cast<long long>(shared_->readingsWaiting);
        returning_ = true;
        shared_->statusText =
            "connected to " + shared_->broker + " again; sending " + std::to_string(backlog_) + " waiting readings";
        TellReturnWhenSent();
    }

    long long BacklogLeft() const {
        const std::deque<Message> &queue = shared_->queue;
        return std::count_if(queue.begin(), queue.end(),
                             [this](const Message &m) { return m.kind == Kind::Reading && m.number <= backlogEnd_; });
    }

    std::string ReturnText(long long left) const {
        const std::string again = "connected to " + shared_->broker + " again";
        if (backlog_ == 0)
            return again;
        if (left == 0)
            return again + "; " + std::to_string(backlog_) + " waiting readings sent";
        return again + "; " + std::to_string(backlog_ - left) + " of " + std::to_string(backlog_) +
               " waiting readings sent";
    }

    // Under the lock.
    void TellReturnWhenSent() {
        if (!returning_ || BacklogLeft() > 0)
            return;
        returning_ = false;
        shared_->statusText = ReturnText(0);
        shared_->Tell(shared_->statusText);
    }

    void Acknowledged(int mid) {
        const auto found = inFlight_.find(mid);
        if (found == inFlight_.end())
            return;
        const std::uint64_t number = found->second;
        inFlight_.erase(found);
        const std::lock_guard<std::mutex> hold(shared_->lock);
        std::deque<Message> &queue = shared_->queue;
        const auto message =
            std::find_if(queue.begin(), queue.end(), [number](const Message &m) { return m.number == number; });
        if (message == queue.end())
            return;
        if (message->kind == Kind::Reading)
            --shared_->readingsWaiting;
        queue.erase(message);
        TellReturnWhenSent();
        shared_->changed.notify_all();
    }

    // The broker may have lost its retained messages, or put the Will in place of the state, while
    // we were away: the announcements, the present state and problem go first on every connection.
    void PutRetainedFirst() {
        Shared &shared = *shared_;
        if (!shared.problem.empty() && !Holds(shared.queue, Kind::Problem))
            shared.queue.push_front(
                NewMessage(&shared, Kind::Problem, engine::MqttTopic(shared.target, "problem"), shared.problem, true));
        if (!shared.state.empty() && !Holds(shared.queue, Kind::State))
            shared.queue.push_front(
                NewMessage(&shared, Kind::State, engine::MqttTopic(shared.target, "state"), shared.state, true));
        if (shared.target.homeAssistant && !Holds(shared.queue, Kind::Announcement)) {
            const std::vector<engine::MqttAnnouncement> announcements = engine::MqttDiscoveryMessages(shared.target);
            for (auto each = announcements.rbegin(); each != announcements.rend(); ++each)
                shared.queue.push_front(NewMessage(&shared, Kind::Announcement, each->topic, each->payload, true));
        }
    }

    // The next messages in order, as many as the window has room for. A message queued after this
    // look wakes the thread again.
    void HandOver() {
        std::vector<Message> batch;
        {
            const std::lock_guard<std::mutex> hold(shared_->lock);
            shared_->messagesWoken = false;
            if (!connected_)
                return;
            if (justConnected_)
                PutRetainedFirst();
            justConnected_ = false;
            for (Message &message : shared_->queue) {
                if (inFlight_.size() + batch.size() >= kInFlightLimit)
                    break;
                if (!message.handedOver) {
                    message.handedOver = true;
                    batch.push_back(message);
                }
            }
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Message &message = batch[i];
            int mid = 0;
            const int result =
                lib_.mosquitto_publish(mosq_, &mid, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                       message.payload.data(), 1, message.retain);
            if (result != MOSQ_ERR_SUCCESS) {
                TakeBack(batch, i); // the connection is failing; mosquitto_loop says so next
                return;
            }
            inFlight_[mid] = message.number;
        }
    }

    void TakeBack(const std::vector<Message> &batch, std::size_t from) {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        for (Message &message : shared_->queue)
            for (std::size_t i = from; i < batch.size(); ++i)
                if (message.number == batch[i].number)
                    message.handedOver = false;
    }

    // Under the lock. A failure is told once while its reason stays; again when the reason changes
    // or the broker was reached in between.
    void Failed(const std::string &failure) {
        shared_->statusText = failure;
        if (failure == toldFailure_)
            return;
        toldFailure_ = failure;
        shared_->Tell(failure);
    }

    // Under the lock. The broker closing the connection again and again soon after connecting is
    // told instead of each loss and return.
    bool KeepsClosing(bool closedByBroker) {
        const Clock::time_point now = Clock::now();
        closedSoon_ = closedByBroker && now - connectedAt_ < kSoonAfterConnecting ? closedSoon_ + 1 : 0;
        if (closedSoon_ < kClosedSoonInARow) {
            keepsClosing_ = false;
            return false;
        }
        returning_ = false; // a return not yet told is part of it
        shared_->statusText = kKeepsClosingText;
        if (!keepsClosing_ || now - keepsClosingToldAt_ >= kKeepsClosingRepeat) {
            keepsClosingToldAt_ = now;
            shared_->Tell(kKeepsClosingText);
        }
        keepsClosing_ = true;
        return true;
    }

    // Under the lock. A return not yet told is told first, with how far it got.
    void Lost(const std::string &reason) {
        if (returning_)
            shared_->Tell(ReturnText(BacklogLeft()));
        returning_ = false;
        shared_->statusText =
            "lost the broker " + shared_->broker + " (" + reason + "); the log goes on, readings wait";
        shared_->Tell(shared_->statusText);
    }

    void EndConnection(const std::string &reason, bool closedByBroker = false) {
        if (mosq_)
            lib_.mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        inFlight_.clear();
        const bool wasConnected = connected_;
        connected_ = false;
        justConnected_ = false;
        const std::lock_guard<std::mutex> hold(shared_->lock);
        for (Message &message : shared_->queue)
            message.handedOver = false;
        // A refusal stays on the status line until a connection succeeds or fails otherwise.
        if (!refused_)
            shared_->status = MQTT_CONNECTING;
        if (wasConnected && !KeepsClosing(closedByBroker))
            Lost(reason);
        else if (!wasConnected && !refused_)
            Failed("cannot reach " + shared_->broker + ": " + reason);
        nextAttempt_ = Clock::now() + retry_;
        retry_ = std::min(retry_ * 2, kLastRetry);
        shared_->changed.notify_all();
    }

    // A clean goodbye when everything was delivered. Otherwise the connection just closes, and
    // the broker puts the Will, "offline", in place of a state it never received.
    void Finish() {
        bool delivered = false, abandoned = false;
        {
            const std::lock_guard<std::mutex> hold(shared_->lock);
            delivered = shared_->queue.empty();
            abandoned = shared_->abandoned;
        }
        if (mosq_ && connected_ && delivered && !abandoned && lib_.mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS) {
            const Clock::time_point giveUp = Clock::now() + kDisconnectWait;
            while (Clock::now() < giveUp && lib_.mosquitto_loop(mosq_, 20, 1) == MOSQ_ERR_SUCCESS) {
            }
        }
        if (mosq_)
            lib_.mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->finished = true;
        shared_->changed.notify_all();
    }

    std::string Reason(int result) const {
        switch (result) {
        case MOSQ_ERR_TLS:
            return TlsReason();
        case MOSQ_ERR_EAI:
            return LookupReason();
        case MOSQ_ERR_ERRNO:
        case MOSQ_ERR_CONN_LOST:
            if (!connected_ &&
                (result == MOSQ_ERR_CONN_LOST || engine::KindOfSocketError(error_) == engine::SocketFailure::Reset))
                return ClosedUnansweredReason();
            return result == MOSQ_ERR_ERRNO ? ErrnoReason(error_) : "the broker closed the connection";
        case MOSQ_ERR_NO_CONN:
        case MOSQ_ERR_KEEPALIVE:
            return "the broker does not answer";
        case MOSQ_ERR_PROTOCOL:
            if (!connected_)
                return "what answers on that port does not speak MQTT";
            break;
        default:
            break;
        }
        return libraryError_.empty() ? lib_.mosquitto_strerror(result) : libraryError_;
    }

    std::string TlsReason() const {
        const engine::MqttTarget &target = shared_->target;
        if (wrongHostName_)
            return "TLS verification failed (the broker's certificate is not for " + target.url.host + ")";
        if (tlsError_ == "certificate verify failed")
            return "TLS verification failed (certificate verify failed: not signed by " +
                   (target.caFile.empty() ? std::string("a CA this system trusts") : "the CA in " + target.caFile) +
                   ", or expired)";
        if (libraryError_.find("Unable to load CA certificates") != std::string::npos)
            return "TLS cannot start: no CA certificate in " + target.caFile +
                   (tlsError_.empty() ? "" : " (" + tlsError_ + ")");
        if (!tlsError_.empty())
            return "TLS failed (" + tlsError_ + "); does the broker take TLS on port " +
                   std::to_string(target.url.port) + "?";
        return libraryError_.empty() ? "TLS failed" : "TLS failed: " + libraryError_;
    }

    // libmosquitto leaves getaddrinfo's code in errno.
    std::string LookupReason() const {
        const std::string &host = shared_->target.url.host;
        switch (engine::KindOfLookupError(error_)) {
        case engine::LookupFailure::UnknownHost:
            return "unknown host " + host;
        case engine::LookupFailure::NoAnswer:
            return "cannot look up " + host + " (the name server does not answer)";
        default:
            break;
        }
        const std::string text = engine::LookupErrorText(error_);
        return "cannot look up " + host + (text.empty() ? "" : " (" + text + ")");
    }

    // A TLS port closes on an MQTT hello that it cannot read.
    std::string ClosedUnansweredReason() const {
        if (shared_->target.url.tls)
            return "the broker closed the connection without answering";
        return "the broker closed the connection without answering (a TLS port? then the URL starts with mqtts://)";
    }

    static std::string ErrnoReason(int error) {
        switch (engine::KindOfSocketError(error)) {
        case engine::SocketFailure::Refused:
            return "connection refused";
        case engine::SocketFailure::HostUnreachable:
            return "no route to host";
        case engine::SocketFailure::NetworkUnreachable:
            return "no route to host (network unreachable)";
        case engine::SocketFailure::TimedOut:
            return "no answer (timed out)";
        case engine::SocketFailure::Reset:
            return "the connection was reset";
        default:
            break;
        }
        std::string text = engine::SocketErrorText(error);
        if (!text.empty())
            text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        return text;
    }

    std::string RefusalReason(int code) const {
        switch (code) {
        case 1:
            return "it does not speak MQTT 3.1.1";
        case 2:
            return "it does not take the client id " + shared_->target.clientId;
        case 3:
            return "the broker is unavailable";
        case 4:
            return "bad user name or password";
        case 5:
            return "not authorised; check the user name and the password file";
        default:
            return lib_.mosquitto_connack_string(code);
        }
    }

    std::shared_ptr<Shared> shared_;
    const Mosquitto &lib_;
    mosquitto *mosq_ = nullptr;
    bool connected_ = false;
    bool justConnected_ = false;
    bool refused_ = false;
    bool wasReached_ = false; // connected once: a later connection is a return
    bool returning_ = false;  // connected again, and the readings that waited are not all sent
    Clock::time_point connectedAt_;
    int closedSoon_ = 0;        // connections in a row that the broker closed soon after connecting
    bool keepsClosing_ = false; // so many that it is told instead of each loss and return
    Clock::time_point keepsClosingToldAt_;
    std::uint64_t backlogEnd_ = 0;
    long long backlog_ = 0;
    std::map<int, std::uint64_t> inFlight_; // libmosquitto's message id -> our message number
    Clock::duration retry_ = kFirstRetry;
    Clock::time_point nextAttempt_ = Clock::now();
    std::string libraryError_; // what libmosquitto last said went wrong, OpenSSL aside
    std::string tlsError_;     // what OpenSSL said first
    bool wrongHostName_ = false;
    int error_ = 0;           // errno after libmosquitto's last call
    std::string toldFailure_; // the last failure given to the front end to tell
};

std::shared_ptr<Shared> g_shared;
long long g_droppedBeforeClose = 0;
bool g_closing = false;

// The delivery thread takes no signal: the program's ending signals stay with the event loop,
// and a broker that goes away while we write gives EPIPE there instead of a SIGPIPE that would
// end the program.
bool StartDeliveryThread(const std::shared_ptr<Shared> &shared) {
    return engine::StartDetachedThread([shared] { Delivery(shared).Run(); });
}

// Waits for the delivery thread to end, at the longest until `deadline`; the caller's windows
// keep being drawn meanwhile. A thread still stuck then (in a name look-up) ends on its own.
void WaitForDeliveryToEnd(const std::shared_ptr<Shared> &shared, Clock::time_point deadline, bool runEvents) {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(shared->lock);
            shared->changed.wait_for(hold, 10ms, [&] { return shared->finished; });
            if (shared->finished)
                return;
            if (Clock::now() >= deadline) {
                shared->abandoned = true;
                shared->WakeDelivery();
                return;
            }
        }
        if (runEvents)
            engine::ServeWhileWaiting();
    }
}

// A program that ends without MqttClose leaves the broker to publish "offline"; the thread is
// stopped first, so that it does not use libmosquitto while the program's statics go away.
void EndDeliveryAtExit() {
    if (!g_shared)
        return;
    {
        const std::lock_guard<std::mutex> hold(g_shared->lock);
        g_shared->abandoned = true;
        g_shared->WakeDelivery();
    }
    WaitForDeliveryToEnd(g_shared, Clock::now() + kExitWait, false);
}

// Under the lock. Only the latest state and problem count: one that never left is replaced.
void PushLatest(Shared *shared, Kind kind, std::string topic, std::string payload) {
    std::deque<Message> &queue = shared->queue;
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [kind](const Message &m) { return m.kind == kind && !m.handedOver; }),
                queue.end());
    (kind == Kind::State ? shared->state : shared->problem) = payload;
    queue.push_back(NewMessage(shared, kind, std::move(topic), std::move(payload), true));
}

// Under the lock. Home Assistant's problem: on from a sensor error or a lost connection, off from
// the next reading; published only when it changes.
void NoteProblem(Shared *shared, const std::string &topic, const std::string &state) {
    const engine::MqttTarget &target = shared->target;
    if (!target.homeAssistant)
        return;
    const bool reading = topic == engine::MqttTopic(target, "temperature");
    const bool on = topic == engine::MqttTopic(target, "error") || state == "connection lost";
    if (!reading && !on)
        return;
    const char *problem = on ? "ON" : "OFF";
    if (shared->problem != problem)
        PushLatest(shared, Kind::Problem, engine::MqttTopic(target, "problem"), problem);
}

// Under the lock.
void Queue(Shared *shared, Kind kind, std::string topic, std::string payload, bool retain) {
    std::deque<Message> &queue = shared->queue;
    NoteProblem(shared, topic, kind == Kind::State ? payload : std::string());
    if (kind == Kind::State)
        PushLatest(shared, kind, std::move(topic), std::move(payload));
    else
        queue.push_back(NewMessage(shared, kind, std::move(topic), std::move(payload), retain));
    if (kind == Kind::Reading && ++shared->readingsWaiting > kQueueLimit) {
        const auto oldest = std::find_if(queue.begin(), queue.end(),
                                         [](const Message &m) { return m.kind == Kind::Reading && !m.handedOver; });
        if (oldest != queue.end()) {
            queue.erase(oldest);
            --shared->readingsWaiting;
            ++shared->dropped;
        }
    }
}

// The delivery thread is woken once the lock is free: woken while we hold it, it would run only to
// wait for the lock, and wake us and itself once more.
int Enqueue(Kind kind, std::string topic, std::string payload, bool retain) {
    if (!g_shared)
        return MQTT_ERR_NOT_OPEN;
    Shared &shared = *g_shared;
    bool woken = false;
    {
        const std::lock_guard<std::mutex> hold(shared.lock);
        Queue(&shared, kind, std::move(topic), std::move(payload), retain);
        shared.changed.notify_all();
        woken = shared.messagesWoken;
        shared.messagesWoken = true;
    }
    if (!woken)
        shared.wake.Wake();
    return 0;
}

} // namespace

int MqttOpen(const MqttSettings *settings, std::string *problem) {
    std::string ignored;
    if (!problem)
        problem = &ignored;
    if (g_shared) {
        *problem = "MQTT publishing is already open";
        return MQTT_ERR_ALREADY_OPEN;
    }
    if (!settings) {
        *problem = "no MQTT settings";
        return MQTT_ERR_BAD_SETTINGS;
    }
    auto shared = std::make_shared<Shared>();
    if (!engine::ResolveMqttSettings(*settings, &shared->target, problem))
        return MQTT_ERR_BAD_SETTINGS;
    shared->mosquitto = LoadMosquitto(problem);
    if (!shared->mosquitto)
        return MQTT_ERR_START_FAILED;
    static std::once_flag endingArranged;
    std::call_once(endingArranged, [] { std::atexit(EndDeliveryAtExit); });
    shared->broker = engine::MqttBrokerName(shared->target.url);
    shared->statusText = "connecting to " + shared->broker;
    if (!StartDeliveryThread(shared)) {
        *problem = "cannot start the thread that publishes to the MQTT broker";
        return MQTT_ERR_START_FAILED;
    }
    g_shared = shared;
    g_droppedBeforeClose = 0;
    return 0;
}

int MqttPublishReading(const std::string &payload) {
    if (!g_shared)
        return MQTT_ERR_NOT_OPEN;
    return Enqueue(Kind::Reading, engine::MqttTopic(g_shared->target, "temperature"), payload, false);
}

int MqttPublishSensorError(const std::string &payload) {
    if (!g_shared)
        return MQTT_ERR_NOT_OPEN;
    return Enqueue(Kind::Reading, engine::MqttTopic(g_shared->target, "error"), payload, false);
}

int MqttPublishState(const char *state) {
    if (!g_shared)
        return MQTT_ERR_NOT_OPEN;
    if (!state || !*state)
        return MQTT_ERR_BAD_SETTINGS;
    return Enqueue(Kind::State, engine::MqttTopic(g_shared->target, "state"), state, true);
}

void MqttClose(const char *finalState) {
    if (!g_shared || g_closing)
        return; // a close from the events that a close runs waits for that one
    g_closing = true;
    if (finalState && *finalState)
        MqttPublishState(finalState);
    Clock::time_point closeBy = Clock::now() + kCloseWait;
    {
        const std::lock_guard<std::mutex> hold(g_shared->lock);
        g_shared->closing = true;
        g_shared->closeBy = closeBy;
        g_shared->WakeDelivery();
    }
    WaitForDeliveryToEnd(g_shared, closeBy + kDisconnectWait, true);
    {
        const std::lock_guard<std::mutex> hold(g_shared->lock);
        g_droppedBeforeClose = g_shared->dropped;
    }
    g_shared.reset();
    g_closing = false;
}

int MqttStatus(void) {
    if (!g_shared)
        return MQTT_CLOSED;
    const std::lock_guard<std::mutex> hold(g_shared->lock);
    return g_shared->status;
}

std::string MqttStatusText(void) {
    if (!g_shared)
        return "not publishing to an MQTT broker";
    const std::lock_guard<std::mutex> hold(g_shared->lock);
    return g_shared->statusText;
}

int MqttTakeBrokerEvent(std::string *event) {
    if (!g_shared)
        return 0;
    const std::lock_guard<std::mutex> hold(g_shared->lock);
    if (g_shared->events.empty())
        return 0;
    if (event)
        *event = g_shared->events.front();
    g_shared->events.pop_front();
    return 1;
}

long long MqttDroppedCount(void) {
    if (!g_shared)
        return g_droppedBeforeClose;
    const std::lock_guard<std::mutex> hold(g_shared->lock);
    return g_shared->dropped;
}

int MqttWaitingCount(void) {
    if (!g_shared)
        return 0;
    const std::lock_guard<std::mutex> hold(g_shared->lock);
    return static_cast<int>(g_shared->queue.size());
}
