// The device behind the window's port number: shown beside it, chosen with Device…, remembered.
#include "zek640_logger_internal.h"

#include "platform/ui/engine.h"
#include "zek640_logger.h"

#include <string>
#include <vector>

namespace window {

// --- The device behind a port number -------------------------------------------------------------

// The device chosen for a port number is remembered for the next start; --comN still wins.
std::string Device_Key(int port) { return "ports/com" + std::to_string(port); }

std::set<int> ports_chosen_with_device_button; // their device came from Device…, now or at an earlier run

void Use_Remembered_Device(int port) {
    std::string device;
    if (!ComPortMappedByCommandLine(port) && GetSetting(Device_Key(port).c_str(), &device) && !device.empty() &&
        SetComPortDevice(port, device.c_str()) == 0)
        ports_chosen_with_device_button.insert(port);
}

int Shown_Port(void) {
    int port = 1;
    GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &port);
    return port;
}

std::string Device_Line(const std::string &device, const std::string &description) {
    return description.empty() ? device : device + " \u2014 " + description;
}

// Beside the number: the device it means, and what the system knows of it.
void Show_Device(void) {
    const int port = Shown_Port();
    Use_Remembered_Device(port);
    const std::string device = ComPortDevice(port);
    SetCtrlVal(panelHandle, STRING_DEVICE, Device_Line(device, DescribeSerialDevice(device.c_str())).c_str());
}

void Show_Device_Later(void *) { Show_Device(); }

// The device picked from the list, or the path typed in its place.
std::string Device_Of_Choice(const std::string &chosen, const std::vector<SerialDeviceInfo> &found) {
    for (const SerialDeviceInfo &port : found)
        if (chosen == Device_Line(port.device, port.description))
            return port.device;
    return chosen;
}

// The device is used for this run all the same; the next start would quietly go back to the old one.
void Report_Device_Not_Kept(int port, const std::string &device) {
    std::string why = SettingsWriteProblem();
    if (why.empty())
        why = "The settings could not be written.";
    const std::string text = "COM " + std::to_string(port) + " is " + device +
                             " for this run, but the choice could not be kept for the next start.\n\n" + why;
    MessagePopup("Settings Error", text.c_str(), POPUP_ICON_WARNING);
}

void Choose_Device(void) {
    const int port = Shown_Port();
    const std::string current = ComPortDevice(port);
    const std::string title = "Device of COM " + std::to_string(port);
    if (ComPortMappedByCommandLine(port)) {
        const std::string text = "COM " + std::to_string(port) + " is " + current +
                                 " for this run.\n\nIt was given as --com" + std::to_string(port) +
                                 " on the command line; start without it to choose here.";
        MessagePopup(title.c_str(), text.c_str(), POPUP_ICON_INFORMATION);
        return;
    }
    const std::vector<SerialDeviceInfo> found = ListSerialDevices();
    std::vector<std::string> items;
    int shown = -1;
    for (const SerialDeviceInfo &device : found) {
        if (device.device == current)
            shown = static_cast<int>(items.size());
        items.push_back(Device_Line(device.device, device.description));
    }
    if (shown < 0) { // a device that is not there now stays on offer
        items.insert(items.begin(), current);
        shown = 0;
    }
    std::string chosen;
    if (ListSelectPopup(title.c_str(), "Serial ports of this machine (or type a device's path):", items, shown,
                        &chosen) != 1 ||
        chosen.empty())
        return;
    const std::string device = Device_Of_Choice(chosen, found);
    if (SetComPortDevice(port, device.c_str()) == 0) {
        ports_chosen_with_device_button.insert(port);
        if (SetSetting(Device_Key(port).c_str(), device.c_str()) != 0)
            Report_Device_Not_Kept(port, device);
    }
    Show_Device();
}

} // namespace window
