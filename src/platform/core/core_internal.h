// What the engine's own files share with its core: the one-at-a-time delivery of callbacks,
// the start of the application object, and the serial ports' device table.
#pragma once

#include "platform/core/engine_core.h"

#include <functional>
#include <string>

class QCoreApplication;

namespace engine {

// Starts the engine on an application object that `make` creates (a QCoreApplication, or a
// QApplication for windows) from the arguments, which the engine keeps alive: --comN=DEVICE is
// taken from them, the numeric locale is set, the signals that end the program are caught.
// A mistyped --com option ends the process with exit code 2.
bool StartEngine(char *argv[], QCoreApplication *(*make)(int &argc, char **argv));
// Checks the --com options alone, before anything else starts; a mistyped one ends the process.
void CheckComOptions(char *argv[]);

// Callbacks run one at a time: a panel or control event that arrives while a callback
// or a popup is busy waits until it is done; a timer tick then is dropped instead.
void DeliverEvent(std::function<void()> callback);
void DeliverTick(std::function<void()> callback);
bool IsBusy();
// A signal has asked the program to end: popups no longer wait for anybody.
bool IsEnding();
// What the window part does first when the program is asked to end: close its popups.
void SetEndingHook(void (*hook)(void));

// Held for the life of a modal popup, so that no tick reaches the program inside it.
class PopupScope {
  public:
    PopupScope();
    ~PopupScope();
    PopupScope(const PopupScope &) = delete;
    PopupScope &operator=(const PopupScope &) = delete;
};

// --comN=DEVICE options found at start-up.
void SetComDevice(int port, const std::string &device);
// ListSerialDevices and DescribeSerialDevice with the folder of links named after the adapters
// (the system's is /dev/serial/by-id) and the folder where Linux keeps what it knows of devices.
std::vector<SerialDeviceInfo> ListSerialDevices(const std::string &byIdFolder, const std::string &sysFolder = "/sys");
std::string DescribeSerialDevice(const char *device, const std::string &byIdFolder,
                                 const std::string &sysFolder = "/sys");
SerialAdapterInfo DescribeSerialAdapter(const char *device, const std::string &byIdFolder,
                                        const std::string &sysFolder = "/sys");
// The order of device paths in the list: numbers by their value, so that ttyS2 comes before ttyS10.
bool DevicePathBefore(const std::string &a, const std::string &b);
// How many bytes the UTF-8 sequence that starts with `lead` has; 0 for a byte no sequence starts
// with (a continuation byte, or a lead byte of an overlong or too large form).
std::size_t Utf8SequenceLength(unsigned char lead);
// Serial ports left open are closed when the engine shuts down.
void CloseAllComPorts();

} // namespace engine
