// The window program's parts beside its callbacks and acquisition (zek640_logger.cpp): the broker's
// settings (zek640_logger_broker.cpp), the device behind a port number (zek640_logger_devices.cpp), the
// command line of saved logs and --help (zek640_logger_arguments.cpp), and --plot (zek640_logger_plot.cpp).
#pragma once

#include "broker_options.h"

#include <set>
#include <string>
#include <vector>

namespace window {

// What the command line gave for the broker, read before the engine starts.
extern Broker_Options given_broker;
extern std::string given_broker_problem;
// Publishing as the command line and the remembered settings say; what is wrong is shown in a box.
void Open_Broker(void);
void Show_Broker_Status(void);

extern std::set<int> ports_chosen_with_device_button;
void Use_Remembered_Device(int port);
void Show_Device(void);
void Show_Device_Later(void *);
void Choose_Device(void);

std::vector<std::string> Logs_Given(void);
void Open_Logs(const std::vector<std::string> &logs);
void Open_Dropped_Logs(void);
bool Answered_Help_Or_Version(char *argv[]);

bool Wants_Plot(char *argv[]);
// A saved log drawn without a window; the exit code.
int Plot_Command(char *argv[]);

} // namespace window
