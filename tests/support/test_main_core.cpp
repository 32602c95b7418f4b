// The core's tests without a window start the core's engine alone, as zek640-log does.
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#include <vector>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A mapped port, as the window's tests have it, so that the tests can see the option reach the core.
    std::vector<char *> arguments(argv, argv + argc);
    char mapping[] = "--com9=/dev/zek640-mapped";
    arguments.push_back(mapping);
    arguments.push_back(nullptr);
    if (InitCoreRTE(0, arguments.data(), 0) != 1)
        return 1;
    return RUN_ALL_TESTS();
}
