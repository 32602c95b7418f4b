// Serial ports on Windows, on its communications API. Port N is COMN unless something maps it;
// a name such as COM3 is opened as \\.\COM3, the form Windows needs from COM10 on. Windows itself
// keeps a port to one program (no sharing is asked for), but Wine does not, and two loggers there
// would split the sensor's bytes between them: a named mutex per port, held while the port is open,
// keeps a second one out on both. Reads never wait for the line (COMMTIMEOUTS), and the bytes
// waiting are the driver's queue.
#include "platform/core/serial_win32.h"

#include "platform/core/serial_internal.h"
#include "platform/core/win32_text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <memory>

#include <windows.h>

namespace {

using engine::PortLabel;

int Fail(int code, const std::string &text, int advice = COM_ADVICE_NONE) {
    return engine::FailSerial(code, text, advice);
}

struct ComPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path; // as opened: \\.\COM3
    DCB before{};     // the line's settings as we found them, given back on close
    COMMTIMEOUTS timeoutsBefore{};
    bool settingsSaved = false;
    double timeoutSeconds = 5.0;
    bool failed = false;    // the port went away; it stays known until CloseCom
    HANDLE guard = nullptr; // the port's mutex, while it is ours

    ComPort() = default;
    ComPort(const ComPort &) = delete;
    ComPort &operator=(const ComPort &) = delete;
    ~ComPort() { release(); }

    bool open() const { return handle != INVALID_HANDLE_VALUE; }

    // Gives the port back with its settings, and its guard. One that went away is released at once, and only
    // remembered.
    void release() {
        if (open()) {
            if (settingsSaved) {
                SetCommState(handle, &before);
                SetCommTimeouts(handle, &timeoutsBefore);
            }
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        if (guard)
            CloseHandle(guard);
        guard = nullptr;
    }
};

std::map<int, std::unique_ptr<ComPort>> g_ports;

ComPort *FindPort(int port) {
    auto it = g_ports.find(port);
    return it == g_ports.end() ? nullptr : it->second.get();
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// A bare name (COM3) is a device in the namespace of devices; anything with a separator is a path
// of its own (\\.\COM3, \\?\...).
std::string DevicePath(const std::string &device) {
    if (std::any_of(device.begin(), device.end(), IsPathSeparator))
        return device;
    return "\\\\.\\" + device;
}

bool SamePath(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The number of our own open port on the path; 0 when there is none. Windows would refuse the
// second open as if another program held the port (and Wine would let it split the byte stream).
int OwnPortOn(const std::string &path) {
    for (const auto &[number, open] : g_ports)
        if (open->open() && SamePath(open->path, path))
            return number;
    return 0;
}

// The mutex is in the Global namespace, as a port is one for the whole machine: a logger that runs as a
// service is kept apart from one in a user's session too. It is named after the port's path as opened:
// \\.\com3 and COM3 are one port.
std::string GuardName(const std::string &path) {
    std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    for (char &c : name)
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "Global\\zek640-port-" + name;
}

// Takes the port's guard: false when another program holds it (the mutex exists; or it is another user's,
// which we may not open). Where no mutex can be made of the name, *guard stays null and the port is left
// to Windows' own refusal.
bool TakeGuard(const std::string &path, HANDLE *guard) {
    *guard = nullptr;
    std::wstring name;
    if (!engine::WideFromUtf8(GuardName(path), &name))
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

int FailNoPort(int port, const std::string &device) {
    return Fail(COM_ERR_NO_DEVICE, PortLabel(port, device) + ": no such port.\n" + engine::KnownPortsText(device));
}

// Raw bytes at the given rate and frame, no flow control (DTR and RTS raised, as a POSIX system
// leaves them), and reads that return at once with what has arrived. "" when the port takes
// them, else what is wrong.
std::string ApplySettings(HANDLE handle, long baudRate, int parity, int dataBits, int stopBits) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(handle, &settings))
        return engine::WindowsErrorText(GetLastError());
    settings.BaudRate = static_cast<DWORD>(baudRate);
    settings.ByteSize = static_cast<BYTE>(dataBits);
    settings.Parity = static_cast<BYTE>(parity); // none, odd, even, mark, space: numbered as Windows does
    settings.StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = parity != 0 ? TRUE : FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fTXContinueOnXoff = TRUE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fAbortOnError = FALSE; // else a framing error would stop every read until it is cleared
    if (!SetCommState(handle, &settings))
        return engine::WindowsErrorText(GetLastError());
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(handle, &immediate))
        return engine::WindowsErrorText(GetLastError());
    return {};
}

// Bytes the driver has received and we have not read yet; -1 when the port is gone (Wine: a
// pseudo-terminal closed at its other end fails here with ERROR_NOT_READY).
int BytesInDriver(const ComPort &port) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port.handle, &errors, &status))
        return -1;
    return static_cast<int>(std::min<DWORD>(status.cbInQue, INT_MAX));
}

