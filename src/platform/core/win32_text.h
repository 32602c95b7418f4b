// Text between the core, which speaks UTF-8, and the wide-character API of Windows.
#pragma once

#include <string>

namespace engine {

// The UTF-8 text in UTF-16; false when it is no UTF-8 (or holds a zero byte).
bool WideFromUtf8(const std::string &text, std::wstring *wide);
std::string Utf8FromWide(const std::wstring &wide);
// The system's words for a Windows error, in one line without a full stop: "The system cannot find
// the file specified"; "Windows error N" when it has none.
std::string WindowsErrorText(unsigned long error);

} // namespace engine
