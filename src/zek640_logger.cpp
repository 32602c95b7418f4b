// The window program: its entry, the callbacks of its panels, and its acquisition, which reads
// the port number and the log file's path from the main panel and shows what the sensor sends.
#include "zek640_logger.h"

#include "broker_options.h"
#include "func.h"
#include "platform/ui/engine.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

int panelHandle = 0;
int panelWait = 0;

const CallbackBinding zek640_callbacks[] = {
    {"panelCB", nullptr, panelCB},
    {"cbStart", cbStart, nullptr},
    {"cbStop", cbStop, nullptr},
    {"cbExit", cbExit, nullptr},
    {"cbTimer", cbTimer, nullptr},
    {"btn_Select_Output_File", btn_Select_Output_File, nullptr},
    {"cbComPort", cbComPort, nullptr},
    {"btn_Choose_Device", btn_Choose_Device, nullptr},
    {"btn_Open_Log", btn_Open_Log, nullptr},
    {"btn_Export_View", btn_Export_View, nullptr},
};
const int zek640_callback_count = sizeof zek640_callbacks / sizeof zek640_callbacks[0];

namespace {

// --- The broker ----------------------------------------------------------------------------------

// What the command line gave for the broker, read before the engine starts; a problem with it is
// shown once the window is up.
Broker_Options given_broker;
std::string given_broker_problem;
std::string shown_broker_status; // what the status line says now

// The keys the window remembers the broker under; the password itself is never among them.
const char KEY_URL[] = "mqtt/url";
const char KEY_USER[] = "mqtt/user";
const char KEY_PASSWORD_FILE[] = "mqtt/passwordFile";
const char KEY_CA[] = "mqtt/ca";
const char KEY_CLIENT_ID[] = "mqtt/clientId";
const char KEY_DISCOVERY[] = "mqtt/discovery";
const char KEY_DISCOVERY_PREFIX[] = "mqtt/discoveryPrefix";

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
    {BROKER_GAVE_DISCOVERY_PREFIX, KEY_DISCOVERY_PREFIX, &MqttSettings::discoveryPrefix},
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
        int port = 1;
        GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &port);
        std::string refused;
        if (Open_Publishing(ComPortDevice(port), &merged.broker, &refused) != 0) {
            Report_Broker_Problem(refused);
            return;
        }
    }
    Remember(given_broker);
}

// "MQTT: connected to mqtt://host:port", the broker lost and why, its return, and what had to be
// given up while it was away.
void Show_Broker_Status(void) {
    if (!Publishing())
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

// --- The device behind a port number -------------------------------------------------------------

// The device chosen for a port number is remembered for the next start; --comN still wins.
std::string Device_Key(int port) { return "ports/com" + std::to_string(port); }

std::set<int> ports_chosen_with_device_button; // their device came from Device…, now or at an earlier run

void Use_Remembered_Device(int port) {
    std::string device;
    if (!ComPortMappedByCommandLine(port) && GetSetting(Device_Key(port).c_str(), &device) && !device.empty() &&
        SetComPortDevice(port, device.c_str()) == 0)
        ports_chosen_with_device_button.insert(port);
}

int Shown_Port(void) {
    int port = 1;
    GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &port);
    return port;
}

std::string Device_Line(const std::string &device, const std::string &description) {
    return description.empty() ? device : device + " \u2014 " + description;
}

// Beside the number: the device it means, and what the system knows of it.
void Show_Device(void) {
    const int port = Shown_Port();
    Use_Remembered_Device(port);
    const std::string device = ComPortDevice(port);
    SetCtrlVal(panelHandle, STRING_DEVICE, Device_Line(device, DescribeSerialDevice(device.c_str())).c_str());
}

void Show_Device_Later(void *) { Show_Device(); }

// The device picked from the list, or the path typed in its place.
std::string Device_Of_Choice(const std::string &chosen, const std::vector<SerialDeviceInfo> &found) {
    for (const SerialDeviceInfo &port : found)
        if (chosen == Device_Line(port.device, port.description))
            return port.device;
    return chosen;
}

// The device is used for this run all the same; the next start would quietly go back to the old one.
void Report_Device_Not_Kept(int port, const std::string &device) {
    std::string why = SettingsWriteProblem();
    if (why.empty())
        why = "The settings could not be written.";
    const std::string text = "COM " + std::to_string(port) + " is " + device +
                             " for this run, but the choice could not be kept for the next start.\n\n" + why;
    MessagePopup("Settings Error", text.c_str(), POPUP_ICON_WARNING);
}

