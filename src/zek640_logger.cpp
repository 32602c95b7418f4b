// The window program: its entry, the callbacks of its panels, and its acquisition, which reads
// the port number and the log file's path from the main panel and shows what the sensor sends.
#include "zek640_logger.h"

#include "broker_options.h"
#include "func.h"
#include "platform/engine.h"

#include <cstdio>
#include <string>

int panelHandle = 0;
int panelWait = 0;

const CallbackBinding zek640_callbacks[] = {
    {"panelCB", nullptr, panelCB},
    {"cbStart", cbStart, nullptr},
    {"cbStop", cbStop, nullptr},
    {"cbExit", cbExit, nullptr},
    {"cbTimer", cbTimer, nullptr},
    {"btn_Select_Output_File", btn_Select_Output_File, nullptr},
};
const int zek640_callback_count = sizeof zek640_callbacks / sizeof zek640_callbacks[0];

namespace {

// --- The broker ----------------------------------------------------------------------------------

// What the command line gave for the broker, read before the engine starts; a problem with it is
// shown once the window is up.
Broker_Options given_broker;
std::string given_broker_problem;
bool publishing = false;
std::string published_state;
std::string shown_broker_status; // what the status line says now

// The keys the window remembers the broker under; the password itself is never among them.
const char KEY_URL[] = "mqtt/url";
const char KEY_USER[] = "mqtt/user";
const char KEY_PASSWORD_FILE[] = "mqtt/passwordFile";
const char KEY_CA[] = "mqtt/ca";
const char KEY_CLIENT_ID[] = "mqtt/clientId";
const char KEY_DISCOVERY[] = "mqtt/discovery";

struct Remembered_Text {
    int given;
    const char *key;
    std::string MqttSettings::*field;
};
const Remembered_Text remembered_texts[] = {
    {BROKER_GAVE_URL, KEY_URL, &MqttSettings::url},
    {BROKER_GAVE_USER, KEY_USER, &MqttSettings::userName},
    {BROKER_GAVE_PASSWORD_FILE, KEY_PASSWORD_FILE, &MqttSettings::passwordFile},
    {BROKER_GAVE_CA, KEY_CA, &MqttSettings::caFile},
    {BROKER_GAVE_CLIENT_ID, KEY_CLIENT_ID, &MqttSettings::clientId},
};

// The remembered settings, with each one the command line gave in its place.
Broker_Options With_Remembered(const Broker_Options &given) {
    Broker_Options merged = given;
    for (const Remembered_Text &text : remembered_texts)
        if (!(given.given & text.given))
            GetSetting(text.key, &(merged.broker.*text.field));
    std::string discovery;
    if (!(given.given & BROKER_GAVE_DISCOVERY) && GetSetting(KEY_DISCOVERY, &discovery))
        merged.broker.homeAssistant = discovery == "true";
    merged.mqtt = !merged.broker.url.empty(); // --mqtt "" turns publishing off
    return merged;
}

// What the command line gave is what the next start without options uses; an empty URL is forgotten.
void Remember(const Broker_Options &given) {
    for (const Remembered_Text &text : remembered_texts) {
        if (!(given.given & text.given))
            continue;
        const std::string &value = given.broker.*text.field;
        if (text.given == BROKER_GAVE_URL && value.empty())
            RemoveSetting(text.key);
        else
            SetSetting(text.key, value.c_str());
    }
    if (given.given & BROKER_GAVE_DISCOVERY)
        SetSetting(KEY_DISCOVERY, "true");
}

void Report_Broker_Problem(const std::string &problem) { MessagePopup("MQTT Error", problem.c_str()); }

// Settings that are wrong are shown in a box and not remembered; the window then works on without
// publishing, and its log file is never affected.
void Open_Broker(void) {
    shown_broker_status.clear(); // a panel loaded anew shows nothing yet
    if (!given_broker_problem.empty()) {
        Report_Broker_Problem(given_broker_problem);
        return;
    }
    Broker_Options merged = With_Remembered(given_broker);
    const std::string problem = Broker_Options_Problem(merged);
    if (!problem.empty()) {
        Report_Broker_Problem(problem);
        return;
    }
    if (merged.mqtt) {
        if (merged.broker.clientId.empty()) {
            int port = 1;
            GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &port);
            merged.broker.clientId = Default_Client_Id(ComPortDevice(port));
        }
        std::string refused;
        if (MqttOpen(&merged.broker, &refused) != 0) {
            Report_Broker_Problem(refused);
            return;
        }
        publishing = true;
    }
    Remember(given_broker);
}

