// What is at a path on a POSIX system.
#include "platform/core/engine_core.h"

#include <sys/stat.h>

bool PathExists(const char *path) {
    struct stat info {};
    return path && ::stat(path, &info) == 0;
}