void Choose_Device(void) {
    const int port = Shown_Port();
    const std::string current = ComPortDevice(port);
    const std::string title = "Device of COM " + std::to_string(port);
    if (ComPortMappedByCommandLine(port)) {
        const std::string text = "COM " + std::to_string(port) + " is " + current +
                                 " for this run.\n\nIt was given as --com" + std::to_string(port) +
                                 " on the command line; start without it to choose here.";
        MessagePopup(title.c_str(), text.c_str(), POPUP_ICON_INFORMATION);
        return;
    }
    const std::vector<SerialDeviceInfo> found = ListSerialDevices();
    std::vector<std::string> items;
    int shown = -1;
    for (const SerialDeviceInfo &device : found) {
        if (device.device == current)
            shown = static_cast<int>(items.size());
        items.push_back(Device_Line(device.device, device.description));
    }
    if (shown < 0) { // a device that is not there now stays on offer
        items.insert(items.begin(), current);
        shown = 0;
    }
    std::string chosen;
    if (ListSelectPopup(title.c_str(), "Serial ports of this machine (or type a device's path):", items, shown,
                        &chosen) != 1 ||
        chosen.empty())
        return;
    const std::string device = Device_Of_Choice(chosen, found);
    if (SetComPortDevice(port, device.c_str()) == 0) {
        ports_chosen_with_device_button.insert(port);
        if (SetSetting(Device_Key(port).c_str(), device.c_str()) != 0)
            Report_Device_Not_Kept(port, device);
    }
    Show_Device();
}

// --- Saved logs ----------------------------------------------------------------------------------

// The arguments that are no option: the logs to open. --comN=DEVICE, Qt's options and the --mqtt
// options with their values are the engine's and the broker's.
std::vector<std::string> Logs_Given(void) {
    const std::vector<std::string> arguments = ProgramArguments();
    std::vector<std::string> logs;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument.rfind("--mqtt", 0) == 0 && argument.find('=') == std::string::npos && !Is_Broker_Flag(argument))
            ++i; // its value
        else if (argument.empty() || argument[0] != '-')
            logs.push_back(argument);
    }
    return logs;
}

void Open_Logs(const std::vector<std::string> &logs) {
    for (const std::string &log : logs)
        OpenLogWindow(log.c_str());
}

void Open_Dropped_Logs(void) {
    std::vector<std::string> dropped;
    if (GetDroppedFiles(panelHandle, &dropped) == 0)
        Open_Logs(dropped);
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
    SetActiveCtrl(panelHandle, BTN_START);
    PostDeferredCall(Show_Device_Later, nullptr); // asking the system about it may take a while
    Open_Broker();
    Show_Broker_Status();
    Open_Logs(Logs_Given());
    RunUserInterface();
}

// SIGTERM, SIGINT or SIGHUP: the program ends as Exit ends it, with the log closed and the port given back.
void cbTerminate(void) {
    Stop();
    QuitUserInterface(0);
}

