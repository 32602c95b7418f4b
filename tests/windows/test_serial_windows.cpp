// What a user reads when Windows refuses to open a port that another program holds, on the real open.
// Wine lets two programs open one port, so the port is played by a file that this test holds without
// sharing: Windows refuses its second open as it refuses a port in use (ERROR_SHARING_VIOLATION).
#include "support/files.h"
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

namespace {

std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(SerialPortWindows, PortThatAnotherProgramHoldsIsSaidToBeInUseOrNotPermitted) {
    TempFolder folder;
    const std::string held = folder.path("held-port");
    std::ofstream(held) << "";
    const HANDLE holder = CreateFileW(Wide(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenComConfig(5, held.c_str(), 1200, 0, 8, 1, 512, 512), COM_ERR_IN_USE);
    const std::string text = GetRS232ErrorString(COM_ERR_IN_USE);
    EXPECT_TRUE(Contains(text, "COM5 (" + held + ") is in use by another program or not permitted.")) << text;
    EXPECT_TRUE(Contains(text, "Close the program that uses it, or choose another port")) << text;
    CloseHandle(holder);
}

} // namespace
