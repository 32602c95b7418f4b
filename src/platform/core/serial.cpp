// Serial ports by number, the part every system shares: which device a port number means, the
// wording of errors, and what a device is described by. Opening, reading and what the system knows
// of its devices are in the system's own file (serial_posix.cpp, serial_win32.cpp); the open ports in serial_ports.cpp.
#include "platform/core/serial_internal.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<int, std::string> g_commandLineDevices; // --comN=DEVICE: these hold for the whole run
std::map<int, std::string> g_chosenDevices;      // chosen while the program runs

int g_lastErrorCode = 0;
std::string g_lastErrorText;
int g_lastErrorAdvice = COM_ADVICE_NONE;

// Every port that means a device of its own, with that device; the command line wins.
std::map<int, std::string> MappedDevices() {
    std::map<int, std::string> mapped = g_chosenDevices;
    for (const auto &[port, device] : g_commandLineDevices)
        mapped[port] = device;
    return mapped;
}

bool DeviceExists(const std::string &device) { return !engine::RealPath(device).empty(); }

bool StartsWithIgnoringCase(const std::string &text, const std::string &start) {
    return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// "FTDI FT232R USB UART, serial number A10K3ZBC, /dev/serial/by-id/usb-FTDI_..."; the maker is
// left out where the product's name already begins with it.
std::string Describe(const engine::AdapterStrings &adapter, const std::string &byIdLink) {
    const std::string &maker = adapter.maker, &product = adapter.product;
    std::string name = product;
    if (!StartsWithIgnoringCase(product, maker))
        name = maker.empty() ? product : product.empty() ? maker : maker + " " + product;
    std::vector<std::string> parts;
    if (!name.empty())
        parts.push_back(name);
    if (!adapter.serial.empty())
        parts.push_back("serial number " + adapter.serial);
    if (!byIdLink.empty())
        parts.push_back(byIdLink);
    std::string description;
    for (const std::string &part : parts)
        description += (description.empty() ? "" : ", ") + part;
    return description;
}

std::string LinkTo(const std::map<std::string, std::string> &links, const std::string &device) {
    const auto found = links.find(engine::RealPath(device));
    return found == links.end() ? std::string() : found->second;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits that begins at `at`.
size_t DigitsEnd(const std::string &text, size_t at) {
    while (at < text.size() && IsDigit(text[at]))
        ++at;
    return at;
}

// Where the value of the digits from `at` to `end` begins: past leading zeros, keeping one digit.
size_t PastZeros(const std::string &text, size_t at, size_t end) {
    while (at + 1 < end && text[at] == '0')
        ++at;
    return at;
}

// Compares the numbers in a and b that begin at i and j: negative, 0 or positive; moves i and j past them.
int CompareNumbers(const std::string &a, size_t *i, const std::string &b, size_t *j) {
    const size_t endA = DigitsEnd(a, *i), endB = DigitsEnd(b, *j);
    const size_t fromA = PastZeros(a, *i, endA), fromB = PastZeros(b, *j, endB);
    *i = endA;
    *j = endB;
    if (endA - fromA != endB - fromB) // more digits, a larger number
        return endA - fromA < endB - fromB ? -1 : 1;
    return a.compare(fromA, endA - fromA, b, fromB, endB - fromB);
}

} // namespace

namespace engine {

std::string KnownPortsText(const std::string &missing) {
    std::string list;
    std::vector<std::string> devices = SystemSerialDevices("/sys");
    std::sort(devices.begin(), devices.end(), DevicePathBefore);
    for (const std::string &device : devices)
        list += (list.empty() ? "" : ", ") + device;
    for (const auto &[port, device] : MappedDevices())
        if (device != missing && DeviceExists(device))
            list += (list.empty() ? "" : ", ") + PathForMessage(device) + " (COM" + std::to_string(port) + ")";
    if (list.empty())
        return "No serial ports were found on this machine. Is the adapter plugged in?";
    return "Serial ports on this machine: " + list + ".";
}

int FailSerial(int code, const std::string &text, int advice) {
    g_lastErrorCode = code;
    g_lastErrorText = text;
    g_lastErrorAdvice = advice;
    return code;
}

std::string PortLabel(int port, const std::string &device) {
    return "COM" + std::to_string(port) + " (" + PathForMessage(device) + ")";
}

bool PortNumberValid(int port) { return port >= 1 && port <= HIGHEST_COM_PORT; }

int FailNoDevice(int port, const std::string &device) {
    return FailSerial(COM_ERR_NO_DEVICE, PortLabel(port, device) + ": no such device.\n" + KnownPortsText(device),
                      COM_ADVICE_OTHER_DEVICE);
}

int FailInUse(int port, const std::string &device, const std::string &holder) {
    return FailSerial(COM_ERR_IN_USE,
                      PortLabel(port, device) + " is in use by " + holder +
                          ".\nClose that program, or choose another port.",
                      COM_ADVICE_TRY_AGAIN);
}

bool SettingsValid(long baudRate, int parity, int dataBits, int stopBits) {
    return baudRate > 0 && baudRate <= INT_MAX && parity >= 0 && parity <= 4 && dataBits >= 5 && dataBits <= 8 &&
           (stopBits == 1 || stopBits == 2);
}

const char *GenericErrorText(int code) {
    static_assert(HIGHEST_COM_PORT == 1024, "the text names the highest port number");
    switch (code) {
    case COM_ERR_BAD_PORT_NUMBER:
        return "The port number must be between 1 and 1024.";
    case COM_ERR_NOT_OPEN:
        return "The serial port is not open.";
    case COM_ERR_NO_DEVICE:
        return "The serial port does not exist.";
    case COM_ERR_PERMISSION:
        return "Permission to use the serial port was denied.";
    case COM_ERR_IN_USE:
        return "The serial port is in use by another program.";
    case COM_ERR_NOT_SERIAL:
        return "The device is not a serial port.";
    case COM_ERR_SETTINGS:
        return "The serial port does not accept the requested settings.";
    case COM_ERR_OPEN_FAILED:
        return "The serial port could not be opened.";
    case COM_ERR_PORT_FAILED:
        return "The serial port stopped working: the device was removed or hung up.";
    case COM_ERR_MAPPED_BY_COMMAND_LINE:
        return "The port's device was given on the command line; it stays for as long as the program runs.";
    default:
        return "Unknown serial port error.";
    }
}

void SetComDevice(int port, const std::string &device) { g_commandLineDevices[port] = device; }

bool DevicePathBefore(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            if (const int order = CompareNumbers(a, &i, b, &j); order != 0)
                return order < 0;
        } else if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        } else {
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // "ttyS01" and "ttyS1": apart all the same
}

std::vector<SerialDeviceInfo> ListSerialDevices(const std::string &byIdFolder, const std::string &sysFolder) {
    const std::map<std::string, std::string> links = LinksByDevice(byIdFolder);
    std::vector<SerialDeviceInfo> devices;
    for (const std::string &device : SystemSerialDevices(sysFolder))
        devices.push_back({device, Describe(StringsOfAdapter(RealPath(device), sysFolder), LinkTo(links, device))});
    using Info = SerialDeviceInfo;
    std::sort(devices.begin(), devices.end(),
              [](const Info &a, const Info &b) { return DevicePathBefore(a.device, b.device); });
    const auto same = [](const Info &a, const Info &b) { return a.device == b.device; };
    devices.erase(std::unique(devices.begin(), devices.end(), same), devices.end());
    return devices;
}

// A device that is no adapter (a pseudo-terminal, say) is known only by a link to it.
std::string DescribeSerialDevice(const char *device, const std::string &byIdFolder, const std::string &sysFolder) {
    if (!device || !*device)
        return {};
    const std::string target = RealPath(device);
    if (target.empty())
        return {};
    return Describe(StringsOfAdapter(target, sysFolder), LinkTo(LinksByDevice(byIdFolder), target));
}

SerialAdapterInfo DescribeSerialAdapter(const char *device, const std::string &byIdFolder,
                                        const std::string &sysFolder) {
    const std::string target = RealPath(device ? device : "");
    if (target.empty())
        return {};
    const AdapterStrings adapter = StringsOfAdapter(target, sysFolder);
    const std::string link = LinkTo(LinksByDevice(byIdFolder), target);
    return {adapter.maker, adapter.product, adapter.serial, link.substr(link.find_last_of('/') + 1)};
}

} // namespace engine

