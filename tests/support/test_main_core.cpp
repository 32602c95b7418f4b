// The core's tests without a window start the core's engine alone, as zek640-log does.
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (InitCoreRTE(0, argv, 0) != 1)
        return 1;
    return RUN_ALL_TESTS();
}
