// Paths in messages. A path may be thousands of characters long; a line that repeats it whole
// buries what went wrong, so a long one keeps its start and its file name with an ellipsis between.
#include "platform/core/core_internal.h"

#include <algorithm>
#include <vector>

namespace engine {

// How many bytes the UTF-8 sequence that starts with `lead` has; 0 for a byte no sequence starts
// with (a continuation byte, or a lead byte of an overlong or too large form).
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace engine

namespace {

constexpr size_t kLongestWhole = 200; // characters
constexpr size_t kKeptAtEachEnd = 90;

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the UTF-8 character at `at`; a byte that begins no whole character counts alone,
// so that any path, UTF-8 or not, is cut only between characters.
size_t CharacterLength(const std::string &text, size_t at) {
    const size_t length = std::max<size_t>(1, engine::Utf8SequenceLength(static_cast<unsigned char>(text[at])));
    if (at + length > text.size())
        return 1;
    for (size_t next = at + 1; next < at + length; ++next)
        if (!IsContinuationByte(static_cast<unsigned char>(text[next])))
            return 1;
    return length;
}

} // namespace

std::string PathForMessage(const std::string &path) {
    std::vector<size_t> starts; // the byte offset of each character
    for (size_t at = 0; at < path.size(); at += CharacterLength(path, at))
        starts.push_back(at);
    if (starts.size() <= kLongestWhole)
        return path;
    const std::string ellipsis = "\xE2\x80\xA6";
    return path.substr(0, starts[kKeptAtEachEnd]) + ellipsis + path.substr(starts[starts.size() - kKeptAtEachEnd]);
}
