#include "func.h"

#include "platform/engine.h"
#include "zek640_logger.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

int panelHandle = 0;
int panelWait = 0;
bool Timer_Enabled = false;
int ComPortNumber = 0;
int ComErr = 0;
int Timeout_Counter = 0;
bool File_Open = false;
std::string file_name;
FILE *file_out = nullptr;
int time_counter = 0;
char date_time_buff[50] = "";

const char *const Temp_Sensor_Errors[6] = {
    "No Error",
    "There was a short-circuit in the sensor detected",
    "No sensor is connected",
    "The data from the temperature sensor is corrupt",
    "The thermosensor was unexpectedly reseted",
    "undefined error!",
};

namespace {

constexpr int FRAME_LENGTH = 7;
constexpr int SILENCE_LIMIT = 10;
constexpr int RED = 0xFF0000;
constexpr int DARK_GREEN = 0x008000;

// 0xB0 is the degree sign in Latin-1, as the log file has always been written.
const char LOG_HEADER[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                          "C;\r\n\r\n";

int Error_Index(char code) { return code >= '1' && code <= '4' ? code - '0' : 5; }

void Show_Sensor_Error(char code) {
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, RED);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, Temp_Sensor_Errors[Error_Index(code)]);
    SetCtrlVal(panelHandle, STRING_T_VALUE, "--");
}

// A number the sensor cannot have meant ('9e99', ' inf', 'nan') is no reading.
bool Fits_Float(double value) { return std::isfinite(value) && std::fabs(value) <= FLT_MAX; }

int Decode_Frame(char *frame, float *T) {
    if (frame[0] == 'E' && frame[1] == 'r' && frame[2] == 'r') {
        Show_Sensor_Error(frame[4]);
        return 0;
    }
    if (frame[5] != '\n' && frame[5] != '\r')
        return 0;
    frame[5] = '\0';
    const double value = std::atof(frame);
    if (!Fits_Float(value))
        return 0;
    *T = static_cast<float>(value);
    return 1;
}

bool Write_All(const char *bytes) {
    const size_t length = std::strlen(bytes);
    return std::fwrite(bytes, 1, length, file_out) == length && std::fflush(file_out) == 0;
}

} // namespace

int Get_T(float *T) {
    const int waiting = GetInQLen(ComPortNumber);
    // A port that has failed (adapter pulled out, line hung up) is as silent as an empty one.
    if (waiting <= 0) {
        ++Timeout_Counter;
        return 0;
    }
    Timeout_Counter = 0;
    if (waiting == FRAME_LENGTH) {
        char frame[FRAME_LENGTH + 1] = {};
        if (ComRd(ComPortNumber, frame, FRAME_LENGTH) != FRAME_LENGTH)
            return 0;
        return Decode_Frame(frame, T);
    }
    // More than one frame: start again from an empty queue.
    if (waiting > FRAME_LENGTH)
        FlushInQ(ComPortNumber);
    // Fewer: the rest of the frame is still on its way.
    return 0;
}

void Get_Current_DataTime(void) {
    double now = 0;
    GetCurrentDateTime(&now);
    FormatDateTimeString(now, "%c", date_time_buff, sizeof date_time_buff);
}

int Open_Log_File(void) {
    file_out = std::fopen(file_name.c_str(), "wb+");
    if (!file_out)
        return LOG_OPEN_FAILED;
    File_Open = true;
    return Write_All(LOG_HEADER) ? LOG_OK : LOG_WRITE_FAILED;
}

int Write_Log_Record(float T) {
    char record[260];
    Get_Current_DataTime();
    std::snprintf(record, sizeof record, "%20s; %19d; %7.1f;\r\n", date_time_buff, time_counter,
                  static_cast<double>(T));
    // Each record goes to the system at once, so a crash or a power cut loses no readings.
    if (!Write_All(record))
        return LOG_WRITE_FAILED;
    ++time_counter;
    return LOG_OK;
}

void Close_Log_File(void) {
    if (!File_Open)
        return;
    std::fclose(file_out);
    file_out = nullptr;
    File_Open = false;
}

namespace {

// The controls that may be used only while no acquisition runs, and Stop the other way round.
void Set_Running_Controls(int running) {
    SetCtrlAttribute(panelHandle, BTN_START, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, BTN_STOP, CTRL_ATTR_DIMMED, !running);
    SetCtrlAttribute(panelHandle, NUMERIC_COM_PORT, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, STRING_FILE_NAME, CTRL_ATTR_DIMMED, running);
    SetCtrlAttribute(panelHandle, BTN_OUTPUT_FILE, CTRL_ATTR_DIMMED, running);
}

void Close_After_Connection_Loss(void) {
    Timeout_Counter = 0;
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

void Show_Reading(float T) {
    char text[260];
    std::snprintf(text, sizeof text, "%3.1f", static_cast<double>(T));
    SetCtrlVal(panelHandle, STRING_T_VALUE, text);
    std::snprintf(text, sizeof text, "%s", Temp_Sensor_Errors[0]);
    SetCtrlAttribute(panelHandle, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, DARK_GREEN);
    SetCtrlVal(panelHandle, STRING_ERR_MSG, text);
    PlotStripChart(panelHandle, CHART_T, &T, 1, 0, 0, PLOT_FLOAT);
}

void Report_Write_Error(void) {
    MessagePopup("Error", "File write error!");
    Stop();
}

} // namespace

void Start(void) {
    Timer_Enabled = true;
    time_counter = 0;
    Timeout_Counter = 0;
    GetCtrlVal(panelHandle, NUMERIC_COM_PORT, &ComPortNumber);
    ClearStripChart(panelHandle, CHART_T);
    Set_Running_Controls(1);

    ComErr = OpenComConfig(ComPortNumber, "", 1200, 0, 8, 1, 512, 512);
    if (ComErr < 0) {
        MessagePopup("ComPort Error", GetRS232ErrorString(ComErr));
        Stop();
        return;
    }
    FlushInQ(ComPortNumber);
    SetComTime(ComPortNumber, 2.0);

    GetCtrlVal(panelHandle, STRING_FILE_NAME, &file_name);
    const int opened = Open_Log_File();
    if (opened == LOG_OPEN_FAILED) {
        MessagePopup("Error", "File open error!");
        Stop();
    } else if (opened == LOG_WRITE_FAILED) {
        Report_Write_Error();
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
}

void Plot_T(void) {
    float T = 0;
    if (!Timer_Enabled)
        return;
    if (Timeout_Counter > SILENCE_LIMIT) {
        Close_After_Connection_Loss();
        return;
    }
    if (!Get_T(&T))
        return;
    Show_Reading(T);
    if (Write_Log_Record(T) != LOG_OK)
        Report_Write_Error();
}

void Select_File(void) {
    std::string chosen;
    const std::string desktop = UserDesktopDirectory();
    if (FileSelectPopup(desktop.c_str(), "*.txt", "*.txt", "Select or Create Log File", FILE_BUTTON_DEFAULT, 0, 0, 1,
                        1, &chosen) > 0)
        SetCtrlVal(panelHandle, STRING_FILE_NAME, chosen.c_str());
}
