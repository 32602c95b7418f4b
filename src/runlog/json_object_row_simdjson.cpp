#include "runlog/json_object_row.h"

#include "runlog/log_dates.h"

#include <simdjson.h>

#include <string>

namespace {

using simdjson::ondemand::value;

JsonMember Time_Of(value item, double *utc) {
    std::string_view text;
    if (item.get_string().get(text))
        return MEMBER_OF_ANOTHER_KIND;
    return ParseUtcTime(text.data(), text.size(), utc) ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
}

// A number of any of JSON's forms, as a double; the sample's whole number as it was written too.
JsonMember Number_Of(value item, double *number, int64_t *whole = nullptr) {
    simdjson::ondemand::number read;
    if (item.get_number().get(read))
        return MEMBER_OF_ANOTHER_KIND;
    *number = read.as_double();
    if (whole && read.is_int64())
        *whole = read.get_int64();
    else if (whole)
        *whole = static_cast<int64_t>(*number);
    return MEMBER_READ;
}

JsonMember Sample_Of(value item, int64_t *sample) {
    double number = 0;
    const JsonMember read = Number_Of(item, &number, sample);
    return read == MEMBER_READ && IsSampleNumber(number) && *sample >= 0 ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
}

// An error index: a whole number, 1 or 1.0.
bool Is_Whole_Number(value item) {
    double number = 0;
    return Number_Of(item, &number) == MEMBER_READ && IsSampleNumber(number);
}

bool Is_String(value item) {
    std::string_view text;
    return !item.get_string().get(text);
}

// The members of the object in the document; false when it is no object, no valid JSON, or more
// than one object (two rows that lost the line end between them).
bool Read_Members(simdjson::ondemand::document &document, JsonMembers *members) {
    simdjson::ondemand::object object;
    if (document.get_object().get(object))
        return false;
    for (auto field : object) {
        std::string_view key;
        value item;
        bool null = false;
        if (field.unescaped_key().get(key) || field.value().get(item) || item.is_null().get(null))
            return false;
        if (null) // where a table's column has no value in this row, as pandas writes it
            continue;
        if (key == "time")
            members->time = Time_Of(item, &members->utc);
        else if (key == "sample")
            members->sample = Sample_Of(item, &members->sampleNumber);
        else if (key == "celsius")
            members->celsius = Number_Of(item, &members->value);
        else if (key == "error")
            members->error = Is_Whole_Number(item) ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
        else if (key == "event")
            members->event = Is_String(item) ? MEMBER_READ : MEMBER_OF_ANOTHER_KIND;
    }
    const char *after = nullptr; // whatever follows the object: none past the end of the text
    return document.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
}

} // namespace

LogRow Json_Object_Row(const char *line, size_t length) {
    // The parser reads past a text's end in whole blocks: the line is copied with room for that. One
    // parser for each thread that reads.
    thread_local simdjson::ondemand::parser parser;
    thread_local std::string padded;
    padded.assign(line, length);
    padded.append(simdjson::SIMDJSON_PADDING, '\0');
    simdjson::ondemand::document document;
    JsonMembers members;
    if (parser.iterate(padded.data(), length, padded.size()).get(document) || !Read_Members(document, &members))
        return {};
    return JsonMembersRow(members);
}