const char USAGE[] =
    "Usage: zek640_logger [--comN=DEVICE]... [--mqtt URL ...] [Qt options] [LOG]...\n"
    "       zek640_logger --plot LOG --output FILE.png|FILE.svg|FILE.csv [--from TIME] [--to TIME]\n"
    "                     [--size WxH]\n"
    "Logs a ZEK640 temperature sensor on a serial port (1200 baud, 8N1) in a window: every half\n"
    "second it polls the sensor, shows the reading, plots it and appends it to the log file.\n"
    "Each LOG given (a log it wrote: the text log, CSV or JSON lines) opens in a window of its own.\n"
    "\n"
    "  --comN=DEVICE  the device of port COM N (1 to 1024), e.g. --com1=/dev/ttyUSB0; without\n"
    "                 it COM N is /dev/ttyS<N-1>; give it once for each port to map\n"
    "  --mqtt URL     also publish to an MQTT broker: mqtt://host[:port]/topic/prefix, or\n"
    "                 mqtts:// for TLS; remembered for the next start, --mqtt \"\" turns it off\n"
    "  --mqtt-user NAME, --mqtt-password-file FILE, --mqtt-ca FILE, --mqtt-client-id ID,\n"
    "  --mqtt-discovery, --mqtt-discovery-prefix PREFIX  as zek640-log takes them\n"
    "                 (see zek640-log --help)\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "--plot draws LOG without a window and without a display, for a report made by cron:\n"
    "  --output FILE  a PNG or SVG picture of the chart, or the records as CSV (time,celsius in\n"
    "                 UTC), chosen by the name's ending\n"
    "  --from TIME, --to TIME  only the records from and to these times, both included (--to\n"
    "                 its whole second), in local time: 2026-11-10T00:00:00 (or 2026-11-10 for\n"
    "                 its midnight); without them the whole log\n"
    "  --size WxH     the picture's size in pixels, 1200x600 without it (16 to 16384 each way)\n"
    "\n"
    "The --mqtt options take --name VALUE or --name=VALUE; an empty value (but --mqtt's) or one\n"
    "given twice is shown as an MQTT Error, and the window works on without publishing.\n"
    "Qt's own options (-platform NAME, -display DISPLAY, ...) are taken as well.\n"
    "Signals: SIGTERM, SIGINT and SIGHUP end the program as Exit does: the log is closed and\n"
    "the port given back.\n"
    "Exit codes: 0 the program ended, 1 no display to show the window on, 2 a mistyped --com option\n"
    "or one port mapped twice. With --plot: 0 written, 2 a usage error, 3 the log cannot be read or\n"
    "is refused (the line that says why names it), 4 the output cannot be written or is a log in use.\n";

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

// --- --plot: a saved log drawn without a window -------------------------------------------------

constexpr int PLOT_EXIT_USAGE = 2;
constexpr int PLOT_EXIT_LOG_UNREADABLE = 3;
constexpr int PLOT_EXIT_OUTPUT_UNWRITABLE = 4;
constexpr int DEFAULT_PLOT_WIDTH = 1200;
constexpr int DEFAULT_PLOT_HEIGHT = 600;
// A picture of any size would be allocated whole before it is drawn.
constexpr int SMALLEST_PLOT_SIDE = 16;
constexpr int LARGEST_PLOT_SIDE = 16384;

bool Wants_Plot(char *argv[]) {
    for (int i = 1; argv && argv[i]; ++i)
        if (std::strcmp(argv[i], "--plot") == 0 || std::strncmp(argv[i], "--plot=", 7) == 0)
            return true;
    return false;
}

// The text has the shape, 'd' for each digit.
bool Has_Shape(const std::string &text, const char *shape) {
    if (text.size() != std::strlen(shape))
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i])
            return false;
    return true;
}

int Number_At(const std::string &text, size_t at, size_t length) { return std::stoi(text.substr(at, length)); }

// "2026-11-10T00:00:00", or "2026-11-10" for its midnight, in local time, as seconds since 1970;
// false for any other shape or a time that does not exist (2026-02-30, 24:00:00).
bool Read_Local_Time(const std::string &text, double *seconds) {
    const bool whole_day = Has_Shape(text, "dddd-dd-dd");
    if (!whole_day && !Has_Shape(text, "dddd-dd-ddTdd:dd:dd"))
        return false;
    std::tm asked{};
    asked.tm_year = Number_At(text, 0, 4) - 1900;
    asked.tm_mon = Number_At(text, 5, 2) - 1;
    asked.tm_mday = Number_At(text, 8, 2);
    if (!whole_day) {
        asked.tm_hour = Number_At(text, 11, 2);
        asked.tm_min = Number_At(text, 14, 2);
        asked.tm_sec = Number_At(text, 17, 2);
    }
    if (asked.tm_hour > 23 || asked.tm_min > 59 || asked.tm_sec > 59)
        return false;
    asked.tm_isdst = -1; // whatever the clock said on that day
    std::tm made = asked;
    const std::time_t time = std::mktime(&made);
    if (time == static_cast<std::time_t>(-1) || made.tm_mday != asked.tm_mday || made.tm_mon != asked.tm_mon)
        return false;
    *seconds = static_cast<double>(time);
    return true;
}

