// The run-time engine for a program with windows: panels and controls, popups, the strip chart,
// on top of the core's event loop, serial ports, date-time services and log files.
#pragma once

#include "platform/core/engine_core.h"

#include <cstdint>
#include <string>
#include <vector>

// Events handed to callbacks.
enum {
    EVT_COMMIT = 1,         // a button was pressed
    EVT_VAL_CHANGED = 2,    // a numeric control's value was changed by the user
    EVT_CLOSE = 11,         // the window's close control was used
    EVT_FILES_DROPPED = 12, // files were dropped on a panel; GetDroppedFiles names them
    EVT_TIMER_TICK = 15,    // a timer control's interval has passed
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

typedef int (*ControlCallback)(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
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
// Points at the current time, on the strip alone.
int PlotStripChart(int panel, int control, const void *points, int count, int start, int skip, int type);
// A reading as the acquisition logged it, with its sample number and its time (UTC, as
// FormatUtcDateTime writes it): the strip draws it at that time, and the view of the whole run that
// follows the strip keeps it as that record. UI_ERR_BAD_ARGUMENT for a time that is no such text.
int PlotStripChartRecord(int panel, int control, float T, int64_t sample, const char *time);
// A sensor error or an event row of the log: the whole run's line breaks before the next reading.
int BreakStripChartLine(int panel, int control);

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
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, std::string *path);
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

// What the command line holds beside Qt's own options (taken by InitRTE), without the program's name.
std::vector<std::string> ProgramArguments(void);

// Files dropped on a panel with a panel callback reach it as EVT_FILES_DROPPED; this hands over
// their paths (and forgets them). 0, or a negative error.
int GetDroppedFiles(int panel, std::vector<std::string> *paths);

// Saved logs (the classic text log, CSV or JSON lines), each in a window of its own beside the
// panels: the whole run on a chart, read on a worker thread with its progress and a Cancel, what
// the reading found, a Follow toggle for a log still being written, and Export... of the view as
// PNG, SVG or CSV. Nothing of it is modal: ticks go on, and so does an acquisition.
// Returns at once, 0 (the window says what the reading finds) or a negative error.
int OpenLogWindow(const char *path);
// A file dialog for a log to open in its window; returns at once, the dialog stays up until chosen.
int OpenLogPopup(const char *defaultDirectory);
// Export of a whole-run view control (RunView): a file dialog, not modal, then the view as a PNG
// or SVG picture, or the raw records of its range as CSV read again from logPath, the run's own log,
// on a worker thread. What came of it is said in a box that is not modal either. 0, or a negative error.
int ExportViewPopup(int panel, int control, const char *logPath);
// Closes every log window, its reading cancelled and waited for: before the program ends.
void CloseLogWindows(void);

// A saved log drawn or exported without a display (zek640_logger --plot): the records inside
// [from, to] (both ends included; NaN for the first or the last record of the log) as a picture of
// width x height pixels or as their raw CSV rows.
enum { PLOT_PNG, PLOT_SVG, PLOT_CSV };
struct LogPlot {
    std::string log;
    std::string output;
    int format = PLOT_PNG;
    double from = 0;
    double to = 0;
    int width = 0;
    int height = 0;
};
enum {
    PLOT_DONE = 0,
    PLOT_LOG_UNREADABLE = -1,    // the log cannot be read, is no log, or its dates read in no locale
    PLOT_OUTPUT_UNWRITABLE = -2, // the output cannot be written
};
// Needs no InitRTE: makes an application of its own on the offscreen platform for a picture.
// *problem gets one line on a failure, and on success what was skipped in the log ("" if nothing).
int PlotLog(const LogPlot *plot, std::string *problem);
