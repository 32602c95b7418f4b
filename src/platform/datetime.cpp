// Date and time: seconds since 1970-01-01 UTC, shown in the user's local time and locale.
#include "platform/engine_core.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

bool LocalTime(double dateTime, std::tm *local) {
    if (!std::isfinite(dateTime))
        return false;
    const std::time_t seconds = static_cast<std::time_t>(std::floor(dateTime));
#ifdef _WIN32
    return localtime_s(local, &seconds) == 0;
#else
    return localtime_r(&seconds, local) != nullptr;
#endif
}

// Cuts UTF-8 text to fit size bytes with its terminating zero, never inside a character.
void CopyWhole(const char *text, char *buffer, int size) {
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(size - 1)) {
        length = static_cast<std::size_t>(size - 1);
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

} // namespace

int GetCurrentDateTime(double *dateTime) {
    if (!dateTime)
        return UI_ERR_BAD_ARGUMENT;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    *dateTime = std::chrono::duration<double>(now).count();
    return 0;
}

int FormatDateTimeString(double dateTime, const char *format, char *buffer, int bufferSize) {
    if (!format || !buffer || bufferSize <= 0)
        return UI_ERR_BAD_ARGUMENT;
    buffer[0] = '\0';
    std::tm local{};
    if (!LocalTime(dateTime, &local))
        return UI_ERR_BAD_ARGUMENT;
    // strftime leaves nothing usable when the text does not fit, so format into room enough first.
    std::vector<char> text;
    std::size_t length = 0;
    for (std::size_t room = 256; length == 0 && room <= 65536; room *= 2) {
        text.resize(room);
        length = std::strftime(text.data(), text.size(), format, &local);
    }
    if (length == 0)
        text[0] = '\0';
    CopyWhole(text.data(), buffer, bufferSize);
    return 0;
}
