// The service manager's notify protocol on POSIX systems: each state is one datagram of
// "NAME=value" lines to the unix socket that $NOTIFY_SOCKET names, as systemd documents it (a name
// beginning with '@' is in the abstract namespace). Written here rather than through libsystemd:
// it is a few lines, and the logger stays one small program that links nothing more.
#include "platform/core/engine_core.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The socket's address; false where no service manager waits for our states, or the name cannot be one.
bool NotifyAddress(sockaddr_un *address, socklen_t *length) {
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return false;
    const std::size_t size = std::strlen(name);
    if (size < 2 || size > sizeof address->sun_path)
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, name, size);
    if (name[0] == '@')
        address->sun_path[0] = '\0';
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
    return true;
}

// One socket for the whole run: a state is sent at every tick.
int NotifySocket(void) {
    static const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return socket;
}

void Notify(const std::string &state) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!NotifyAddress(&address, &length) || NotifySocket() < 0)
        return;
    // A service manager that does not take it changes nothing of the logging.
    (void)::sendto(NotifySocket(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address),
                   length);
}

// The watchdog is this process's when WATCHDOG_USEC is set and WATCHDOG_PID, where given, is ours.
bool WatchdogIsOurs(void) {
    const char *usec = std::getenv("WATCHDOG_USEC");
    if (!usec || std::strtoull(usec, nullptr, 10) == 0)
        return false;
    const char *pid = std::getenv("WATCHDOG_PID");
    return !pid || std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid());
}

} // namespace

void NotifyServiceReady(void) { Notify("READY=1"); }

// The status is one line: a line end in it (a log's name may hold one) would begin another
// assignment, one that the service manager would obey.
void NotifyServiceStatus(const std::string &status) { Notify("STATUS=" + LineForTerminal(status)); }

void NotifyServiceAlive(void) {
    static const bool watched = WatchdogIsOurs();
    if (watched)
        Notify("WATCHDOG=1");
}
