// zek640-log, the logger without a window: its exit codes and its entry.
#pragma once

enum {
    LOG_EXIT_STOPPED = 0,         // a signal, --count or --duration ended the run
    LOG_EXIT_USAGE = 2,           // the command line is wrong
    LOG_EXIT_CONNECTION_LOST = 3, // the sensor fell silent, and no --reconnect
    LOG_EXIT_PORT = 4,            // the port cannot be opened
    LOG_EXIT_LOG_FILE = 5,        // the log file cannot be created or written
    LOG_EXIT_ENGINE = 6,          // the engine or the broker's client library cannot start
};

int Zek640_Log_Main(int argc, char *argv[]);
