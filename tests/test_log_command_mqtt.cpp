// zek640-log end to end, publishing to a real mosquitto broker: its readings and states, the
// broker lost and back, bad broker settings, and the
// states of an adapter absent at the start.
#include "log_command_fixture.h"
#include "support/mqtt_broker.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <locale.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// --- What the logger needs of the machine -------------------------------------------------------

// Readings, sensor errors and the run's state reach a real broker, in the order the sensor sent
// them, with the samples of the log file.
TEST(LogCommandMqtt, ReadingsErrorsAndStateReachTheBrokerInOrder) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/bench1/#");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::string log = folder.path("log.txt");
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.txt", "--count", "3", "--mqtt", broker.url()}, folder.path());
    ASSERT_TRUE(WaitFor([&] { return HasHeader(log); }, kStartMs)) << logger->StderrText();
    sensor.send(ValueFrame(21.5) + ErrorFrame('2') + ValueFrame(22.5) + ValueFrame(23.5));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    EXPECT_EQ(LogRecords(log), Numbered(0, {21.5, 22.5, 23.5}));

    const auto stopped = [](const std::vector<Received> &all) {
        return !all.empty() && all.back().topic == "lab/bench1/state" && all.back().payload == "stopped";
    };
    ASSERT_TRUE(subscriber.waitFor(stopped, 10000)) << broker.log();
    std::vector<std::string> seen;
    for (const Received &message : subscriber.received()) {
        std::string payload = message.payload;
        const size_t time = payload.find("\"time\":\"");
        if (time != std::string::npos) // the time is the moment of reading: any, in its format
            payload.replace(time + 8, 24, "T");
        seen.push_back(message.topic.substr(std::strlen("lab/bench1/")) + " " + payload);
    }
    const std::vector<std::string> expected = {
        "state acquiring",
        R"(temperature {"time":"T","sample":0,"celsius":21.5})",
        R"(error {"time":"T","error":2,"text":"No sensor is connected","code":"2"})",
        R"(temperature {"time":"T","sample":1,"celsius":22.5})",
        R"(temperature {"time":"T","sample":2,"celsius":23.5})",
        "state stopped",
    };
    EXPECT_EQ(seen, expected);
}

// The states of the run, as a subscriber to prefix/state saw them.
std::vector<std::string> States(Subscriber &subscriber) {
    std::vector<std::string> states;
    for (const Received &message : subscriber.received())
        states.push_back(message.payload);
    return states;
}

bool LastStateIs(Subscriber &subscriber, const std::string &state) {
    const auto last = [&](const std::vector<Received> &all) { return !all.empty() && all.back().payload == state; };
    return subscriber.waitFor(last, 20000);
}

// A start, a sensor that stays silent, and a stop: the window (Exit after the loss) and the
// windowless logger (SIGTERM while it waits for the port) tell the broker the same states, each
// once. A logger that the loss ends leaves the loss on the broker.
TEST(LogCommandMqtt, BothProgramsTellTheBrokerTheSameStatesForAStartALossAndAStop) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::vector<std::string> expected = {"acquiring", "connection lost", "stopped"};
    {
        Subscriber subscriber(broker.port(), "lab/window/state");
        ASSERT_TRUE(subscriber.waitUntilSubscribed());
        TempFolder windowFolder;
        SensorPty sensor;
        Program window({WINDOW_PROBE_PATH, "--com1=" + sensor.path(), "--mqtt", broker.url("lab/window")},
                       windowFolder.path(),
                       With(InheritedEnvironment(), {"QT_QPA_PLATFORM=offscreen", "ZEK_PROBE_PRESS=BTN_START",
                                                     "ZEK_PROBE_ANSWER=1", "XDG_CONFIG_HOME=" + windowFolder.path()}));
        ASSERT_TRUE(LastStateIs(subscriber, "connection lost")) << window.StderrText() << broker.log();
        window.Signal(SIGTERM);
        EXPECT_EQ(window.WaitForExit(15000), 0);
        ASSERT_TRUE(LastStateIs(subscriber, "stopped")) << broker.log();
        EXPECT_EQ(States(subscriber), expected) << "the window";
    }
    {
        Subscriber subscriber(broker.port(), "lab/log/state");
        ASSERT_TRUE(subscriber.waitUntilSubscribed());
        SensorPty sensor;
        const std::unique_ptr<Program> logger = StartLogger(
            {"--device", sensor.path(), "--reconnect", "30", "--mqtt", broker.url("lab/log")}, folder.path());
        ASSERT_TRUE(LastStateIs(subscriber, "connection lost")) << logger->StderrText() << broker.log();
        logger->Signal(SIGTERM);
        EXPECT_EQ(logger->WaitForExit(15000), 0) << logger->StderrText();
        ASSERT_TRUE(LastStateIs(subscriber, "stopped")) << broker.log();
        EXPECT_EQ(States(subscriber), expected) << "the windowless logger";
    }
    Subscriber subscriber(broker.port(), "lab/ended/state");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", sensor.path(), "--mqtt", broker.url("lab/ended")}, folder.path());
    EXPECT_EQ(logger->WaitForExit(30000), 3) << logger->StderrText();
    EXPECT_EQ(RetainedMessage(broker.port(), "lab/ended/state").payload, "connection lost");
}

