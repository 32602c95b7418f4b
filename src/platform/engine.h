// The run-time engine: panels and controls, the event loop, popups, the strip chart,
// serial ports and date-time services, as small C-style operations.
// The program's own code sees only this header; Qt and the operating system stay behind it.
#pragma once

#include <cstdio>
#include <string>

// Events handed to callbacks.
enum {
    EVT_COMMIT = 1,      // a button was pressed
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

// Element types of the points handed to PlotStripChart.
enum {
    PLOT_INT = 1,
    PLOT_FLOAT = 3,
    PLOT_DOUBLE = 4,
};

// Confirm-button caption of FileSelectPopup.
enum { FILE_BUTTON_DEFAULT = 0, FILE_BUTTON_OK = 1, FILE_BUTTON_SAVE = 2 };

// FileSelectPopup results.
enum { FILE_SELECT_CANCEL = 0, FILE_SELECT_EXISTING = 1, FILE_SELECT_NEW = 2 };

// Panel and control errors (negative results).
enum {
    UI_ERR_NOT_INITIALISED = -1,
    UI_ERR_NO_RESOURCE = -2,
    UI_ERR_BAD_RESOURCE = -3,
    UI_ERR_NO_SUCH_PANEL = -4,
    UI_ERR_UNKNOWN_CALLBACK = -5,
    UI_ERR_BAD_PANEL = -6,
    UI_ERR_BAD_CONTROL = -7,
    UI_ERR_BAD_ATTRIBUTE = -8,
    UI_ERR_WRONG_TYPE = -9,
    UI_ERR_BAD_ARGUMENT = -10,
};

// Serial port errors (negative results); GetRS232ErrorString words them.
enum {
    COM_ERR_BAD_PORT_NUMBER = -1,
    COM_ERR_NOT_OPEN = -2,
    COM_ERR_NO_DEVICE = -3,
    COM_ERR_PERMISSION = -4,
    COM_ERR_IN_USE = -5,
    COM_ERR_NOT_SERIAL = -6,
    COM_ERR_SETTINGS = -7,
    COM_ERR_OPEN_FAILED = -8,
    COM_ERR_PORT_FAILED = -9, // the device went away or hung up while open
};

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
// Returns 1 on success, 0 on failure (for example no display to show windows on). A mistyped --com
// option ends the process before any window opens: one line on stderr, exit code 2.
int InitRTE(int instance, char *argv[], int reserved);
void RegisterCallbacks(const CallbackBinding *table, int count);

// Ending by a signal (SIGTERM, SIGINT, SIGHUP, caught from InitRTE on). The callback is delivered
// like any other event, once, after open popups are closed; while the program ends, popups return
// at once without showing. Without a callback the event loop just ends (QuitUserInterface(0)).
void SetTerminationCallback(void (*callback)(void));

// Panels and controls. Panel handles are > 0; errors are negative.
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

// Event loop: callbacks run one at a time until QuitUserInterface.
int RunUserInterface(void);
int QuitUserInterface(int code);

// Modal popups. While one is open, no timer tick is delivered.
int MessagePopup(const char *title, const char *message);
// The chosen path lands in *path; returns FILE_SELECT_EXISTING, FILE_SELECT_NEW or FILE_SELECT_CANCEL.
int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, std::string *path);
// The directory a file dialog should open in when the program names the user's desktop.
std::string UserDesktopDirectory(void);
void SetWaitCursor(int on);

// Serial ports, by number. --comN=DEVICE names the device of port N; otherwise the system default.
int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
int FlushInQ(int port);
int SetComTime(int port, double timeoutSeconds);
int GetInQLen(int port); // bytes received and not yet read; negative when closed or failed
int ComRd(int port, char *buffer, int count);
const char *GetRS232ErrorString(int errorCode);
std::string ComPortDevice(int port);

// Date and time: seconds since 1970-01-01 UTC, formatted in local time with strftime conversions.
int GetCurrentDateTime(double *dateTime);
int FormatDateTimeString(double dateTime, const char *format, char *buffer, int bufferSize);

// Log files (negative results); GetLogFileErrorString words them with the file's name.
enum {
    FILE_ERR_OPEN_FAILED = -1,  // no such folder, no permission
    FILE_ERR_NOT_REGULAR = -2,  // a folder, a pipe, a device
    FILE_ERR_LOCKED = -3,       // another acquisition writes it
    FILE_ERR_WRITE_FAILED = -4, // the disk is full or the medium went away
    FILE_ERR_GONE = -5,         // deleted or moved away while open
};

// Opens a regular file for a log, emptied or (append) to be continued at its end, held for this
// writer alone until fclose; nullptr and *error when it cannot. Nothing blocks, and a file that
// another writer holds is left untouched.
FILE *OpenLogFile(const char *path, int append, int *error);
// Writes all of the bytes or, when they do not fit, none of them: the file is cut back.
int WriteWhole(FILE *file, const char *bytes, size_t length);
const char *GetLogFileErrorString(int errorCode);
