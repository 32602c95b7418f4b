// What the engine's window part shares: the table of loaded panels and the program's callbacks,
// on top of the core's delivery of events.
#pragma once

#include "platform/core_internal.h"
#include "platform/engine.h"

#include <QPointer>
#include <QWidget>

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

ControlCallback FindControlCallback(const std::string &name);
PanelCallback FindPanelCallback(const std::string &name);

} // namespace engine
