// What the engine's own files share: the event dispatcher and the table of loaded panels.
#pragma once

#include "platform/engine.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

namespace engine {

struct Panel {
    QPointer<QWidget> window;
    std::map<int, QPointer<QWidget>> controls; // by control identifier
    PanelCallback callback = nullptr;
    int closeControl = 0;
};

// Loaded panels by handle; nullptr for an unknown handle.
Panel *FindPanel(int handle);
QWidget *FindControl(int panel, int control, int *error);

// Callbacks run one at a time: a panel or control event that arrives while a callback
// or a popup is busy waits until it is done; a timer tick then is dropped instead.
void DeliverEvent(std::function<void()> callback);
void DeliverTick(std::function<void()> callback);
bool IsBusy();
// A signal has asked the program to end: popups no longer wait for anybody.
bool IsEnding();

// Held for the life of a modal popup, so that no tick reaches the program inside it.
class PopupScope {
  public:
    PopupScope();
    ~PopupScope();
    PopupScope(const PopupScope &) = delete;
    PopupScope &operator=(const PopupScope &) = delete;
};

ControlCallback FindControlCallback(const std::string &name);
PanelCallback FindPanelCallback(const std::string &name);

// --comN=DEVICE options found by InitRTE.
void SetComDevice(int port, const std::string &device);
// Serial ports left open are closed when the engine shuts down.
void CloseAllComPorts();

} // namespace engine
