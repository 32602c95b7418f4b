// A clock that the test sets back: preloaded into a program under test, it moves the system's
// wall clock (CLOCK_REALTIME) by the whole seconds written in the file that ZEK640_CLOCK_SHIFT
// names, read afresh at each look; the monotonic clocks are left alone.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using ClockGetTime = int (*)(clockid_t, timespec *);

long ShiftSeconds() {
    const char *path = std::getenv("ZEK640_CLOCK_SHIFT");
    FILE *file = path ? std::fopen(path, "r") : nullptr;
    long seconds = 0;
    if (file) {
        if (std::fscanf(file, "%ld", &seconds) != 1)
            seconds = 0;
        std::fclose(file);
    }
    return seconds;
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec *time) {
    static const auto real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, time);
    if (result == 0 && clock == CLOCK_REALTIME)
        time->tv_sec += ShiftSeconds();
    return result;
}