bool Read_Size(const std::string &text, int *width, int *height) {
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || x > 5 || text.size() - x - 1 > 5 ||
        text.find_first_not_of("0123456789x") != std::string::npos || text.find('x', x + 1) != std::string::npos)
        return false;
    *width = std::stoi(text.substr(0, x));
    *height = std::stoi(text.substr(x + 1));
    return *width >= SMALLEST_PLOT_SIDE && *width <= LARGEST_PLOT_SIDE && *height >= SMALLEST_PLOT_SIDE &&
           *height <= LARGEST_PLOT_SIDE;
}

bool Ends_With(const std::string &text, const char *end) {
    const size_t length = std::strlen(end);
    if (text.size() < length)
        return false;
    std::string tail = text.substr(text.size() - length);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == end;
}

// One option of --plot with its value; "" or the problem.
std::string Take_Plot_Option(const std::string &option, const std::string &value, LogPlot *plot) {
    if (option == "--plot") {
        plot->log = value;
    } else if (option == "--output") {
        plot->output = value;
        if (Ends_With(value, ".png"))
            plot->format = PLOT_PNG;
        else if (Ends_With(value, ".svg"))
            plot->format = PLOT_SVG;
        else if (Ends_With(value, ".csv"))
            plot->format = PLOT_CSV;
        else
            return "--output " + value + ": the name must end in .png, .svg or .csv";
    } else if (option == "--from" || option == "--to") {
        if (!Read_Local_Time(value, option == "--from" ? &plot->from : &plot->to))
            return option + " " + value + ": not a local time like 2026-11-10T00:00:00";
        if (option == "--to") // the whole second: a text log's records of one second are spread over it
            plot->to = std::nextafter(plot->to + 1.0, plot->to);
    } else if (option == "--size") {
        if (!Read_Size(value, &plot->width, &plot->height))
            return "--size " + value + ": not WIDTHxHEIGHT in pixels, each 16 to 16384, like 1200x600";
    } else {
        return option + ": not an option of --plot (see zek640_logger --help)";
    }
    return "";
}

// --plot LOG --output FILE [--from TIME] [--to TIME] [--size WxH], as --name VALUE or --name=VALUE,
// each once; "" or the one-line problem.
std::string Read_Plot_Arguments(char *argv[], LogPlot *plot) {
    plot->from = plot->to = std::nan("");
    plot->width = DEFAULT_PLOT_WIDTH;
    plot->height = DEFAULT_PLOT_HEIGHT;
    std::set<std::string> given;
    for (int i = 1; argv[i]; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        const std::string option = argument.substr(0, equals);
        std::string value;
        if (argument.rfind("--", 0) != 0)
            return argument + ": not an option of --plot (see zek640_logger --help)";
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (argv[i + 1] && std::strncmp(argv[i + 1], "--", 2) != 0) // one that begins with -- is the next option
            value = argv[++i];
        if (value.empty())
            return option + " needs a value";
        if (!given.insert(option).second)
            return option + " is given twice";
        const std::string problem = Take_Plot_Option(option, value, plot);
        if (!problem.empty())
            return problem;
    }
    if (plot->output.empty())
        return "--plot needs --output FILE.png, FILE.svg or FILE.csv";
    if (!std::isnan(plot->from) && !std::isnan(plot->to) && plot->from > plot->to)
        return "--from is later than --to";
    return "";
}

int Plot_Command(char *argv[]) {
    LogPlot plot;
    const std::string usage_problem = Read_Plot_Arguments(argv, &plot);
    if (!usage_problem.empty()) {
        std::fprintf(stderr, "zek640_logger: %s\n", LineForTerminal(usage_problem).c_str());
        return PLOT_EXIT_USAGE;
    }
    // Dates of a text log are read as the window reads them: in the user's locale, numbers with a point.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::string said;
    const int plotted = PlotLog(&plot, &said);
    if (!said.empty()) // what went wrong, or what was skipped on the way
        std::fprintf(stderr, "zek640_logger: %s\n", LineForTerminal(said).c_str());
    if (plotted == PLOT_LOG_UNREADABLE)
        return PLOT_EXIT_LOG_UNREADABLE;
    return plotted == PLOT_DONE ? 0 : PLOT_EXIT_OUTPUT_UNWRITABLE;
}

} // namespace

