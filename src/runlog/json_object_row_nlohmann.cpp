#include "runlog/json_object_row.h"

#include "runlog/log_dates.h"

#include <nlohmann/json.hpp>

namespace {

JsonMember Time_Of(const nlohmann::json &value, double *utc) {
    if (!value.is_string())
        return MEMBER_OF_ANOTHER_KIND;
    const std::string &text = value.get_ref<const std::string &>();
    return ParseUtcTime(text.data(), text.size(), utc) ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
}

JsonMember Sample_Of(const nlohmann::json &value, int64_t *sample) {
    if (!value.is_number() || !IsSampleNumber(value.get<double>()))
        return MEMBER_OF_ANOTHER_KIND;
    *sample = value.is_number_float() ? static_cast<int64_t>(value.get<double>()) : value.get<int64_t>();
    return MEMBER_READ;
}

} // namespace

LogRow Json_Object_Row(const char *line, size_t length) {
    const nlohmann::json object = nlohmann::json::parse(line, line + length, nullptr, false);
    if (!object.is_object())
        return {};
    JsonMembers members;
    for (const auto &member : object.items()) {
        const std::string &key = member.key();
        const nlohmann::json &value = member.value();
        if (value.is_null()) { // where a table's column has no value in this row, as pandas writes it
            continue;
        } else if (key == "time") {
            members.time = Time_Of(value, &members.utc);
        } else if (key == "sample") {
            members.sample = Sample_Of(value, &members.sampleNumber);
        } else if (key == "celsius") {
            members.celsius = value.is_number() ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
            members.value = value.is_number() ? value.get<double>() : 0;
        } else if (key == "error") {
            members.error =
                value.is_number() && IsSampleNumber(value.get<double>()) ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
        } else if (key == "event") {
            members.event = value.is_string() ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
        }
    }
    return JsonMembersRow(members);
}