constexpr DWORD kLongestWaitMs = static_cast<DWORD>(LONGEST_COM_TIMEOUT_SECONDS * 1000);

// Up to count bytes, waiting at most milliseconds for them (0: only what has arrived); -1 when
// the port is gone.
long ReadWithin(ComPort &port, char *buffer, long count, DWORD milliseconds) {
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0}; // the API takes them as if it might change them
    COMMTIMEOUTS waiting{0, 0, std::min(milliseconds, kLongestWaitMs), 0, 0};
    if (milliseconds > 0 && !SetCommTimeouts(port.handle, &waiting))
        return -1;
    DWORD got = 0;
    const BOOL read = ReadFile(port.handle, buffer, static_cast<DWORD>(count), &got, nullptr);
    if (milliseconds > 0)
        SetCommTimeouts(port.handle, &immediate);
    return read ? static_cast<long>(got) : -1;
}

// A port that reported bytes waiting and then gives none (a zero-byte read), or fails the read
// (ERROR_BROKEN_PIPE and the like), has gone away.
long ReadArrived(ComPort &port, char *buffer, long count) {
    const int waiting = BytesInDriver(port);
    if (waiting < 0)
        return -1;
    if (waiting == 0)
        return 0;
    const long got = ReadWithin(port, buffer, std::min<long>(count, waiting), 0);
    return got == 0 ? -1 : got;
}

} // namespace

namespace engine {

// Windows answers "access denied" both for a port that another program has open and for one this
// user may not open: the message names both.
int FailComOpen(int port, const std::string &device, unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return FailNoPort(port, device);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return Fail(COM_ERR_IN_USE,
                    PortLabel(port, device) + " is in use by another program or not permitted.\nClose the program "
                                              "that uses it, or choose another port.",
                    COM_ADVICE_TRY_AGAIN);
    default:
        return Fail(COM_ERR_OPEN_FAILED,
                    PortLabel(port, device) + " could not be opened: " + engine::WindowsErrorText(error) + ".");
    }
}

std::string DefaultComDevice(int port) { return "COM" + std::to_string(port); }

// The port's name when Windows knows a device by it; empty when there is no such port.
std::string RealPath(const std::string &path) {
    std::string name = path;
    if (name.rfind("\\\\.\\", 0) == 0)
        name = name.substr(4);
    std::wstring wide;
    wchar_t target[1024];
    if (name.empty() || std::any_of(name.begin(), name.end(), IsPathSeparator) || !WideFromUtf8(name, &wide) ||
        QueryDosDeviceW(wide.c_str(), target, sizeof target / sizeof target[0]) == 0)
        return {};
    return name;
}

// The ports that the drivers have named, as the system lists them for every program.
std::vector<std::string> SystemSerialDevices(const std::string &) {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        DWORD valueLength = sizeof value / sizeof value[0];
        wchar_t name[256] = {};
        DWORD nameBytes = sizeof name - sizeof name[0]; // room for the terminating zero it may lack
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, i, value, &valueLength, nullptr, &type, reinterpret_cast<BYTE *>(name),
                                          &nameBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ && name[0] != L'\0')
            ports.push_back(Utf8FromWide(name));
    }
    RegCloseKey(key);
    return ports;
}

// Windows has no links named after the adapters, and its ports' drivers tell nothing here.
std::map<std::string, std::string> LinksByDevice(const std::string &) { return {}; }

AdapterStrings StringsOfAdapter(const std::string &, const std::string &) { return {}; }