// A service started before its adapter is plugged in waits for it, says so once, and logs from the
// adapter's first reading once it comes; the broker is opened then, named after the adapter.
TEST(LogCommandReconnect, AnAdapterAbsentAtStartIsWaitedForAndSaidOnce) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/usb-sensor/state");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    const std::string link = folder.path("usb-sensor");
    const std::unique_ptr<Program> logger =
        StartLogger({"--device", link, "--log", "log.txt", "--format", "csv", "--reconnect", "0.5", "--mqtt",
                     broker.url("lab/{device}"), "--mqtt-client-id", "bench-{serial}"},
                    folder.path());
    ASSERT_TRUE(WaitFor([&] { return logger->Ended() || !logger->StderrLines().empty(); }, kStartMs));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // four tries
    ASSERT_FALSE(logger->Ended()) << logger->StderrText();
    EXPECT_EQ(logger->StderrLines(), std::vector<std::string>{"zek640-log: waiting for the adapter: " + link +
                                                              " is not there; the port is tried every 0.5 s."});
    EXPECT_FALSE(Contains(ReadFileBytes(folder.path("log.txt")), "start")) << "a log begun before its sensor came";

    const std::unique_ptr<Program> sensor = StartSensorAt(link, folder.path());
    ASSERT_TRUE(WaitFor([&] { return CsvReadings(logger->StdoutLines()).size() >= 3; }, 20000)) << logger->StderrText();
    ASSERT_TRUE(LastStateIs(subscriber, "acquiring")) << logger->StderrText() << broker.log();
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0);

    const std::vector<Record> shown = CsvReadings(logger->StdoutLines());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().sample, 0);
    EXPECT_EQ(LogRecords(folder.path("log.txt")), shown);
    EXPECT_EQ(logger->StderrLines().at(1), "zek640-log: the adapter is there; logging starts.");
    // A pseudo-terminal gives no serial number: the device's own name stands for it.
    EXPECT_TRUE(Contains(broker.log(), " as bench-usb-sensor ")) << broker.log();
}

// A broker that cannot be reached is said on stderr while the run goes on, once while its reason
// stays, and the run ends as its acquisition does.
TEST(LogCommandMqtt, ABrokerThatCannotBeReachedIsSaidOnceAndTheRunEndsAsItsAcquisition) {
    TempFolder folder;
    const int port = FreePort();
    ClosingListener closing(port); // as a TLS port does to plain MQTT, then a broker that is not running
    ASSERT_TRUE(closing.listening());
    SensorPty sensor;
    const std::string broker = "mqtt://127.0.0.1:" + std::to_string(port);
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.txt", "--count", "3", "--mqtt", broker + "/lab"}, folder.path());
    const std::string said = "zek640-log: MQTT: cannot reach " + broker + ": ";
    const std::string unanswered =
        said + "the broker closed the connection without answering (a TLS port? then the URL starts with mqtts://)";
    const std::string refused = said + "connection refused";
    const auto mqttLines = [&] {
        std::vector<std::string> lines;
        for (const std::string &line : logger->StderrLines())
            if (Contains(line, "MQTT"))
                lines.push_back(line);
        return lines;
    };
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), unanswered); }, kStartMs))
        << logger->StderrText();
    ASSERT_TRUE(WaitFor([&] { return closing.connections() >= 2; }, 10000)) << "tried again";
    closing.stop();
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(logger->StderrLines(), refused); }, 10000)) << logger->StderrText();
    sensor.send(ValueFrame(21.5) + ValueFrame(22.5) + ValueFrame(23.5));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    EXPECT_EQ(mqttLines(), (std::vector<std::string>{unanswered, refused})) << logger->StderrText();
    EXPECT_EQ(LogRecords(folder.path("log.txt")), Numbered(0, {21.5, 22.5, 23.5}));
}

