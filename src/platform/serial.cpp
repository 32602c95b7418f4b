// Serial ports by number on QSerialPort. Before Qt opens a device we look at it ourselves,
// so that a failure can be worded in a way a person can act on, and so that a device that
// another program holds (lock file, exclusive mode, flock) is never shared: two readers
// would split one byte stream between them.
#include "platform/engine_internal.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>
#endif

namespace {

constexpr int kHighestPortNumber = 1024;

struct ComPort {
    QSerialPort serial;
    std::string device;
    int lockFd = -1; // our own descriptor of the device, holding its flock
    double timeoutSeconds = 5.0;
    bool failed = false;

    ~ComPort() {
        if (serial.isOpen())
            serial.close();
#ifndef _WIN32
        if (lockFd >= 0)
            ::close(lockFd);
#endif
    }
};

std::map<int, std::string> g_devices;
std::map<int, std::unique_ptr<ComPort>> g_ports;

int g_lastErrorCode = 0;
std::string g_lastErrorText;

int Fail(int code, const std::string &text) {
    g_lastErrorCode = code;
    g_lastErrorText = text;
    return code;
}

std::string PortLabel(int port, const std::string &device) {
    return "COM" + std::to_string(port) + " (" + device + ")";
}

ComPort *FindPort(int port) {
    auto it = g_ports.find(port);
    return it == g_ports.end() ? nullptr : it->second.get();
}

bool DeviceExists(const std::string &device) { return QFileInfo::exists(QString::fromStdString(device)); }

std::string KnownPortsText(const std::string &missing) {
    std::string list;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        list += (list.empty() ? "" : ", ") + info.systemLocation().toStdString();
    for (const auto &[port, device] : g_devices)
        if (device != missing && DeviceExists(device))
            list += (list.empty() ? "" : ", ") + device + " (COM" + std::to_string(port) + ")";
    if (list.empty())
        return "No serial ports were found on this machine. Is the adapter plugged in?";
    return "Serial ports on this machine: " + list + ".";
}

int FailNoDevice(int port, const std::string &device) {
    return Fail(COM_ERR_NO_DEVICE, PortLabel(port, device) + ": no such device.\n" + KnownPortsText(device) +
                                       "\nTo use another device as COM" + std::to_string(port) +
                                       ", start the program with --com" + std::to_string(port) + "=DEVICE.");
}

int FailInUse(int port, const std::string &device, const std::string &holder) {
    return Fail(COM_ERR_IN_USE, PortLabel(port, device) + " is in use by " + holder +
                                    ".\nClose that program, or choose another port, and press Start again.");
}

#ifndef _WIN32

std::string GroupName(gid_t gid) {
    if (const group *entry = getgrgid(gid))
        return entry->gr_name;
    return std::to_string(gid);
}

int FailPermission(int port, const std::string &device, gid_t group) {
    const std::string name = GroupName(group);
    return Fail(COM_ERR_PERMISSION, PortLabel(port, device) + ": permission denied.\nThe device belongs to the group \"" +
                                        name + "\". Add your user to it (sudo adduser $USER " + name +
                                        "), then log out and back in.");
}

// Lock files are named after the device: "LCK..ttyUSB0" (minicom and others) or, for devices
// in subfolders of /dev, "LCK..pts_3" (Qt).
std::vector<std::string> LockFileNames(const std::string &device) {
    char *real = realpath(device.c_str(), nullptr);
    const std::string path = real ? real : device;
    std::free(real);
    std::string underscored = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    std::replace(underscored.begin(), underscored.end(), '/', '_');
    return {"LCK.." + path.substr(path.rfind('/') + 1), "LCK.." + underscored};
}

bool ProcessAlive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// The live process, other than us, that holds the device by a lock file; 0 when there is none.
long LockFileOwner(const std::string &device) {
    for (const char *dir : {"/var/lock", "/run/lock"}) {
        for (const std::string &name : LockFileNames(device)) {
            std::ifstream lock(std::string(dir) + "/" + name);
            long pid = 0;
            if (lock >> pid && pid > 0 && pid != getpid() && ProcessAlive(pid))
                return pid;
        }
    }
    return 0;
}

bool HeldExclusively(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

// Opens our own descriptor of the device and takes its flock; returns it, or a negative error.
int ClaimDevice(int port, const std::string &device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0)
        return errno == EACCES ? Fail(COM_ERR_PERMISSION, PortLabel(port, device) + ": permission denied.")
                               : FailNoDevice(port, device);
    if (!S_ISCHR(info.st_mode))
        return Fail(COM_ERR_NOT_SERIAL, PortLabel(port, device) + " is not a serial port.");
    if (const long owner = LockFileOwner(device))
        return FailInUse(port, device, "another program (process " + std::to_string(owner) + ")");

    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return FailPermission(port, device, info.st_gid);
        if (error == EBUSY)
            return FailInUse(port, device, "another program");
        if (error == ENOENT || error == ENXIO || error == ENODEV || error == EIO)
            return FailNoDevice(port, device);
        return Fail(COM_ERR_OPEN_FAILED, PortLabel(port, device) + " could not be opened: " + std::strerror(error));
    }
    if (!isatty(fd)) {
        ::close(fd);
        return Fail(COM_ERR_NOT_SERIAL, PortLabel(port, device) + " is not a serial port.");
    }
    if (HeldExclusively(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return FailInUse(port, device, "another program");
    }
    return fd;
}

// Bytes the system has received that Qt has not fetched yet; negative when the line is gone.
int BytesInDriver(const ComPort &port) {
    const int fd = static_cast<int>(port.serial.handle());
    pollfd line{fd, POLLIN, 0};
    int ready = 0;
    do // a signal that lands meanwhile says nothing about the line
        ready = poll(&line, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return -1;
    int waiting = 0;
    int result = 0;
    do
        result = ioctl(fd, FIONREAD, &waiting);
    while (result < 0 && errno == EINTR);
    return result == 0 ? waiting : -1;
}

#else

int BytesInDriver(const ComPort &) { return 0; }

#endif

QSerialPort::Parity ParityFromCode(int parity) {
    switch (parity) {
    case 1:
        return QSerialPort::OddParity;
    case 2:
        return QSerialPort::EvenParity;
    case 3:
        return QSerialPort::MarkParity;
    case 4:
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

bool SettingsValid(long baudRate, int parity, int dataBits, int stopBits) {
    return baudRate > 0 && baudRate <= INT_MAX && parity >= 0 && parity <= 4 && dataBits >= 5 && dataBits <= 8 &&
           (stopBits == 1 || stopBits == 2);
}

bool ApplySettings(QSerialPort &serial, long baudRate, int parity, int dataBits, int stopBits) {
    return serial.setBaudRate(static_cast<qint32>(baudRate)) &&
           serial.setDataBits(static_cast<QSerialPort::DataBits>(dataBits)) &&
           serial.setParity(ParityFromCode(parity)) &&
           serial.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
           serial.setFlowControl(QSerialPort::NoFlowControl);
}

int FailQtOpen(int port, const ComPort &opened) {
    switch (opened.serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        return FailNoDevice(port, opened.device);
    case QSerialPort::NoError:
    case QSerialPort::PermissionError:
        // We could open the device ourselves a moment ago, so what stops Qt is a lock.
        return FailInUse(port, opened.device, "another program");
    default:
        return Fail(COM_ERR_OPEN_FAILED, PortLabel(port, opened.device) +
                                             " could not be opened: " + opened.serial.errorString().toStdString());
    }
}

const char *GenericErrorText(int code) {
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
    default:
        return "Unknown serial port error.";
    }
}

} // namespace

namespace engine {

void SetComDevice(int port, const std::string &device) { g_devices[port] = device; }

void CloseAllComPorts() { g_ports.clear(); }

} // namespace engine

std::string ComPortDevice(int port) {
    auto mapped = g_devices.find(port);
    if (mapped != g_devices.end())
        return mapped->second;
#ifdef _WIN32
    return "COM" + std::to_string(port);
#else
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int) {
    if (port < 1 || port > kHighestPortNumber)
        return Fail(COM_ERR_BAD_PORT_NUMBER, GenericErrorText(COM_ERR_BAD_PORT_NUMBER));
    g_ports.erase(port); // opening again reconfigures
    const std::string device = deviceName && *deviceName ? deviceName : ComPortDevice(port);
    if (!SettingsValid(baudRate, parity, dataBits, stopBits))
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + ": unsupported port settings.");

    auto opened = std::make_unique<ComPort>();
    opened->device = device;
#ifndef _WIN32
    const int claimed = ClaimDevice(port, device);
    if (claimed < 0)
        return claimed;
    opened->lockFd = claimed;
#endif
    opened->serial.setPortName(QString::fromStdString(device));
    if (!opened->serial.open(QIODevice::ReadWrite))
        return FailQtOpen(port, *opened);
    if (!ApplySettings(opened->serial, baudRate, parity, dataBits, stopBits))
        return Fail(COM_ERR_SETTINGS, PortLabel(port, device) + " does not accept the port settings: " +
                                          opened->serial.errorString().toStdString());
    if (inputQueueSize > 0)
        opened->serial.setReadBufferSize(inputQueueSize);
    ComPort *raw = opened.get();
    QObject::connect(&raw->serial, &QSerialPort::errorOccurred, &raw->serial, [raw](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError)
            raw->failed = true;
    });
    g_ports[port] = std::move(opened);
    return 0;
}

