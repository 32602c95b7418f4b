// What a terminal would make of a text the programs print.
#pragma once

#include <string>

// Whether text holds a control character that a terminal would obey: C0 but the line ends, DEL, or
// C1, as UTF-8 (0xC2 0x80 to 0xC2 0x9F) or as a raw byte (0x80 to 0x9F where no lead byte comes before it).
bool HasTerminalControls(const std::string &text);
