// The window program: its panels' callbacks, its acquisition and its entry.
#pragma once

#include "zek640_panels.h"

// The window's state: its two panels.
extern int panelHandle; // main panel
extern int panelWait;   // "Closing of the comport..." panel

// The window's acquisition, on the logic of func: read from and shown on the main panel.
void Start(void);
void Stop(void);
void Plot_T(void);
void Select_File(void);

int panelCB(int panel, int event, void *callbackData, int eventData1, int eventData2);
int cbStart(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int cbStop(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int cbExit(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int cbTimer(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int btn_Select_Output_File(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int cbComPort(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int btn_Choose_Device(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int btn_Open_Log(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int btn_Export_View(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

// The callbacks by the names the panel description gives them.
extern const struct CallbackBinding zek640_callbacks[];
extern const int zek640_callback_count;

// The window program's entry: loads the panels and runs until Exit or the window is closed.
int zek640_logger_main(int argc, char *argv[]);