// Each state once: Stop after a lost connection keeps "connection lost" on the broker.
void Publish_State(const char *state) {
    if (!publishing || published_state == state)
        return;
    MqttPublishState(state);
    published_state = state;
}

void Close_Broker(void) {
    if (!publishing)
        return;
    MqttClose(published_state == "stopped" ? nullptr : "stopped");
    publishing = false;
}

// "MQTT: connected to mqtt://host:port", and what had to be given up while the broker was away.
void Show_Broker_Status(void) {
    if (!publishing)
        return;
    std::string status = "MQTT: " + MqttStatusText();
    const long long dropped = MqttDroppedCount();
    if (dropped > 0)
        status += ", " + std::to_string(dropped) + " readings dropped";
    if (status == shown_broker_status) // the line is repainted only when what it says changes
        return;
    shown_broker_status = status;
    SetCtrlVal(panelHandle, STRING_STATUS, status.c_str());
}

// --- The window ----------------------------------------------------------------------------------

// Loads both panels and runs the event loop; any failure skips the loop without a word.
void Load_And_Run(void) {
    panelHandle = LoadPanel(0, "zek640_logger.uir", PANEL);
    if (panelHandle < 0)
        return;
    panelWait = LoadPanel(0, "zek640_logger.uir", PANEL_WAIT);
    if (panelWait < 0)
        return;
    if (DisplayPanel(panelHandle) < 0)
        return;
    Open_Broker();
    Show_Broker_Status();
    RunUserInterface();
}

// SIGTERM, SIGINT or SIGHUP: the program ends as Exit ends it, with the log closed and the port given back.
void cbTerminate(void) {
    Stop();
    QuitUserInterface(0);
}

const char USAGE[] =
    "Usage: zek640_logger [--comN=DEVICE]... [--mqtt URL ...] [Qt options]\n"
    "Logs a ZEK640 temperature sensor on a serial port (1200 baud, 8N1) in a window: every half\n"
    "second it polls the sensor, shows the reading, plots it and appends it to the log file.\n"
    "\n"
    "  --comN=DEVICE  the device of port COM N (1 to 1024), e.g. --com1=/dev/ttyUSB0; without\n"
    "                 it COM N is /dev/ttyS<N-1>; give it once for each port to map\n"
    "  --mqtt URL     also publish to an MQTT broker: mqtt://host[:port]/topic/prefix, or\n"
    "                 mqtts:// for TLS; remembered for the next start, --mqtt \"\" turns it off\n"
    "  --mqtt-user NAME, --mqtt-password-file FILE, --mqtt-ca FILE, --mqtt-client-id ID,\n"
    "  --mqtt-discovery  as zek640-log takes them (see zek640-log --help)\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Qt's own options (-platform NAME, -display DISPLAY, ...) are taken as well.\n"
    "Signals: SIGTERM, SIGINT and SIGHUP end the program as Exit does: the log is closed and\n"
    "the port given back.\n"
    "Exit codes: 0 the program ended, 2 a mistyped --com option.\n";

// --help and --version are answered before the engine starts: they need no display.
bool Answered_Help_Or_Version(char *argv[]) {
    if (!argv || !argv[0])
        return false;
    for (int i = 1; argv[i]; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "--version") {
            std::fputs(option == "--help" ? USAGE : "zek640_logger " ZEK640_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}

} // namespace

int zek640_logger_main(int, char *argv[]) {
    if (Answered_Help_Or_Version(argv))
        return 0;
    given_broker_problem = Take_Broker_Arguments(argv, &given_broker);
    if (InitRTE(0, argv, 0) != 0) {
        RegisterCallbacks(zek640_callbacks, zek640_callback_count);
        SetTerminationCallback(cbTerminate);
        Load_And_Run();
    }
    Close_Broker();
    if (panelHandle > 0)
        DiscardPanel(panelHandle);
    if (panelWait > 0)
        DiscardPanel(panelWait);
    return 0;
}

int panelCB(int, int event, void *, int, int) {
    if (event == EVT_CLOSE)
        QuitUserInterface(0);
    return 0;
}

int cbStart(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT)
        Start();
    return 0;
}

int cbStop(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT)
        Stop();
    return 0;
}

int cbExit(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT) {
        Stop();
        QuitUserInterface(0);
    }
    return 0;
}

int cbTimer(int, int, int event, void *, int, int) {
    if (event == EVT_TIMER_TICK) {
        Show_Broker_Status();
        Plot_T();
    }
    return 0;
}

