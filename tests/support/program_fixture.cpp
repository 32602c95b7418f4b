#include "support/program_fixture.h"

void ProgramPanels::SetUpTestSuite() {
    static bool registered = false;
    if (!registered)
        RegisterCallbacks(zek640_callbacks, zek640_callback_count);
    registered = true;
}

void ProgramPanels::SetUp() {
    panelHandle = LoadPanel(0, "zek640_logger.uir", PANEL);
    panelWait = LoadPanel(0, "zek640_logger.uir", PANEL_WAIT);
    ASSERT_GT(panelHandle, 0);
    ASSERT_GT(panelWait, 0);
    ASSERT_EQ(DisplayPanel(panelHandle), 0);
}

void ProgramPanels::TearDown() {
    Stop();
    DiscardPanel(panelHandle);
    DiscardPanel(panelWait);
    panelHandle = panelWait = 0;
    Timeout_Counter = 0;
}

std::string ProgramPanels::Text(int control) {
    std::string text;
    GetCtrlVal(panelHandle, control, &text);
    return text;
}

int ProgramPanels::TextColour(int control) {
    int colour = -1;
    GetCtrlAttribute(panelHandle, control, CTRL_ATTR_TEXT_COLOUR, &colour);
    return colour;
}

int ProgramPanels::Dimmed(int control) {
    int dimmed = -1;
    GetCtrlAttribute(panelHandle, control, CTRL_ATTR_DIMMED, &dimmed);
    return dimmed;
}
