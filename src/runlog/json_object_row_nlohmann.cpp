#include "runlog/json_object_row.h"

#include "runlog/log_dates.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

// A sample number: a whole number as JSON writes one, 12 or 12.0, as in our files at most 18 digits.
bool Sample_Of(const nlohmann::json &value, int64_t *sample) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        *sample = number;
        return number >= 0 && number < 1000000000000000000;
    }
    const double number = value.is_number_float() ? value.get<double>() : -1;
    *sample = static_cast<int64_t>(number);
    return number >= 0 && number < 1e18 && std::floor(number) == number;
}

bool Error_Index_Of(const nlohmann::json &value) { return value.is_number_unsigned() || value.is_number_integer(); }

} // namespace

LogRow Json_Object_Row(const char *line, size_t length) {
    LogRow row;
    const nlohmann::json object = nlohmann::json::parse(line, line + length, nullptr, false);
    if (!object.is_object())
        return row;
    const auto time = object.find("time");
    if (time == object.end() || !time->is_string())
        return row;
    const std::string &utc = time->get_ref<const std::string &>();
    if (!ParseUtcTime(utc.data(), utc.size(), &row.time))
        return row;
    const auto celsius = object.find("celsius");
    const auto sample = object.find("sample");
    const auto error = object.find("error");
    const auto event = object.find("event");
    if (celsius != object.end()) {
        if (sample != object.end() && celsius->is_number() && std::isfinite(celsius->get<double>()) &&
            Sample_Of(*sample, &row.sample)) {
            row.celsius = celsius->get<float>();
            row.kind = ROW_READING;
        }
    } else if (error != object.end()) {
        row.kind = Error_Index_Of(*error) ? ROW_SENSOR_ERROR : ROW_FOREIGN;
    } else if (event != object.end()) {
        row.kind = event->is_string() ? ROW_EVENT : ROW_FOREIGN;
    }
    return row;
}
