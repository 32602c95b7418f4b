// This computer's name on POSIX systems: the kernel's own, which a service sees even where its
// /proc shows nothing but processes.
#include "platform/core/engine_core.h"

#include <unistd.h>

std::string GetHostName(void) {
    // A name is at most 255 bytes; one cut short to the buffer would come without its end.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}
