// The window's command line as a user types it: after a bare --, every argument is a log to open,
// whatever it begins with.
#include "support/files.h"
#include "support/probed_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// A CSV log of one reading, as the program writes it.
void Write_Csv_Log(const std::string &path) {
    std::ofstream(path, std::ios::binary) << "time,sample,celsius,error,text,event\n"
                                          << "2025-11-13T08:00:00.000Z,0,23.5,,,\n";
}

TEST(WindowArguments, AfterABareDoubleDashEachArgumentIsALogEvenOneThatLooksLikeAnOption) {
    TempFolder folder;
    Write_Csv_Log(folder.path("-odd.csv"));
    Write_Csv_Log(folder.path("--plot=x.csv")); // no --plot command
    ProbedProgram program(LOGGER_PROBE_PATH, {"--", "-odd.csv", "--plot=x.csv"}, folder.path(), "",
                          {"XDG_CONFIG_HOME=" + folder.path("config")});
    EXPECT_TRUE(program.WaitForReport("window -odd.csv \u2014 ZEK640 Logger", 30000))
        << ReadFileBytes(folder.path("stderr.txt"));
    EXPECT_TRUE(program.WaitForReport("window --plot=x.csv \u2014 ZEK640 Logger", 30000))
        << ReadFileBytes(folder.path("stderr.txt"));
}

} // namespace
