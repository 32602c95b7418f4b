// Standard output and standard error on POSIX systems.
#include "platform/core/system_internal.h"

#include <csignal>

#include <unistd.h>

namespace engine {

long WriteToStream(int fd, const char *bytes, std::size_t length) {
    return static_cast<long>(::write(fd, bytes, length));
}

// Without this, a reader that goes away would end the program with SIGPIPE at the next line.
void KeepBrokenPipesFromEnding() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace engine
