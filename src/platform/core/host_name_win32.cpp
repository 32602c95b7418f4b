// This computer's name on Windows: its DNS host name, as the network knows it ("bench3", not the
// upper-case NetBIOS name cut to 15 letters).
#include "platform/core/engine_core.h"
#include "platform/core/win32_text.h"

#include <string>

#include <windows.h>

std::string GetHostName(void) {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size); // the size it needs, with its end
    if (size == 0)
        return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, &name[0], &size))
        return {};
    name.resize(size);
    return engine::Utf8FromWide(name);
}
