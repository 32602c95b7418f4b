// Standard output and standard error on POSIX systems.
#include "platform/core/system_internal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace engine {

long WriteToStream(int fd, const char *bytes, std::size_t length) {
    return static_cast<long>(::write(fd, bytes, length));
}

// Without this, a reader that goes away would end the program with SIGPIPE at the next line.
void KeepBrokenPipesFromEnding() { std::signal(SIGPIPE, SIG_IGN); }

// systemd sets JOURNAL_STREAM to the device and inode of the stream it gave us, as "DEV:INODE";
// one of ours that is another file (redirected, or a child's own) is not the journal.
bool IsJournalStream(int fd) {
    const char *named = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    char after = 0;
    if (!named || std::sscanf(named, "%llu:%llu%c", &device, &inode, &after) != 2)
        return false;
    struct stat status {};
    return ::fstat(fd, &status) == 0 && static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

} // namespace engine
