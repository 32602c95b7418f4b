// zek640-log with a port that is not there, or went away: said, and with --reconnect tried again.
#include "zek640_log_internal.h"

#include "platform/core/engine_core.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

namespace terminal {

// Whether the sensor's device is there to be opened; on a system without device paths (COM3), it
// is taken to be.
bool Adapter_There(void) {
    return PathExists(Sensor_Device().c_str()) || Sensor_Device().find('/') == std::string::npos;
}

// What the engine says is wrong with the port, and what to do about it with this program: start
// it again, or give the sensor's device on its command line; while it reconnects, it tries again.
std::string Port_Advice(int advice) {
    if (advice == COM_ADVICE_NONE)
        return "";
    if (reconnecting) {
        char every[64];
        std::snprintf(every, sizeof every, " The port is tried again every %g s.", options.reconnect);
        return every;
    }
    if (advice == COM_ADVICE_TRY_AGAIN)
        return " Then start zek640-log again.";
    if (!options.device.empty())
        return " Give the sensor's device with --device PATH.";
    const std::string port = std::to_string(options.port);
    return " Give the sensor's device with --device PATH, or map COM" + port + " to it with --com" + port + "=DEVICE.";
}

std::string Port_Error_Text(int error) {
    return std::string("ComPort Error: ") + GetRS232ErrorString(error) + Port_Advice(GetRS232ErrorAdvice(error));
}

// While the port stays away, each reason it cannot be opened is said once, and the one that lasts
// again at most this often: a service that tries every few seconds would flood the journal.
constexpr double ABSENCE_REPEAT_SECONDS = 600;

double lost_at = 0;           // when the connection was lost, on the monotonic clock
double absence_said_at = 0;   // when the port's absence was last said
std::set<int> absence_said;   // the reasons said since the loss
bool device_was_gone = false; // at the loss, or at the last try: there was no device

void Say_Absence(void) {
    const double now = Monotonic_Seconds();
    const bool new_reason = absence_said.insert(ComErr).second;
    if (!new_reason && now - absence_said_at < ABSENCE_REPEAT_SECONDS)
        return;
    absence_said_at = now;
    const std::string error = Port_Error_Text(ComErr);
    if (new_reason) {
        Say(error);
        return;
    }
    const long minutes = std::lround((now - lost_at) / 60);
    Say("still no connection after " + std::to_string(minutes) + " min; " + error);
}

// A device that had gone and is back holds only what its sensor sent since it came: the sensor's
// first frames, which are kept. A device that was there all along may hold old bytes: they go.
bool Reopen_Port(void) {
    const char *device = options.device.c_str();
    const int opened = device_was_gone ? Reopen_Sensor_Port(device) : Open_Sensor_Port(device);
    if (opened == 0)
        return true;
    device_was_gone = ComErr == COM_ERR_NO_DEVICE;
    Say_Absence();
    return false;
}

void Try_Start(void);

void Try_Reconnect(void) {
    if (waiting_for_adapter) {
        Try_Start();
        return;
    }
    if (!reconnecting || !Reopen_Port())
        return;
    reconnecting = false;
    Tell("the sensor's port is open again; logging goes on.");
    // With time fields, the new part of the run goes to the file they now name. While that is still
    // the file that is open, it goes on there: refused or replaced, it would lose this run's records.
    std::string name;
    if (File_Open && !Fill_Log_Name(options.log_pattern, &name)) {
        Warn(Log_Name_Too_Long() + "; logging goes on in " + PathForMessage(file_name) + ".");
    } else if (File_Open && name != file_name) {
        Close_Log_File();
        if (!Open_Log_Named(name, false)) {
            Stop_Logging(exit_code);
            return;
        }
    }
    if (Resume_Acquisition(&terminal_display) != LOG_OK)
        Stop_On_Write_Error();
}

void Lose_Connection(void) {
    device_was_gone = Sensor_Port_Gone();
    const std::string why = device_was_gone ? std::string(" ") + GetRS232ErrorString(COM_ERR_PORT_FAILED) : "";
    Say("Connection Error: No connection!" + why);
    if (Note_Connection_Lost(&terminal_display) != LOG_OK) {
        Stop_On_Write_Error();
        return;
    }
    lost_at = Monotonic_Seconds();
    absence_said.clear();
    CloseCom(ComPortNumber);
    if (options.reconnect <= 0) {
        Stop_Logging(LOG_EXIT_CONNECTION_LOST);
        return;
    }
    char every[64];
    std::snprintf(every, sizeof every, "trying to open the port again every %g s.", options.reconnect);
    Tell(every);
    Timer_Enabled = false;
    reconnecting = true;
}

} // namespace terminal
