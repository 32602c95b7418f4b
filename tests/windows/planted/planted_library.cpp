// A library that tells when a program has loaded it: it leaves a file beside itself, named as it is
// with ".loaded" added. The tests plant it where no program of ours may pick it up.
#include <windows.h>

extern "C" __declspec(dllexport) void ZekLeaveAMarkBeside(HINSTANCE module) {
    wchar_t path[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcatW(path, L".loaded");
    const HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ZekLeaveAMarkBeside(self);
    return TRUE;
}
