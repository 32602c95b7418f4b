// What the serial ports' shared part (serial.cpp: port numbers, their devices, the wording of
// errors, descriptions) shares with the part of each operating system (serial_posix.cpp or
// serial_win32.cpp: opening, locking, reading, and what the system knows of its devices).
#pragma once

#include "platform/core/core_internal.h"

#include <map>
#include <string>
#include <vector>

namespace engine {

constexpr const char *kSystemByIdFolder = "/dev/serial/by-id"; // udev's links, named after each USB adapter

// Remembers the error for GetRS232ErrorString, and its advice for GetRS232ErrorAdvice, and returns its code.
int FailSerial(int code, const std::string &text, int advice = COM_ADVICE_NONE);
int FailNoDevice(int port, const std::string &device);
// The serial ports this machine has, in a sentence, for a message about a port that is missing.
std::string KnownPortsText(const std::string &missing);
int FailInUse(int port, const std::string &device, const std::string &holder);
const char *GenericErrorText(int code);
std::string PortLabel(int port, const std::string &device);
bool PortNumberValid(int port);
bool SettingsValid(long baudRate, int parity, int dataBits, int stopBits);

// The system's own name for port N, when nothing maps it.
std::string DefaultComDevice(int port);
// The serial devices that exist now, in no particular order.
std::vector<std::string> SystemSerialDevices(const std::string &sysFolder);
// The path a device is reached by in the end, through any links; empty when there is no such device.
std::string RealPath(const std::string &path);
// The links in byIdFolder by the device they lead to; the first by name where several do.
std::map<std::string, std::string> LinksByDevice(const std::string &byIdFolder);

// What an adapter tells of itself.
struct AdapterStrings {
    std::string maker, product, serial;
};
// What the system knows of the adapter behind a device (its real path).
AdapterStrings StringsOfAdapter(const std::string &device, const std::string &sysFolder);

} // namespace engine