void CloseAllComPorts() { g_ports.clear(); }

} // namespace engine

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize) {
    if (!engine::PortNumberValid(port))
        return Fail(COM_ERR_BAD_PORT_NUMBER, engine::GenericErrorText(COM_ERR_BAD_PORT_NUMBER));
    g_ports.erase(port); // opening again reconfigures
    const std::string device = deviceName && *deviceName ? deviceName : ComPortDevice(port);
    if (!engine::SettingsValid(baudRate, parity, dataBits, stopBits))
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + ": unsupported port settings.");
    const std::string path = DevicePath(device);
    if (const int own = OwnPortOn(path)) {
        const std::string other = "COM" + std::to_string(own);
        return Fail(COM_ERR_IN_USE, PortLabel(port, device) + " is in use by this program as " + other + ".\nClose " +
                                        other + ", or choose another port.");
    }
    std::wstring widePath;
    if (!engine::WideFromUtf8(path, &widePath))
        return FailNoPort(port, device);

    auto opened = std::make_unique<ComPort>();
    opened->path = path;
    // Before the port is opened: a second opener on Wine would already change the line's settings.
    if (!TakeGuard(path, &opened->guard))
        return engine::FailInUse(port, device, "another program");
    opened->handle = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!opened->open())
        return engine::FailComOpen(port, device, GetLastError());
    // Wine opens a port whose device has gone (its pseudo-terminal closed) as a thing of no type.
    const DWORD type = GetFileType(opened->handle);
    if (type == FILE_TYPE_UNKNOWN)
        return FailNoPort(port, device);
    opened->before.DCBlength = sizeof opened->before;
    if (type != FILE_TYPE_CHAR || !GetCommState(opened->handle, &opened->before) ||
        !GetCommTimeouts(opened->handle, &opened->timeoutsBefore))
        return Fail(COM_ERR_NOT_SERIAL, PortLabel(port, device) + " is not a serial port.");
    opened->settingsSaved = true;
    if (inputQueueSize > 0 && outputQueueSize > 0) // a wish, which a driver may round or pass over
        SetupComm(opened->handle, static_cast<DWORD>(inputQueueSize), static_cast<DWORD>(outputQueueSize));
    if (const std::string problem = ApplySettings(opened->handle, baudRate, parity, dataBits, stopBits);
        !problem.empty())
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + " does not accept the port settings: " + problem);
    g_ports[port] = std::move(opened);
    return 0;
}

int CloseCom(int port) { return g_ports.erase(port) ? 0 : COM_ERR_NOT_OPEN; }

int FlushInQ(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!found->open())
        return COM_ERR_PORT_FAILED;
    PurgeComm(found->handle, PURGE_RXCLEAR);
    return 0;
}

int SetComTime(int port, double timeoutSeconds) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (std::isnan(timeoutSeconds))
        return COM_ERR_SETTINGS;
    found->timeoutSeconds = std::clamp(timeoutSeconds, 0.0, LONGEST_COM_TIMEOUT_SECONDS);
    return 0;
}

int GetInQLen(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    const int inDriver = found->failed || !found->open() ? -1 : BytesInDriver(*found);
    if (inDriver < 0) {
        found->failed = true;
        found->release();
        return COM_ERR_PORT_FAILED;
    }
    return inDriver;
}

// What has arrived first; then, when that is not all, a wait for the rest within the port's timeout.
int ComRd(int port, char *buffer, int count) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!buffer || count < 0)
        return COM_ERR_SETTINGS;
    if (!found->open())
        return COM_ERR_PORT_FAILED; // released when it went away
    long got = ReadArrived(*found, buffer, count);
    const DWORD limitMs = static_cast<DWORD>(std::lround(found->timeoutSeconds * 1000.0));
    if (got >= 0 && got < count && limitMs > 0) {
        const long more = ReadWithin(*found, buffer + got, count - got, limitMs);
        got = more < 0 ? (got > 0 ? got : -1) : got + more;
        found->failed = more < 0;
    }
    if (got < 0) {
        found->failed = true;
        found->release();
        return COM_ERR_PORT_FAILED;
    }
    if (found->failed)
        found->release();
    return static_cast<int>(got);
}
