// What is at a path on Windows, its name in UTF-8 as the core speaks it.
#include "platform/core/engine_core.h"
#include "platform/core/win32_text.h"

#include <string>

#include <windows.h>

bool PathExists(const char *path) {
    std::wstring wide;
    return path && engine::WideFromUtf8(path, &wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}
