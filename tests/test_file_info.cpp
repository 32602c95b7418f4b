// Whether something is at a path, as the engine tells it on every system, by a UTF-8 name.
#include "support/files.h"
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void Make_File(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fclose(file);
}

TEST(PathExists, TellsAFileAndAFolderFromNothing) {
    TempFolder folder;
    // "Messraum-\u00e4" in UTF-8, made through the engine's own reader of such names on Windows.
    const std::string file = folder.path("log.txt"), foreign = folder.path("Messraum-\xC3\xA4.txt");
    Make_File(file);
    int error = 0;
    FILE *made = OpenLogFile(foreign.c_str(), 0, &error);
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    EXPECT_TRUE(PathExists(file.c_str()));
    EXPECT_TRUE(PathExists(foreign.c_str()));
    EXPECT_TRUE(PathExists(folder.path().c_str()));
    EXPECT_FALSE(PathExists(folder.path("missing.txt").c_str()));
    EXPECT_FALSE(PathExists(folder.path("missing/log.txt").c_str()));
    EXPECT_FALSE(PathExists(""));
    EXPECT_FALSE(PathExists(nullptr));
}

} // namespace
