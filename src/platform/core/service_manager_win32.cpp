// Windows has no service manager that takes the notify protocol: the logger runs in a console there.
#include "platform/core/engine_core.h"

#include <string>

void NotifyServiceReady(void) {}

void NotifyServiceStatus(const std::string &) {}

void NotifyServiceAlive(void) {}
