#include "support/terminal_text.h"

bool HasTerminalControls(const std::string &text) {
    unsigned char before = 0;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool inC1 = byte >= 0x80 && byte <= 0x9F;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || (inC1 && (before == 0xC2 || before < 0x80)))
            return true;
        before = byte;
    }
    return false;
}