int btn_Select_Output_File(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT)
        Select_File();
    return 0;
}

namespace {

constexpr int RED = 0xFF0000;
constexpr int DARK_GREEN = 0x008000;

// The controls that may be used only while no acquisition runs, and Stop the other way round.
void Set_Running_Controls(int running) {
    SetCtrlAttribute(panelHandle, BTN_START, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, BTN_STOP, CTRL_ATTR_DIMMED, !running);
    SetCtrlAttribute(panelHandle, NUMERIC_COM_PORT, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, STRING_FILE_NAME, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, BTN_OUTPUT_FILE, CTRL_ATTR_DIMMED, running);
}

void Close_After_Connection_Loss(void) {
    Publish_State("connection lost");
    MessagePopup("Connection Error", "No connection!");
    HidePanel(panelHandle);
    SetPanelAttribute(panelWait, PANEL_ATTR_CLOSE_CONTROL, 0);
    DisplayPanel(panelWait);
    SetWaitCursor(1);
    CloseCom(ComPortNumber);
    SetWaitCursor(0);
    HidePanel(panelWait);
    DisplayPanel(panelHandle);
    Stop();
}

double Now(void) {
    double now = 0;
    GetCurrentDateTime(&now);
    return now;
}

// The reading goes to the broker with the sample number it is about to be logged under.
void Show_Reading(float T) {
    if (publishing)
        MqttPublishReading(Now(), time_counter, T);
    char text[260];
    std::snprintf(text, sizeof text, "%3.1f", static_cast<double>(T));
    SetCtrlVal(panelHandle, STRING_T_VALUE, text);
    std::snprintf(text, sizeof text, "%s", Temp_Sensor_Errors[0]);
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, DARK_GREEN);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, text);
    PlotStripChart(panelHandle, CHART_T, &T, 1, 0, 0, PLOT_FLOAT);
}

// The box keeps its one-line message and says below it what happened to which file.
void Report_Log_File_Error(const char *message) {
    const std::string text = std::string(message) + "\n\n" + Log_File_Error();
    MessagePopup("Error", text.c_str());
    Stop();
}

void Report_Write_Error(void) { Report_Log_File_Error("File write error!"); }

void Show_Sensor_Error(int index) {
    if (publishing)
        MqttPublishSensorError(Now(), index, Temp_Sensor_Errors[index]);
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, RED);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, Temp_Sensor_Errors[index]);
    SetCtrlVal(panelHandle, STRING_T_VALUE, "--");
}

const Sensor_Display window_display = {Show_Reading, Show_Sensor_Error};

} // namespace

void Start(void) {
    Timer_Enabled = true;
    time_counter = 0;
    Timeout_Counter = 0;
    GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &ComPortNumber);
    ClearStripChart(panelHandle, CHART_T);
    Set_Running_Controls(1);

    if (Open_Sensor_Port("") < 0) {
        MessagePopup("ComPort Error", GetRS232ErrorString(ComErr));
        Stop();
        return;
    }

    GetCtrlVal(panelHandle, STRING_FILE_NAME, &file_name);
    const int opened = Open_Log_File(LOG_REPLACE);
    if (opened == LOG_OPEN_FAILED)
        Report_Log_File_Error("File open error!");
    else if (opened == LOG_WRITE_FAILED) {
        Report_Write_Error();
    } else {
        Publish_State("acquiring");
    }
}

void Stop(void) {
    Timer_Enabled = false;
    Set_Running_Controls(0);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, "");
    SetCtrlVal(panelHandle, STRING_T_VALUE, "--");
    DisplayPanel(panelHandle);
    Close_Log_File();
    CloseCom(ComPortNumber);
    if (published_state == "acquiring")
        Publish_State("stopped");
}

void Plot_T(void) {
    if (!Timer_Enabled)
        return;
    const int sampled = Sample_Sensor(&window_display);
    if (sampled == SAMPLE_CONNECTION_LOST)
        Close_After_Connection_Loss();
    else if (sampled == SAMPLE_WRITE_FAILED)
        Report_Write_Error();
}

void Select_File(void) {
    std::string chosen;
    const std::string desktop = UserDesktopDirectory();
    if (FileSelectPopup(desktop.c_str(), "*.txt", "*.txt", "Select or Create Log File", FILE_BUTTON_DEFAULT, 0, 0, 1,
                        1, &chosen) > 0)
        SetCtrlVal(panelHandle, STRING_FILE_NAME, chosen.c_str());
}
