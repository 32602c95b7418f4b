// The guard that keeps a Windows serial port to one program. Windows itself keeps a port to one
// program (no sharing is asked for), but Wine does not, and two loggers there would split the
// sensor's bytes between them: a named mutex per port, held while the port is open, keeps a second
// one out on both.
#include "platform/core/serial_win32.h"

#include "platform/core/win32_text.h"

#include <cctype>
#include <string>

#include <windows.h>

namespace {

// The mutex is in the Global namespace, as a port is one for the whole machine: a logger that runs as a
// service is kept apart from one in a user's session too. It is named after the port's path as opened:
// \\.\com3 and COM3 are one port.
std::string GuardName(const std::string &path) {
    std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    for (char &c : name)
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "Global\\zek640-port-" + name;
}

} // namespace

namespace engine {

// Takes the port's guard: false when another program holds it (the mutex exists; or it is another user's,
// which we may not open). Where no mutex can be made of the name, *guard stays null and the port is left
// to Windows' own refusal.
bool TakeGuard(const std::string &path, void **guard) {
    *guard = nullptr;
    std::wstring name;
    if (!WideFromUtf8(GuardName(path), &name))
        return true;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    if (!mutex)
        return error != ERROR_ACCESS_DENIED;
    *guard = mutex;
    return true;
}

} // namespace engine
