// What the engine's own files share with its core: the event loop that serves it (its own, or the
// window's), the one-at-a-time delivery of callbacks, the start-up, and the serial ports' device table.
#pragma once

#include "platform/core/engine_core.h"

#include <functional>
#include <string>

namespace engine {

// How the event loop is served: by the core's own loop (poll over its descriptors and timers)
// unless a front end with windows puts its toolkit's loop in its place before the engine starts.
struct EventLoop {
    void (*run)(void); // serves events until stop
    void (*stop)(void);
    void (*watchReadable)(int fd, void (*onReadable)(void));
    void (*startTimer)(int milliseconds, std::function<void()> onTimeout); // repeats until the end
    void (*post)(std::function<void()> call);                              // runs call after what waits
    void (*serveWhileWaiting)(void); // a callback that waits lets windows be drawn; null: nothing to serve
};
void SetEventLoop(const EventLoop &loop);
const EventLoop &OwnEventLoop(void);
void WatchReadable(int fd, void (*onReadable)(void));
// What a callback that waits (for the broker, at the end) lets run meanwhile.
void ServeWhileWaiting(void);

// Starts the engine on arguments whose --com options have been checked (ComOptionsWrong):
// --comN=DEVICE is taken from them, and the engine keeps them alive; then `makeApplication`
// (unless null) makes the toolkit's application object from them (and may call SetEventLoop); then
// the locale is set and the signals that end the program are caught.
bool StartEngine(char *argv[], void (*makeApplication)(int &argc, char **argv));
// Checks the --com options alone, before anything else starts: true, with one line on stderr,
// when one is mistyped.
bool ComOptionsWrong(char *argv[]);

// The signals that end the program or reopen its files, as the system's own part catches them;
// false, with one line on stderr, when they cannot be.
bool CatchEndingSignals(void);
void EndBySignal(void);
// Whether SIGHUP reopens the files (SetReopenCallback) instead of ending the program; the reopening
// is delivered as an event.
bool ReopensOnHangUp(void);
void ReopenBySignal(void);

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
