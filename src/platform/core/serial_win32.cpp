// Serial lines on Windows, on its communications API. Port N is COMN unless something maps it;
// a name such as COM3 is opened as \\.\COM3, the form Windows needs from COM10 on. A port is kept
// to one program by its guard (serial_holder_win32.cpp), taken before the port is opened. Reads
// never wait for the line but in the read of ReadLineWithin (COMMTIMEOUTS), and the bytes waiting
// are the driver's queue.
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

} // namespace

namespace engine {

struct SerialLine {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path; // as opened: \\.\COM3
    DCB before{};     // the line's settings as we found them, given back on release
    COMMTIMEOUTS timeoutsBefore{};
    bool settingsSaved = false;
    HANDLE guard = nullptr; // the port's mutex, while it is ours

    SerialLine() = default;
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    bool open() const { return handle != INVALID_HANDLE_VALUE; }

    // Gives the port back with its settings, and its guard.
    ~SerialLine() {
        if (open()) {
            if (settingsSaved) {
                SetCommState(handle, &before);
                SetCommTimeouts(handle, &timeoutsBefore);
            }
            CloseHandle(handle);
        }
        if (guard)
            CloseHandle(guard);
    }
};

void SerialLineRelease::operator()(SerialLine *line) const { delete line; }

// The number of our own open port on the path; 0 when there is none. Windows would refuse the
// second open as if another program held the port (and Wine would let it split the byte stream).
int OwnPortOn(const std::string &path) {
    return OwnPortWhere([&path](const SerialLine &open) { return SamePath(open.path, path); });
}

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

int OpenSerialLine(int port, const std::string &device, const LineSettings &settings, SerialLineHandle *line) {
    const std::string path = DevicePath(device);
    if (const int own = OwnPortOn(path))
        return FailOwnPort(port, device, own);
    std::wstring widePath;
    if (!WideFromUtf8(path, &widePath))
        return FailNoPort(port, device);

    SerialLineHandle opened(new SerialLine);
    opened->path = path;
    // Before the port is opened: a second opener on Wine would already change the line's settings.
    if (!TakeGuard(path, &opened->guard))
        return FailInUse(port, device, "another program");
    opened->handle = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!opened->open())
        return FailComOpen(port, device, GetLastError());
    // Wine opens a port whose device has gone (its pseudo-terminal closed) as a thing of no type.
    const DWORD type = GetFileType(opened->handle);
    if (type == FILE_TYPE_UNKNOWN)
        return FailNoPort(port, device);
    opened->before.DCBlength = sizeof opened->before;
    if (type != FILE_TYPE_CHAR || !GetCommState(opened->handle, &opened->before) ||
        !GetCommTimeouts(opened->handle, &opened->timeoutsBefore))
        return Fail(COM_ERR_NOT_SERIAL, PortLabel(port, device) + " is not a serial port.");
    opened->settingsSaved = true;
    if (settings.inputQueueSize > 0 && settings.outputQueueSize > 0) // a wish, which a driver may round or pass over
        SetupComm(opened->handle, static_cast<DWORD>(settings.inputQueueSize),
                  static_cast<DWORD>(settings.outputQueueSize));
    if (const std::string problem =
            ApplySettings(opened->handle, settings.baudRate, settings.parity, settings.dataBits, settings.stopBits);
        !problem.empty())
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + " does not accept the port settings: " + problem);
    *line = std::move(opened);
    return 0;
}

// Bytes the driver has received and we have not read yet; -1 when the port is gone (Wine: a
// pseudo-terminal closed at its other end fails here with ERROR_NOT_READY).
int LineBytesWaiting(SerialLine &line) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(line.handle, &errors, &status))
        return -1;
    return static_cast<int>(std::min<DWORD>(status.cbInQue, INT_MAX));
}

constexpr long kLongestWaitMs = static_cast<long>(LONGEST_COM_TIMEOUT_SECONDS * 1000);

// Up to count bytes, waiting at most milliseconds for them (0: only what has arrived); -1 when
// the port is gone.
long ReadLineWithin(SerialLine &line, char *buffer, long count, long milliseconds) {
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0}; // the API takes them as if it might change them
    COMMTIMEOUTS waiting{0, 0, static_cast<DWORD>(std::min(milliseconds, kLongestWaitMs)), 0, 0};
    if (milliseconds > 0 && !SetCommTimeouts(line.handle, &waiting))
        return -1;
    DWORD got = 0;
    const BOOL read = ReadFile(line.handle, buffer, static_cast<DWORD>(count), &got, nullptr);
    if (milliseconds > 0)
        SetCommTimeouts(line.handle, &immediate);
    return read ? static_cast<long>(got) : -1;
}

// A port that reported bytes waiting and then gives none (a zero-byte read), or fails the read
// (ERROR_BROKEN_PIPE and the like), has gone away.
long ReadLineArrived(SerialLine &line, char *buffer, long count) {
    const int waiting = LineBytesWaiting(line);
    if (waiting < 0)
        return -1;
    if (waiting == 0)
        return 0;
    const long got = ReadLineWithin(line, buffer, std::min<long>(count, waiting), 0);
    return got == 0 ? -1 : got;
}

void FlushLineInput(SerialLine &line) { PurgeComm(line.handle, PURGE_RXCLEAR); }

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
        const LONG result =
            RegEnumValueW(key, i, value, &valueLength, nullptr, &type, reinterpret_cast<BYTE *>(name), &nameBytes);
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

} // namespace engine
