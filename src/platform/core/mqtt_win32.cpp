// The MQTT client's part on Windows: mosquitto.dll loaded from the program's own folder, and the
// system's words for socket and look-up errors (libmosquitto leaves Winsock's codes in errno
// there). The delivery thread cannot wait on a socket and a wake-up together, so a new message
// waits at most for libmosquitto's own loop (half a second) to go out.
#include "platform/core/system_internal.h"
#include "platform/core/win32_text.h"

#include <system_error>
#include <thread>

#include <winsock2.h>
#include <windows.h>

namespace {

// The folder this program's file is in, with its name: libraries are looked for there alone, never
// in the current folder or along PATH, where anybody's file of that name could be picked up.
bool ProgramFile(std::wstring *folder, std::string *name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return false;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    *folder = slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
    *name = engine::Utf8FromWide(slash == std::wstring::npos ? path : path.substr(slash + 1));
    return true;
}

} // namespace

namespace engine {

const char *const kMqttLibraryName = "mosquitto.dll";

void *LoadMqttLibrary(std::string *problem) {
    std::wstring folder;
    std::string program;
    if (!ProgramFile(&folder, &program)) {
        *problem = std::string("the MQTT client library ") + kMqttLibraryName +
                   " cannot be looked for: " + WindowsErrorText(GetLastError());
        return nullptr;
    }
    const std::wstring library = folder + L"\\mosquitto.dll";
    // From now on a library that is loaded by its name alone is looked for in the program's folder and the
    // system's, never in the current folder or along PATH: the same for what mosquitto.dll loads later.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The libraries it needs (OpenSSL's) are looked for beside it and in the system's folder alone.
    constexpr DWORD kBesideItOrTheSystems = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (HMODULE loaded = LoadLibraryExW(library.c_str(), nullptr, kBesideItOrTheSystems))
        return reinterpret_cast<void *>(loaded);
    const DWORD error = GetLastError();
    if (GetFileAttributesW(library.c_str()) == INVALID_FILE_ATTRIBUTES)
        *problem = std::string("the MQTT client library ") + kMqttLibraryName + " is not installed beside " + program +
                   " (in " + Utf8FromWide(folder) + ")";
    else
        *problem = std::string("the MQTT client library ") + Utf8FromWide(library) +
                   " cannot be loaded: " + WindowsErrorText(error);
    return nullptr;
}

void *FindMqttFunction(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadMqttLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

// Windows delivers no signals to threads: the console's events come on a thread of their own.
bool StartDetachedThread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

MqttWakeUp::MqttWakeUp() = default;

MqttWakeUp::~MqttWakeUp() = default;

void MqttWakeUp::Wake() {}

MqttWakeUp::Ready MqttWakeUp::WaitWithSocket(int, bool, int) { return {}; }

SocketFailure KindOfSocketError(int error) {
    switch (error) {
    case WSAECONNREFUSED:
        return SocketFailure::Refused;
    case WSAEHOSTUNREACH:
        return SocketFailure::HostUnreachable;
    case WSAENETUNREACH:
        return SocketFailure::NetworkUnreachable;
    case WSAETIMEDOUT:
        return SocketFailure::TimedOut;
    case WSAECONNRESET:
        return SocketFailure::Reset;
    default:
        return SocketFailure::Other;
    }
}

std::string SocketErrorText(int error) { return WindowsErrorText(static_cast<unsigned long>(error)); }

LookupFailure KindOfLookupError(int error) {
    switch (error) {
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
        return LookupFailure::UnknownHost;
    case WSATRY_AGAIN:
        return LookupFailure::NoAnswer;
    default:
        return LookupFailure::Other;
    }
}

// Winsock's codes begin at WSABASEERR; a smaller one is the C run-time's, which says nothing of the look-up.
std::string LookupErrorText(int error) {
    return error >= WSABASEERR ? WindowsErrorText(static_cast<unsigned long>(error)) : "";
}

} // namespace engine
