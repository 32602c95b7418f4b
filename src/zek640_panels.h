// The panels of the panel description zek640_logger.uir and the identifiers of their controls.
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
    STRING_STATUS = 14,     // the broker's state; empty when there is none
    STRING_DEVICE = 15,     // the device the Com Port number means, and what the system knows of it
    BTN_DEVICE = 16,        // chooses that device
    STRING_STALE = 17,      // how long the sensor has been silent, while the reading on show grows old
    STRING_RUN_STATUS = 18, // how the last acquisition ended, until the next Start
    CHART_RUN = 19,         // the whole run, beside the ten minutes of CHART_T, which it follows
    BTN_OPEN_LOG = 20,      // opens a saved log in a window of its own
    BTN_EXPORT_VIEW = 21,   // exports the whole run's view: a picture, or its records from the run's log
};

// Controls of PANEL_WAIT.
enum { PANEL_WAIT_TEXTMSG = 2 };
