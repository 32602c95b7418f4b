#include "mqtt_fixture.h"

std::string Topic(const char *suffix) { return std::string(kPrefix) + "/" + suffix; }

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

MqttSettings SettingsFor(const std::string &url, const std::string &clientId) {
    MqttSettings settings;
    settings.url = url;
    settings.clientId = clientId;
    return settings;
}

std::string TimeText(double dateTime) {
    char text[UTC_TIME_SIZE];
    FormatUtcDateTime(dateTime, text, sizeof text);
    return text;
}

std::string NextEvent(int milliseconds) {
    std::string event;
    RunEventsUntil([&] { return MqttTakeBrokerEvent(&event) == 1; }, milliseconds);
    return event;
}