int CloseCom(int port) { return g_ports.erase(port) ? 0 : COM_ERR_NOT_OPEN; }

int FlushInQ(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    found->serial.clear(QSerialPort::Input);
    return 0;
}

int SetComTime(int port, double timeoutSeconds) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    found->timeoutSeconds = timeoutSeconds < 0 ? 0 : timeoutSeconds;
    return 0;
}

int GetInQLen(int port) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    const int inDriver = found->failed ? -1 : BytesInDriver(*found);
    if (inDriver < 0) {
        found->failed = true;
        return COM_ERR_PORT_FAILED;
    }
    return static_cast<int>(found->serial.bytesAvailable()) + inDriver;
}

int ComRd(int port, char *buffer, int count) {
    ComPort *found = FindPort(port);
    if (!found)
        return COM_ERR_NOT_OPEN;
    if (!buffer || count < 0)
        return COM_ERR_SETTINGS;
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = static_cast<qint64>(found->timeoutSeconds * 1000.0);
    qint64 got = 0;
    while (got < count) {
        const qint64 n = found->serial.read(buffer + got, count - got);
        if (n < 0)
            break;
        got += n;
        const qint64 remainingMs = limitMs - clock.elapsed();
        if (got == count || remainingMs <= 0)
            break;
        if (!found->serial.waitForReadyRead(static_cast<int>(remainingMs)))
            break;
    }
    if (got == 0 && found->failed)
        return COM_ERR_PORT_FAILED;
    return static_cast<int>(got);
}

const char *GetRS232ErrorString(int errorCode) {
    if (errorCode == g_lastErrorCode && !g_lastErrorText.empty())
        return g_lastErrorText.c_str();
    return GenericErrorText(errorCode);
}
