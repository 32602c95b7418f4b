// Another program that holds a serial port through our engine, as a second copy of the logger
// would: opens DEVICE as COM1, prints the result code on the first line of its output and the
// message after it, then keeps the port until it is killed. With --try it closes the port and
// ends at once.
#include "platform/core/engine_core.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: port_holder DEVICE [--try]\n");
        return 2;
    }
    if (InitCoreRTE(0, argv, 0) != 1)
        return 1;
    const bool tryOnly = argc > 2 && std::strcmp(argv[2], "--try") == 0;
    const int result = OpenComConfig(1, argv[1], 1200, 0, 8, 1, 512, 512);
    std::printf("%d\n%s\n", result, result == 0 ? "open" : GetRS232ErrorString(result));
    std::fflush(stdout);
    if (result != 0 || tryOnly) {
        CloseCom(1);
        return 0;
    }
    return RunUserInterface();
}
