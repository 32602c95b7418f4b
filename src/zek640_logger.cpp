// The window program: its entry, the callbacks of its panels, and its acquisition, which reads
// the port number and the log file's path from the main panel and shows what the sensor sends.
#include "zek640_logger.h"
#include "zek640_logger_internal.h"

#include "func.h"
#include "platform/ui/engine.h"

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
    {"cbComPort", cbComPort, nullptr},
    {"btn_Choose_Device", btn_Choose_Device, nullptr},
    {"btn_Open_Log", btn_Open_Log, nullptr},
    {"btn_Export_View", btn_Export_View, nullptr},
};
const int zek640_callback_count = sizeof zek640_callbacks / sizeof zek640_callbacks[0];

using namespace window;

namespace {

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
constexpr int TICKS_PER_SECOND = 2;  // TIMER_1 ticks every half second
constexpr int STALE_AFTER_TICKS = 3; // a reading more than a second old is shown as stale

int ticks_since_data = 0; // ticks since the sensor last sent a reading or an error
std::string run_end;      // how the acquisition that is being stopped ended; "" for Stop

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
    if (FileSelectPopup(desktop.c_str(), "*.txt", "*.txt", "Select or Create Log File", FILE_BUTTON_DEFAULT, 0, 0, 1, 1,
                        &chosen) > 0)
        SetCtrlVal(panelHandle, STRING_FILE_NAME, chosen.c_str());
}
