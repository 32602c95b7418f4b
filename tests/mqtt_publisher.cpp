// A logger that publishes through our engine, for test_mqtt_delivery to kill: MQTT_URL CLIENT_ID.
// Sets the state "acquiring" and publishes a reading every tenth of a second; prints
// "delivered" once the broker has acknowledged everything so far, then goes on until killed.
#include "platform/core/engine_core.h"
#include "runlog/log_format.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int g_sample = 0;
bool g_told = false;

void PublishNextReading() {
    if (!g_told && MqttStatus() == MQTT_CONNECTED && MqttWaitingCount() == 0) {
        g_told = true;
        std::printf("delivered\n");
        std::fflush(stdout);
    }
    double now = 0;
    GetCurrentDateTime(&now);
    char time[UTC_TIME_SIZE];
    FormatUtcDateTime(now, time, sizeof time);
    Record reading;
    reading.time = time;
    reading.sample = g_sample++;
    reading.celsius = 21.5f;
    MqttPublishReading(Broker_Payload(reading));
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mqtt_publisher MQTT_URL CLIENT_ID\n");
        return 2;
    }
    std::vector<char *> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    if (InitCoreRTE(0, arguments.data(), 0) != 1)
        return 1;
    MqttSettings settings;
    settings.url = argv[1];
    settings.clientId = argv[2];
    std::string problem;
    if (MqttOpen(&settings, &problem) != 0) {
        std::printf("%s\n", problem.c_str());
        return 2;
    }
    MqttPublishState("acquiring");
    StartTimerCallback(0.1, PublishNextReading);
    return RunUserInterface();
}
