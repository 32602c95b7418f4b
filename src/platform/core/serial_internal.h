// What the serial ports' shared part (serial.cpp: port numbers, their devices, the wording of
// errors, descriptions; serial_ports.cpp: the open ports and their operations) shares with the part
// of each operating system (serial_posix.cpp or serial_win32.cpp: a line's opening, locking and
// reading, and what the system knows of its devices; serial_holder_posix.cpp: who holds a device).
#pragma once

#include "platform/core/core_internal.h"

#include <functional>
#include <map>
#include <memory>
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

// An open line as the system holds it: its handle, the settings it had before, its guard or lock file.
struct SerialLine;
// Gives the line back as it was found, with its guard or lock file.
struct SerialLineRelease {
    void operator()(SerialLine *line) const;
};
using SerialLineHandle = std::unique_ptr<SerialLine, SerialLineRelease>;

struct LineSettings {
    long baudRate;
    int parity, dataBits, stopBits;      // checked by SettingsValid
    int inputQueueSize, outputQueueSize; // a wish that a system may round or pass over
};

// Opens the device for port N with the settings: 0 with the line in *line, or the error's code, its
// wording remembered by FailSerial.
int OpenSerialLine(int port, const std::string &device, const LineSettings &settings, SerialLineHandle *line);
// Bytes the system has received and we have not read yet; negative when the line is gone.
int LineBytesWaiting(SerialLine &line);
// Up to count bytes of what has arrived, without waiting; -1 when the line is gone before any came.
long ReadLineArrived(SerialLine &line, char *buffer, long count);
// Up to count bytes, waiting at most milliseconds for them: 0 when none came, -1 when the line is gone.
// Windows waits only inside a read, so the wait hands back what came while it waited.
long ReadLineWithin(SerialLine &line, char *buffer, long count, long milliseconds);
void FlushLineInput(SerialLine &line);

// The number of our own open port whose line is the one asked for; 0 when there is none.
int OwnPortWhere(const std::function<bool(const SerialLine &)> &isIt);
int FailOwnPort(int port, const std::string &device, int own);

} // namespace engine
