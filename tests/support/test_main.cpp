// Every test program starts the engine once, on the offscreen platform unless told otherwise.
#include "platform/ui/engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A runtime folder of the tests' own, private as Qt wants it, for the programs they start too.
    mkdir(TESTS_RUNTIME_DIR, 0700);
    setenv("XDG_RUNTIME_DIR", TESTS_RUNTIME_DIR, 1);
    // A mapped port, so that the tests can see the option reach the engine.
    std::vector<char *> arguments(argv, argv + argc);
    char mapping[] = "--com9=/dev/zek640-mapped";
    arguments.push_back(mapping);
    arguments.push_back(nullptr);
    if (InitRTE(0, arguments.data(), 0) != 1)
        return 1;
    return RUN_ALL_TESTS();
}
