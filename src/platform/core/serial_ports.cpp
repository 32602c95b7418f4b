// The open serial ports by number and their operations, the same on every system: a port holds
// the system's line (serial_posix.cpp, serial_win32.cpp) and its read timeout. A port whose line
// went away gives the line back at once and stays known, failing, until it is closed.
#include "platform/core/serial_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace {

struct ComPort {
    engine::SerialLineHandle line; // empty once the line went away
    double timeoutSeconds = 5.0;
};

std::map<int, ComPort> g_ports;

ComPort *FindPort(int port) {
    auto it = g_ports.find(port);
    return it == g_ports.end() ? nullptr : &it->second;
}

using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

namespace engine {

int OwnPortWhere(const std::function<bool(const SerialLine &)> &isIt) {
    for (const auto &[number, open] : g_ports)
        if (open.line && isIt(*open.line))
            return number;
    return 0;
}

int FailOwnPort(int port, const std::string &device, int own) {
    const std::string other = "COM" + std::to_string(own);
    return FailSerial(COM_ERR_IN_USE, PortLabel(port, device) + " is in use by this program as " + other + ".\nClose " +
                                          other + ", or choose another port.");
}

void CloseAllComPorts() { g_ports.clear(); }

} // namespace engine

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize) {
    if (!engine::PortNumberValid(port))
        return engine::FailSerial(COM_ERR_BAD_PORT_NUMBER, engine::GenericErrorText(COM_ERR_BAD_PORT_NUMBER));
    g_ports.erase(port); // opening again reconfigures
    const std::string device = deviceName && *deviceName ? deviceName : ComPortDevice(port);
    if (!engine::SettingsValid(baudRate, parity, dataBits, stopBits))
        return engine::FailSerial(COM_ERR_SETTINGS, engine::PortLabel(port, device) + ": unsupported port settings.");
    const engine::LineSettings settings{baudRate, parity, dataBits, stopBits, inputQueueSize, outputQueueSize};
    engine::SerialLineHandle line;
    if (const int failed = engine::OpenSerialLine(port, device, settings, &line); failed != 0)
        return failed;
    g_ports[port].line = std::move(line);
    return 0;
}

int CloseCom(int port) { return g_ports.erase(port) ? 0 : COM_ERR_NOT_OPEN; }

int FlushInQ(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!found->line)
        return COM_ERR_PORT_FAILED;
    engine::FlushLineInput(*found->line);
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
    const int inDriver = found->line ? engine::LineBytesWaiting(*found->line) : -1;
    if (inDriver < 0) {
        found->line.reset();
        return COM_ERR_PORT_FAILED;
    }
    return inDriver;
}

// What has arrived first; then, when that is not all, waits for the rest within the port's timeout.
// Bytes that came before the line went away are still handed over.
int ComRd(int port, char *buffer, int count) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!buffer || count < 0)
        return COM_ERR_SETTINGS;
    if (!found->line)
        return COM_ERR_PORT_FAILED; // given back when its line went away
    const Clock::time_point start = Clock::now();
    const long limitMs = std::lround(found->timeoutSeconds * 1000.0);
    long got = engine::ReadLineArrived(*found->line, buffer, count);
    bool gone = got < 0;
    got = std::max(got, 0L);
    while (!gone && got < count) {
        const long elapsedMs = MillisecondsSince(start);
        if (elapsedMs >= limitMs)
            break;
        const long more = engine::ReadLineWithin(*found->line, buffer + got, count - got, limitMs - elapsedMs);
        gone = more < 0;
        if (more <= 0)
            break;
        got += more;
    }
    if (gone)
        found->line.reset();
    if (got == 0 && gone)
        return COM_ERR_PORT_FAILED;
    return static_cast<int>(got);
}
