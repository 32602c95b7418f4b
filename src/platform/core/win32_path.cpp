// Windows makes a plain path whole before it opens it, and turns it into \\.\COM1 where its last
// name is a device's. A path that begins with \\?\ or \??\ it hands to the system untouched: C:\...,
// UNC\server\share\... and Volume{...}\... are files there, and anything else is a device or any
// other object of the system's, whatever its name.
#include "platform/core/win32_path.h"

#include <cwchar>

#include <windows.h>

namespace {

bool StartsWith(const std::wstring &text, const wchar_t *start) {
    return text.compare(0, std::wcslen(start), start) == 0;
}

bool StartsWithAnyCase(const std::wstring &text, const wchar_t *start) {
    const size_t length = std::wcslen(start);
    return text.size() >= length && _wcsnicmp(text.c_str(), start, length) == 0;
}

// The path as Windows makes it whole to open it; empty when it makes none.
std::wstring FullPath(const std::wstring &path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return full;
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The name after \\?\ is a file's, or a folder's, on a drive, a share or a volume.
bool NamesAFileUntouched(const std::wstring &name) {
    if (name.size() >= 3 && IsDriveLetter(name[0]) && name[1] == L':' && name[2] == L'\\')
        return true;
    if (StartsWithAnyCase(name, L"UNC\\"))
        return true;
    return StartsWithAnyCase(name, L"Volume{") && name.find(L"}\\") != std::wstring::npos;
}

enum class Form { Plain, Device, File };

Form FormOf(const std::wstring &path) {
    if (StartsWith(path, L"\\\\.\\"))
        return Form::Device;
    if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\??\\"))
        return NamesAFileUntouched(path.substr(4)) ? Form::File : Form::Device;
    return Form::Plain;
}

} // namespace

namespace engine {

// The path as given is judged first: \??\COM1 is opened untouched, whatever Windows makes whole of it.
bool NamesADevice(const std::wstring &path) {
    const Form given = FormOf(path);
    return given == Form::Plain ? FormOf(FullPath(path)) == Form::Device : given == Form::Device;
}

} // namespace engine
