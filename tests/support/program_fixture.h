// The program's own panels and callbacks, loaded as main loads them, for tests of its logic.
#pragma once

#include "func.h"
#include "platform/ui/engine.h"
#include "zek640_logger.h"

#include <gtest/gtest.h>

#include <string>

class ProgramPanels : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    static std::string Text(int control);
    static int TextColour(int control);
    static int Dimmed(int control);
};
