// Standard output and standard error on Windows.
#include "platform/core/system_internal.h"

#include <algorithm>
#include <climits>

#include <io.h>

namespace engine {

long WriteToStream(int fd, const char *bytes, std::size_t length) {
    return _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(length, INT_MAX)));
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails, and the stream closes.
void KeepBrokenPipesFromEnding() {}

} // namespace engine