int zek640_logger_main(int, char *argv[]) {
    if (Answered_Help_Or_Version(argv))
        return 0;
    if (Wants_Plot(argv))
        return Plot_Command(argv);
    given_broker_problem = Take_Broker_Arguments(argv, &given_broker);
    const int started = InitRTE(0, argv, 0);
    if (started == INIT_USAGE_ERROR)
        return 2; // a mistyped --com option (the engine said which)
    if (started != 1)
        return 1; // no window could be shown: say so to whoever started us (the engine said why)
    RegisterCallbacks(zek640_callbacks, zek640_callback_count);
    SetTerminationCallback(cbTerminate);
    Load_And_Run();
    CloseLogWindows();
    Close_Publishing("stopped");
    if (panelHandle > 0)
        DiscardPanel(panelHandle);
    if (panelWait > 0)
        DiscardPanel(panelWait);
    return 0;
}

int panelCB(int, int event, void *, int, int) {
    if (event == EVT_CLOSE)
        QuitUserInterface(0);
    else if (event == EVT_FILES_DROPPED)
        Open_Dropped_Logs();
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

int cbComPort(int, int, int event, void *, int, int) {
    if (event == EVT_VAL_CHANGED)
        Show_Device();
    return 0;
}

int btn_Choose_Device(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT)
        Choose_Device();
    return 0;
}

int btn_Open_Log(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT)
        OpenLogPopup(UserDesktopDirectory().c_str());
    return 0;
}

// The run's CSV comes from its own log: the one of the acquisition that runs, or of the last one.
int btn_Export_View(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT)
        ExportViewPopup(panelHandle, CHART_RUN, file_name.c_str());
    return 0;
}

namespace {

constexpr int RED = 0xFF0000;
constexpr int DARK_GREEN = 0x008000;
constexpr int TICKS_PER_SECOND = 2; // TIMER_1 ticks every half second
constexpr int STALE_AFTER_TICKS = 3; // a reading more than a second old is shown as stale

int ticks_since_data = 0;     // ticks since the sensor last sent a reading or an error
std::string run_end;          // how the acquisition that is being stopped ended; "" for Stop

// The controls that may be used only while no acquisition runs, and Stop the other way round.
// The keyboard follows the one button that makes sense next, so a second Space never hits Exit.
void Set_Running_Controls(int running) {
    SetCtrlAttribute(panelHandle, BTN_START, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, BTN_STOP, CTRL_ATTR_DIMMED, !running);
    SetCtrlAttribute(panelHandle, NUMERIC_COM_PORT, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, STRING_FILE_NAME, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, BTN_OUTPUT_FILE, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, BTN_DEVICE, CTRL_ATTR_DIMMED, running);
    SetActiveCtrl(panelHandle, running ? BTN_STOP : BTN_START);
}

// 1234567 as "1,234,567".
std::string Grouped(long long count) {
    std::string digits = std::to_string(count < 0 ? -count : count);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return count < 0 ? "-" + digits : digits;
}

std::string Base_Name(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sample numbers go on through the file, so the next one is the count of records it holds.
std::string Records_In(const std::string &path) {
    return Grouped(time_counter) + (time_counter == 1 ? " record in " : " records in ") + path;
}

std::string Port_Label(void) {
    return "COM " + std::to_string(ComPortNumber) + " (" + ComPortDevice(ComPortNumber) + ")";
}

// The box comes before the port is closed and the panel stopped, so it says what holds while it
// is up, and the error field behind it shows the loss.
void Close_After_Connection_Loss(void) {
    Note_Connection_Lost(nullptr); // the run ends here, whether or not the row could be written
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, RED);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, "No connection!");
    const std::string text = "No connection!\n\nNothing came from " + Port_Label() +
                             " for more than five seconds. No more readings are taken; the log is closed when "
                             "this box is closed, with " +
                             Records_In(file_name) + ".";
    MessagePopup("Connection Error", text.c_str());
    HidePanel(panelHandle);
    SetPanelAttribute(panelWait, PANEL_ATTR_CLOSE_CONTROL, 0);
    DisplayPanel(panelWait);
    SetWaitCursor(1);
    CloseCom(ComPortNumber);
    SetWaitCursor(0);
    HidePanel(panelWait);
    DisplayPanel(panelHandle);
    run_end = "no connection";
    Stop();
}

void Show_Fresh(void) {
    ticks_since_data = 0;
    SetCtrlAttribute(panelHandle, STRING_T_VALUE, CTRL_ATTR_DIMMED, 0);
    SetCtrlVal(panelHandle, STRING_STALE, "");
}

