// Program entry and the callbacks of the panels.
#include "zek640_logger.h"

#include "func.h"
#include "platform/engine.h"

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
    RunUserInterface();
}

// SIGTERM, SIGINT or SIGHUP: the program ends as Exit ends it, with the log closed and the port given back.
void cbTerminate(void) {
    Stop();
    QuitUserInterface(0);
}

} // namespace

int main(int, char *argv[]) {
    if (InitRTE(0, argv, 0) != 0) {
        RegisterCallbacks(zek640_callbacks, zek640_callback_count);
        SetTerminationCallback(cbTerminate);
        Load_And_Run();
    }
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
    if (event == EVT_TIMER_TICK)
        Plot_T();
    return 0;
}

int btn_Select_Output_File(int, int, int event, void *, int, int) {
    if (event == EVT_COMMIT)
        Select_File();
    return 0;
}
