// Publishing to a real mosquitto broker, started for each test on 127.0.0.1 on a free port with
// a configuration of its own, and watched by a subscriber of libmosquitto's. What its tests share:
// the client's settings, a reading and a sensor error published as the logic publishes them, and
// the client closed after each test.
#pragma once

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

using Clock = std::chrono::steady_clock;

const char *const kPrefix = "lab/bench1";

std::string Topic(const char *suffix);

// A reading and a sensor error published as the logic publishes them: the payloads of their records.
int PublishReading(const char *time, int64_t sample, float celsius);

int PublishSensorError(const char *time, int error, char code, const char *text);

MqttSettings SettingsFor(const std::string &url, const std::string &clientId = "zek640-test");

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

// A reading's time as the logger writes it once for every output.
std::string TimeText(double dateTime);

// What the front end is given next to tell of the broker, within `milliseconds`; empty when nothing.
std::string NextEvent(int milliseconds = 5000);
