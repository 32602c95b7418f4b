// The words of every engine error, by its family: the serial ports' and the log files' own
// accessors (which say which port or file, where the error was the last one), and here the texts of
// the panels' and the broker's errors.
#include "platform/core/engine_core.h"

namespace {

bool InFamily(int code, int first, int last) { return code <= first && code >= last; }

const char *UiErrorText(int code) {
    switch (code) {
    case UI_ERR_NOT_INITIALISED:
        return "The engine has not been started.";
    case UI_ERR_NO_RESOURCE:
        return "The panel resource cannot be found.";
    case UI_ERR_BAD_RESOURCE:
        return "The panel resource cannot be read.";
    case UI_ERR_NO_SUCH_PANEL:
        return "The panel resource has no such panel.";
    case UI_ERR_UNKNOWN_CALLBACK:
        return "The panel names a callback that the program does not have.";
    case UI_ERR_BAD_PANEL:
        return "There is no such panel.";
    case UI_ERR_BAD_CONTROL:
        return "The panel has no such control.";
    case UI_ERR_BAD_ATTRIBUTE:
        return "The control has no such attribute.";
    case UI_ERR_WRONG_TYPE:
        return "The control holds a value of another type.";
    default:
        return "A value given to the engine is not one it takes.";
    }
}

const char *MqttErrorText(int code) {
    switch (code) {
    case MQTT_ERR_BAD_SETTINGS:
        return "The MQTT settings are wrong.";
    case MQTT_ERR_ALREADY_OPEN:
        return "MQTT publishing is already open.";
    case MQTT_ERR_NOT_OPEN:
        return "MQTT publishing is not open.";
    default:
        return "The MQTT client library cannot start.";
    }
}

} // namespace

const char *GetEngineErrorString(int errorCode) {
    if (InFamily(errorCode, COM_ERR_BAD_PORT_NUMBER, COM_ERR_MAPPED_BY_COMMAND_LINE))
        return GetRS232ErrorString(errorCode);
    if (InFamily(errorCode, FILE_ERR_OPEN_FAILED, FILE_ERR_GONE))
        return GetLogFileErrorString(errorCode);
    if (InFamily(errorCode, MQTT_ERR_BAD_SETTINGS, MQTT_ERR_START_FAILED))
        return MqttErrorText(errorCode);
    if (InFamily(errorCode, UI_ERR_NOT_INITIALISED, UI_ERR_BAD_ARGUMENT))
        return UiErrorText(errorCode);
    return errorCode < 0 ? "Unknown error." : "No error.";
}