// A silent sensor leaves its last reading on show: after a second it is greyed, with its age.
void Show_Age_Of_Reading(void) {
    if (++ticks_since_data < STALE_AFTER_TICKS)
        return;
    std::string shown;
    GetCtrlVal(panelHandle, STRING_T_VALUE, &shown);
    if (shown == "--")
        return;
    SetCtrlAttribute(panelHandle, STRING_T_VALUE, CTRL_ATTR_DIMMED, 1);
    const std::string age = (Sensor_Input_Unreadable() ? "unreadable data for " : "no data for ") +
                            std::to_string(ticks_since_data / TICKS_PER_SECOND) + " s";
    SetCtrlVal(panelHandle, STRING_STALE, age.c_str());
}

void Show_Reading(const Record &reading) {
    Show_Fresh();
    char text[260];
    std::snprintf(text, sizeof text, "%3.1f", static_cast<double>(reading.celsius));
    SetCtrlVal(panelHandle, STRING_T_VALUE, text);
    // While too many frames are dropped, a good reading does not hide it.
    const std::string dropped = Dropped_Frames_Now();
    std::snprintf(text, sizeof text, "%s", dropped.empty() ? Temp_Sensor_Errors[0] : dropped.c_str());
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, dropped.empty() ? DARK_GREEN : RED);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, text);
    // Drawn at the time it was logged with: the whole run holds what the log holds.
    PlotStripChartRecord(panelHandle, CHART_T, reading.celsius, reading.sample, reading.time.c_str());
}

// The box keeps its one-line message and says below it what happened to which file.
void Report_Log_File_Error(const char *message) {
    const std::string text = std::string(message) + "\n\n" + Log_File_Error();
    MessagePopup("Error", text.c_str(), POPUP_ICON_ERROR);
    Stop();
}

void Report_Write_Error(void) {
    run_end = "file write error";
    Report_Log_File_Error("File write error!");
}

void Show_Sensor_Error(const Record &sensor_error) {
    Show_Fresh();
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, RED);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, sensor_error.text.c_str());
    SetCtrlVal(panelHandle, STRING_T_VALUE, "--");
    BreakStripChartLine(panelHandle, CHART_T); // as the error row breaks the line of the saved log
}

// Bytes that make no frame: said where sensor errors are, without a box; the acquisition goes on.
void Show_Unreadable_Input(void) {
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, RED);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, Unreadable_Input_Message);
}

// Frames dropped among good ones: said there too, and kept by each reading while it lasts.
void Show_Frames_Dropped(int dropped, int frames) {
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, RED);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, Dropped_Frames_Message(dropped, frames).c_str());
}

// An event row (a clock set back) is shown as a break in the whole run's line, as in the saved log.
void Show_Event(const Record &) { BreakStripChartLine(panelHandle, CHART_T); }

const Sensor_Display window_display = {Show_Reading, Show_Sensor_Error, Show_Unreadable_Input, Show_Frames_Dropped,
                                       Show_Event};

// "Stopped: no connection, 1,234 records in temp_log.txt", until the next Start.
void Show_Run_End(void) {
    const std::string how = run_end.empty() ? "Stopped, " : "Stopped: " + run_end + ", ";
    SetCtrlVal(panelHandle, STRING_RUN_STATUS, (how + Records_In(Base_Name(file_name)) + ".").c_str());
    run_end.clear();
}

// What is wrong with the port, and what to do about it here: press Start again, or choose another
// device with Device… where the port's device came from there, on the command line otherwise.
std::string ComPort_Error_Text(void) {
    const std::string text = GetRS232ErrorString(ComErr);
    const std::string port = std::to_string(ComPortNumber);
    switch (GetRS232ErrorAdvice(ComErr)) {
    case COM_ADVICE_TRY_AGAIN:
        return text + " Then press Start again.";
    case COM_ADVICE_OTHER_DEVICE:
        if (ports_chosen_with_device_button.count(ComPortNumber))
            return text + "\nTo use another device as COM" + port +
                   ", choose it with Device\u2026 and press Start again.";
        return text + "\nTo use another device as COM" + port + ", start the program with --com" + port + "=DEVICE.";
    default:
        return text;
    }
}

constexpr int LOG_CANCELLED = -1;

