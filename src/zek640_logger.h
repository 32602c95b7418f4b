// Panels and controls of the panel description zek640_logger.uir, and the program's callbacks.
#pragma once

// Panels (numbers within the panel description).
enum { PANEL = 1, PANEL_WAIT = 2 };

// Controls of PANEL.
enum {
    BTN_START = 2,
    BTN_STOP = 3,
    BTN_EXIT = 4,
    TIMER_1 = 5,
    STRING_FILE_NAME = 6,
    NUMERIC_COM_PORT = 7,
    STRING_T_VALUE = 8,
    STRING_ERR_MSG = 9,
    DECORATION = 10,
    TEXTMSG = 11,
    CHART_T = 12,
    BTN_OUTPUT_FILE = 13,
};

// Controls of PANEL_WAIT.
enum { PANEL_WAIT_TEXTMSG = 2 };

int panelCB(int panel, int event, void *callbackData, int eventData1, int eventData2);
int cbStart(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int cbStop(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int cbExit(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int cbTimer(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int btn_Select_Output_File(int panel, int control, int event, void *callbackData, int eventData1,
                           int eventData2);

// The callbacks by the names the panel description gives them.
extern const struct CallbackBinding zek640_callbacks[];
extern const int zek640_callback_count;
