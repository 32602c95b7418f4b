// What the engine's window part shares: the table of loaded panels and the program's callbacks,
// on top of the core's delivery of events.
#pragma once

#include "platform/core/core_internal.h"
#include "platform/ui/engine.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

namespace engine {

struct Panel {
    QPointer<QWidget> window;
    std::map<int, QPointer<QWidget>> controls; // by control identifier
    PanelCallback callback = nullptr;
    int closeControl = 0;
    std::vector<std::string> droppedFiles; // the last drop's, until GetDroppedFiles takes them
};

// The core's timers, descriptors and posted calls served by Qt's event loop, beside the windows.
void UseQtEventLoop();

// Loaded panels by handle; nullptr for an unknown handle.
Panel *FindPanel(int handle);
QWidget *FindControl(int panel, int control, int *error);

// Colours that stay legible: the colour asked for, darkened on a light background or lit up on a
// dark one until it reaches the contrast asked for (4.5:1, what small text needs).
double ContrastRatio(const QColor &a, const QColor &b);
QColor LegibleOn(const QColor &wanted, const QColor &background, double contrast = 4.5);
QColor Mix(const QColor &from, const QColor &to, double share); // share 0: from, 1: to

// What a screen reader is told of a field the program writes: what it shows, as its text.
void InstallAccessibility();
void AnnounceTextChange(QWidget *control, const QString &before, const QString &after);

ControlCallback FindControlCallback(const std::string &name);
PanelCallback FindPanelCallback(const std::string &name);

} // namespace engine