std::string Size_Text(long bytes) { return Grouped(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// A log that holds something is never emptied without asking: its records are kept unless the
// user says to replace them. A missing or empty file is simply created. A file that is no log of
// ours (its first line is not the log's header, or it ends in more than a row after its last line
// end) is never appended to: it is replaced or left alone, and left alone unless the user says
// otherwise. A row cut short at the log's end is shown before Append cuts it off.
int Ask_About_Existing_Log(const std::string &path) {
    const int kind = Log_File_Kind(path.c_str());
    if (kind == LOG_FILE_NONE)
        return LOG_REPLACE;
    const std::string size = Size_Text(Log_File_Size(path.c_str()));
    if (kind == LOG_FILE_FOREIGN) {
        const std::string why = Log_File_End_Is_Foreign(path.c_str())
                                    ? "it ends in more bytes after its last line end than a row of the log has."
                                    : "its first line is not the log's header.";
        const std::string question = path + " holds " + size + " and is not a log: " + why +
                                     "\n\nReplace empties it and starts a new log in it; Cancel leaves it as it is.";
        const int answer = GenericMessagePopup("Log File Exists", question.c_str(), "&Replace", "&Cancel", nullptr, 2);
        return answer == 1 ? LOG_REPLACE : LOG_CANCELLED;
    }
    const std::string last = Last_Record_Date(path.c_str());
    const std::string torn = Torn_Last_Row(path.c_str());
    const std::string cut = torn.empty() ? ""
                                         : "\n\nIts last row was cut short; Append first cuts off its " +
                                               Size_Text(static_cast<long>(torn.size())) + ": \"" +
                                               Log_Bytes_Shown(torn) + "\".";
    const std::string question = path + " already holds " + size +
                                 (last.empty() ? ", no records." : ", its last record from " + last + ".") + cut +
                                 "\n\nAppend adds the new records after it; Replace empties it first.";
    const int answer = GenericMessagePopup("Log File Exists", question.c_str(), "&Append", "&Replace", "&Cancel");
    if (answer == 1)
        return LOG_APPEND;
    return answer == 2 ? LOG_REPLACE : LOG_CANCELLED;
}

// A log that cannot be written is said at once, before any question about it and before the port
// is opened; nothing is touched.
bool Log_File_Can_Be_Written(const std::string &path) {
    const int problem = CheckLogFileWritable(path.c_str());
    if (problem == 0)
        return true;
    const std::string text = std::string("File open error!\n\n") + GetLogFileErrorString(problem);
    MessagePopup("Error", text.c_str(), POPUP_ICON_ERROR);
    return false;
}

} // namespace

void Start(void) {
    if (Timer_Enabled)
        return; // a second press while an acquisition runs
    std::string log_path;
    GetCtrlVal(panelHandle, STRING_FILE_NAME, &log_path);
    if (!Log_File_Can_Be_Written(log_path))
        return; // still Idle, nothing touched
    const int log_mode = Ask_About_Existing_Log(log_path);
    if (log_mode == LOG_CANCELLED)
        return; // still Idle, nothing touched
    SetCtrlVal(panelHandle, STRING_RUN_STATUS, "");
    Show_Fresh();

    GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &ComPortNumber);
    Use_Remembered_Device(ComPortNumber); // whether or not the line beside the number was shown yet
    ClearStripChart(panelHandle, CHART_T);
    Set_Running_Controls(1);
    file_name = log_path; // the field is dimmed from here on: what was asked about is what is opened

    const int started = Start_Acquisition("", log_mode, nullptr);
    if (started == LOG_OPEN_FAILED) {
        Report_Log_File_Error("File open error!");
    } else if (started == LOG_WRITE_FAILED) {
        Report_Write_Error();
    } else if (started < 0) {
        MessagePopup("ComPort Error", ComPort_Error_Text().c_str(), POPUP_ICON_ERROR);
        Stop();
    }
}

void Stop(void) {
    const bool was_logging = File_Open;
    Timer_Enabled = false;
    Set_Running_Controls(0);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, "");
    SetCtrlVal(panelHandle, STRING_T_VALUE, "--");
    Show_Fresh();
    DisplayPanel(panelHandle);
    Stop_Acquisition(nullptr);
    if (was_logging)
        Show_Run_End();
}

void Plot_T(void) {
    if (!Timer_Enabled)
        return;
    Show_Age_Of_Reading();
    // A failed port counts as silent here: the window's loss is eleven silent polls.
    const int sampled = Sample_Acquisition(&window_display);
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