std::string ComPortDevice(int port) {
    for (const std::map<int, std::string> *mapping : {&g_commandLineDevices, &g_chosenDevices})
        if (auto mapped = mapping->find(port); mapped != mapping->end())
            return mapped->second;
    return engine::DefaultComDevice(port);
}

bool ComPortMappedByCommandLine(int port) { return g_commandLineDevices.count(port) != 0; }

int SetComPortDevice(int port, const char *device) {
    if (!engine::PortNumberValid(port))
        return engine::FailSerial(COM_ERR_BAD_PORT_NUMBER, engine::GenericErrorText(COM_ERR_BAD_PORT_NUMBER));
    if (!device)
        return engine::FailSerial(COM_ERR_SETTINGS, "No device was given for COM" + std::to_string(port) + ".");
    if (ComPortMappedByCommandLine(port))
        return engine::FailSerial(COM_ERR_MAPPED_BY_COMMAND_LINE, engine::PortLabel(port, ComPortDevice(port)) +
                                                                      " was given on the command line (--com" +
                                                                      std::to_string(port) +
                                                                      "=); it stays for this run.");
    if (*device)
        g_chosenDevices[port] = device;
    else
        g_chosenDevices.erase(port);
    return 0;
}

std::vector<SerialDeviceInfo> ListSerialDevices(void) { return engine::ListSerialDevices(engine::kSystemByIdFolder); }

std::string DescribeSerialDevice(const char *device) {
    return engine::DescribeSerialDevice(device, engine::kSystemByIdFolder);
}

SerialAdapterInfo DescribeSerialAdapter(const char *device) {
    return engine::DescribeSerialAdapter(device, engine::kSystemByIdFolder);
}

const char *GetRS232ErrorString(int errorCode) {
    if (errorCode == g_lastErrorCode && !g_lastErrorText.empty())
        return g_lastErrorText.c_str();
    return engine::GenericErrorText(errorCode);
}

int GetRS232ErrorAdvice(int errorCode) {
    return errorCode == g_lastErrorCode && !g_lastErrorText.empty() ? g_lastErrorAdvice : COM_ADVICE_NONE;
}
