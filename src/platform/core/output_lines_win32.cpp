// Standard output and standard error on Windows.
#include "platform/core/system_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include <io.h>
#include <windows.h>

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The lines' UTF-8 in UTF-16, a byte that is no UTF-8 shown as U+FFFD: a console shows the text, not the bytes.
std::wstring ConsoleText(const char *bytes, int size) {
    const int needed = MultiByteToWideChar(CP_UTF8, 0, bytes, size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
    if (needed > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes, size, text.data(), needed);
    return text;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// In pieces that older consoles take, each ending between two characters.
bool WriteConsoleWhole(HANDLE handle, const std::wstring &text) {
    constexpr std::size_t kPiece = 8192;
    for (std::size_t done = 0; done < text.size();) {
        std::size_t piece = std::min(kPiece, text.size() - done);
        if (done + piece < text.size() && IsHighSurrogate(text[done + piece - 1]))
            --piece;
        DWORD written = 0;
        if (!WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(piece), &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

namespace engine {

// A console is written in UTF-16, the only text it shows as it is whatever its code page: the UTF-8
// bytes of a name such as Üé温度.csv would show as Ãœ... A pipe or a file gets the UTF-8 bytes.
long WriteToStream(int fd, const char *bytes, std::size_t length) {
    const int size = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (!IsConsole(handle))
        return _write(fd, bytes, static_cast<unsigned>(size));
    if (!WriteConsoleWhole(handle, ConsoleText(bytes, size))) {
        errno = EIO;
        return -1;
    }
    return size;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails, and the stream closes.
void KeepBrokenPipesFromEnding() {}

// Windows has no journal that reads priorities from a line.
bool IsJournalStream(int) { return false; }

} // namespace engine
