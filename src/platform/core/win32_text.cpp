// Text between the core and the wide-character API of Windows.
#include "platform/core/win32_text.h"

#include <windows.h>

namespace engine {

bool WideFromUtf8(const std::string &text, std::wstring *wide) {
    wide->clear();
    if (text.empty())
        return true;
    if (text.find('\0') != std::string::npos || text.size() > 0x7FFFFFFF)
        return false;
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    wide->resize(static_cast<size_t>(needed));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide->data(), needed) == needed;
}

std::string Utf8FromWide(const std::wstring &wide) {
    if (wide.empty() || wide.size() > 0x7FFFFFFF)
        return {};
    const int length = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string text(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
    return text;
}

std::string WindowsErrorText(unsigned long error) {
    wchar_t *words = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t *>(&words), 0, nullptr);
    std::wstring text = length > 0 && words ? std::wstring(words, length) : std::wstring();
    LocalFree(words);
    for (wchar_t &c : text)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(error) : Utf8FromWide(text);
}

} // namespace engine
