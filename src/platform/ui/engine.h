// The run-time engine for a program with windows: panels and controls, popups, the strip chart,
// on top of the core's event loop, serial ports, date-time services and log files.
#pragma once

#include "platform/core/engine_core.h"

#include <string>
#include <vector>

// Events handed to callbacks.
enum {
    EVT_COMMIT = 1,      // a button was pressed
    EVT_VAL_CHANGED = 2, // a numeric control's value was changed by the user
    EVT_CLOSE = 11,      // the window's close control was used
    EVT_TIMER_TICK = 15, // a timer control's interval has passed
};

// Control attributes.
enum {
    CTRL_ATTR_DIMMED = 500,      // 1: shown greyed and not operable
    CTRL_ATTR_TEXT_COLOUR = 680, // 0xRRGGBB
};

// Panel attributes.
enum {
    // Control whose callback gets the commit event when the window's close control is used;
    // 0: none, so the close control does nothing on a panel without a panel callback.
    PANEL_ATTR_CLOSE_CONTROL = 602,
};

// Element type of the points handed to PlotStripChart: the program plots floats.
enum { PLOT_FLOAT = 3 };

// Confirm-button caption of FileSelectPopup: "Select".
enum { FILE_BUTTON_DEFAULT = 0 };

// FileSelectPopup results.
enum { FILE_SELECT_CANCEL = 0, FILE_SELECT_EXISTING = 1, FILE_SELECT_NEW = 2 };

typedef int (*ControlCallback)(int panel, int control, int event, void *callbackData, int eventData1,
                               int eventData2);
typedef int (*PanelCallback)(int panel, int event, void *callbackData, int eventData1, int eventData2);

// One entry of the table that binds the callback names of the panel description to functions.
struct CallbackBinding {
    const char *name;
    ControlCallback control; // for controls
    PanelCallback panel;     // for panels
};

// Engine set-up. argv ends with a null pointer; Qt's own options and --comN=DEVICE are taken from it.
// Returns 1 on success, 0 on failure (for example no display to show windows on), or
// INIT_USAGE_ERROR for a mistyped --com option, found before any window opens (see InitCoreRTE).
int InitRTE(int instance, char *argv[], int reserved);
void RegisterCallbacks(const CallbackBinding *table, int count);

// Panels and controls. Panel handles are > 0; errors are negative. Every panel is a window of its
// own: parent is 0.
int LoadPanel(int parent, const char *resource, int panelNumber);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);
int GetCtrlVal(int panel, int control, int *value);
int GetCtrlVal(int panel, int control, std::string *text);
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, const char *text);
int SetCtrlAttribute(int panel, int control, int attribute, int value);
int GetCtrlAttribute(int panel, int control, int attribute, int *value);
int SetPanelAttribute(int panel, int attribute, int value);
int ClearStripChart(int panel, int control);
int PlotStripChart(int panel, int control, const void *points, int count, int start, int skip, int type);

// Keyboard focus moves to the control.
int SetActiveCtrl(int panel, int control);

// Modal popups. While one is open, no timer tick is delivered.
enum { POPUP_ICON_WARNING, POPUP_ICON_ERROR, POPUP_ICON_INFORMATION };
// The message's first paragraph is the box's message; what follows a blank line explains it below.
int MessagePopup(const char *title, const char *message, int icon = POPUP_ICON_WARNING);
// A question with two or three answers (button3 may be null); returns the number of the button
// pressed, 1 to 3. Enter answers with defaultButton (1 to 3); Escape or the close control answer
// with the last button, which should cancel. A '&' in a caption marks its key.
int GenericMessagePopup(const char *title, const char *message, const char *button1, const char *button2,
                        const char *button3, int defaultButton = 1);
// A choice from a list whose entry may also be typed; 1 with the choice in *chosen, 0 when cancelled.
int ListSelectPopup(const char *title, const char *prompt, const std::vector<std::string> &items, int current,
                    std::string *chosen);
// The chosen path lands in *path; returns FILE_SELECT_EXISTING, FILE_SELECT_NEW or FILE_SELECT_CANCEL.
int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, std::string *path);
// The directory a file dialog should open in when the program names the user's desktop.
std::string UserDesktopDirectory(void);
void SetWaitCursor(int on);

// Settings: what the window remembers between runs, under organisation "ZEK640" and application
// "ZEK640 Logger" in the system's own place for them ($XDG_CONFIG_HOME or ~/.config on Linux).
// 1 with *value when the key is set, 0 when it is not.
int GetSetting(const char *key, std::string *value);
// 0, or -1 when the settings cannot be written.
int SetSetting(const char *key, const char *value);
int RemoveSetting(const char *key);
// Why the settings cannot be written, in a sentence naming the file or folder; "" when nothing
// about them can be seen to stop it.
std::string SettingsWriteProblem(void);