// A broker that goes away and comes back while the logger runs: each is said once, with the
// reason and the readings that waited, and the log goes on through it.
TEST(LogCommandMqtt, TheBrokerLostAndBackIsSaidOnceEach) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    Subscriber subscriber(broker.port(), "lab/bench1/temperature", "loss-watcher");
    ASSERT_TRUE(subscriber.waitUntilSubscribed());
    SensorPty sensor;
    const std::string log = folder.path("log.txt");
    const std::unique_ptr<Program> logger = StartLogger(
        {"--device", sensor.path(), "--log", "log.txt", "--count", "6", "--mqtt", broker.url()}, folder.path());
    const std::string said = "zek640-log: MQTT: ";
    const std::string connected = said + "connected to " + broker.name();
    const std::string lost = said + "lost the broker " + broker.name() +
                             " (the broker closed the connection); the log goes on, readings wait";
    const std::string back = said + "connected to " + broker.name() + " again; 2 waiting readings sent";
    const auto saidLine = [&](const std::string &line) {
        return WaitFor([&] { return AnyLineHas(logger->StderrLines(), line); }, 20000);
    };
    ASSERT_TRUE(saidLine(connected)) << logger->StderrText();
    sensor.send(ValueFrame(21.5) + ValueFrame(21.6));
    ASSERT_TRUE(subscriber.waitForCount(2, 10000)) << logger->StderrText();
    broker.stop();
    ASSERT_TRUE(saidLine(lost)) << logger->StderrText();
    sensor.send(ValueFrame(21.7) + ValueFrame(21.8));
    ASSERT_TRUE(WaitFor([&] { return RecordCount(log) == 4; }, 10000)) << logger->StderrText();
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(saidLine(back)) << logger->StderrText();
    sensor.send(ValueFrame(21.9) + ValueFrame(22.0));
    EXPECT_EQ(logger->WaitForExit(20000), 0) << logger->StderrText();
    std::vector<std::string> told;
    for (const std::string &line : logger->StderrLines())
        if (Contains(line, "MQTT") && !Contains(line, "cannot reach")) // while away, as the test before
            told.push_back(line);
    EXPECT_EQ(told, (std::vector<std::string>{connected, lost, back})) << logger->StderrText();
    EXPECT_EQ(LogRecords(log), Numbered(0, {21.5, 21.6, 21.7, 21.8, 21.9, 22.0}));
    EXPECT_TRUE(subscriber.waitForCount(6, 10000)) << "each reading reached the broker";
}

