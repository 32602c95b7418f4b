// Lines for a terminal. What a message names may come from anyone: a process sets its own name, a
// USB adapter its maker and product strings, a log its fields. Written raw, a control sequence in
// them would be obeyed by the terminal that shows it (a new window title, a cleared screen, a key
// sent back), on the terminal of whoever runs the program, root's too.
#include "platform/core/core_internal.h"
#include "platform/core/engine_core.h"

namespace {

// As ls shows a control character: visible on every terminal, in any encoding.
const char kControlShown = '?';
// Unicode's replacement character, one for each piece of a byte sequence that is no UTF-8.
const char kNoUtf8Shown[] = "\xEF\xBF\xBD";

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The second byte of a sequence is narrower after some lead bytes: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool SecondByteFits(unsigned char lead, unsigned char second) {
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return IsContinuationByte(second);
    }
}

// How many bytes from `at` belong to the sequence its lead byte begins, as far as they are right:
// all of them for a whole character, fewer for a broken one (at least the lead byte).
size_t FittingBytes(const std::string &text, size_t at, size_t length) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t fitting = 1;
    while (fitting < length && at + fitting < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[at + fitting]);
        if (!(fitting == 1 ? SecondByteFits(lead, next) : IsContinuationByte(next)))
            break;
        ++fitting;
    }
    return fitting;
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// U+0080 to U+009F, the C1 controls: CSI (U+009B) and OSC (U+009D) begin sequences as ESC [ and ESC ] do.
bool IsC1Control(const std::string &text, size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

} // namespace

std::string LineForTerminal(const std::string &line) {
    std::string shown;
    shown.reserve(line.size());
    for (size_t at = 0; at < line.size();) {
        const unsigned char byte = static_cast<unsigned char>(line[at]);
        const size_t length = engine::Utf8SequenceLength(byte);
        const size_t fitting = length <= 1 ? 1 : FittingBytes(line, at, length);
        if (length == 1)
            shown += IsControl(byte) ? kControlShown : line[at];
        else if (length == 0 || fitting < length)
            shown += kNoUtf8Shown;
        else if (IsC1Control(line, at))
            shown += kControlShown;
        else
            shown.append(line, at, length);
        at += fitting;
    }
    return shown;
}