// Two loggers with one client id: each one's connect has the broker close the other's. That is
// said once, in place of a loss and a return every second, and the return once the other has gone
// and the connection lasts.
TEST(LogCommandMqtt, TwoLoggersWithOneClientIdAreSaidOnceInPlaceOfEachLossAndReturn) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    SensorPty firstSensor, secondSensor;
    const auto start = [&](SensorPty &sensor, const char *log) {
        return StartLogger(
            {"--device", sensor.path(), "--log", log, "--mqtt", broker.url(), "--mqtt-client-id", "zek640-bench1"},
            folder.path());
    };
    const std::unique_ptr<Program> first = start(firstSensor, "first.txt");
    const std::unique_ptr<Program> second = start(secondSensor, "second.txt");
    auto lastFrame = std::chrono::steady_clock::now();
    const auto sensorsSend = [&] { // a sensor gone quiet would end each run
        if (ElapsedMs(lastFrame) < 400)
            return;
        firstSensor.send(ValueFrame(21.5));
        secondSensor.send(ValueFrame(22.5));
        lastFrame = std::chrono::steady_clock::now();
    };
    const std::string said = "zek640-log: MQTT: ";
    const std::string keepsClosing = said + "the broker keeps closing the connection soon after connecting: another "
                                            "client may use the same client id (--mqtt-client-id)";
    const auto mqttLines = [](const Program &logger) {
        std::vector<std::string> lines;
        for (const std::string &line : logger.StderrLines())
            if (Contains(line, "MQTT"))
                lines.push_back(line);
        return lines;
    };
    const auto saidAfterIt = [&](const Program &logger) {
        const std::vector<std::string> lines = mqttLines(logger);
        const auto told = std::find(lines.begin(), lines.end(), keepsClosing);
        return told == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(told + 1, lines.end());
    };
    const auto closings = [&] {
        const std::string log = broker.log();
        size_t count = 0;
        for (size_t at = log.find("already connected"); at != std::string::npos;
             at = log.find("already connected", at + 1))
            ++count;
        return count;
    };
    const auto bothSaidIt = [&] {
        return AnyLineHas(first->StderrLines(), keepsClosing) && AnyLineHas(second->StderrLines(), keepsClosing);
    };
    ASSERT_TRUE(WaitFor(bothSaidIt, 30000, sensorsSend)) << first->StderrText() << second->StderrText();
    const size_t closedBefore = closings();
    ASSERT_TRUE(WaitFor([&] { return closings() >= closedBefore + 6; }, 20000, sensorsSend))
        << "the two go on taking turns";
    second->Signal(SIGTERM);
    EXPECT_EQ(second->WaitForExit(10000), 0) << second->StderrText();
    const std::string back = said + "connected to " + broker.name() + " again";
    ASSERT_TRUE(WaitFor([&] { return AnyLineHas(saidAfterIt(*first), back); }, 30000, sensorsSend))
        << first->StderrText();
    first->Signal(SIGTERM);
    EXPECT_EQ(first->WaitForExit(10000), 0) << first->StderrText();
    for (const Program *logger : {first.get(), second.get()}) {
        const std::vector<std::string> lines = mqttLines(*logger);
        SCOPED_TRACE(logger->StderrText());
        ASSERT_EQ(std::count(lines.begin(), lines.end(), keepsClosing), 1);
        const auto told = std::find(lines.begin(), lines.end(), keepsClosing);
        EXPECT_EQ(lines.front(), said + "connected to " + broker.name());
        EXPECT_LE(std::count_if(lines.begin(), told, [&](const std::string &line) { return Contains(line, "lost"); }),
                  3)
            << "before it was clear, each loss was said";
        const std::vector<std::string> after = saidAfterIt(*logger);
        if (logger == first.get()) {
            ASSERT_EQ(after.size(), 1u) << "the return alone, once the connection lasted";
            EXPECT_EQ(after[0].rfind(back, 0), 0u) << after[0];
        } else {
            EXPECT_EQ(after, std::vector<std::string>{}) << "nothing more while the other took turns with it";
        }
    }
}

TEST(LogCommandMqtt, BadBrokerSettingsAreAUsageErrorBeforeAnythingStarts) {
    TempFolder folder;
    SensorPty sensor;
    const std::vector<std::vector<std::string>> cases = {
        {"--mqtt", "http://127.0.0.1/lab"},
        {"--mqtt", "mqtt://127.0.0.1:99999/lab"},
        {"--mqtt", "mqtt://127.0.0.1/lab/#"},
        {"--mqtt-user", "someone"},
        {"--mqtt", "mqtt://127.0.0.1/lab", "--mqtt-user", "u", "--mqtt-password-file", folder.path("missing")},
    };
    for (const std::vector<std::string> &mqtt : cases) {
        SCOPED_TRACE(mqtt.back());
        std::vector<std::string> arguments = {"--device", sensor.path(), "--log", "log.txt"};
        arguments.insert(arguments.end(), mqtt.begin(), mqtt.end());
        const std::unique_ptr<Program> logger = StartLogger(arguments, folder.path());
        EXPECT_EQ(logger->WaitForExit(10000), 2);
        EXPECT_EQ(SplitLines(logger->StderrText()).size(), 1u) << logger->StderrText();
        EXPECT_EQ(access(folder.path("log.txt").c_str(), F_OK), -1) << "nothing started";
    }
}

} // namespace
