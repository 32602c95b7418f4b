// A mosquitto.dll of none of libmosquitto's functions. It needs a library as the real one needs
// OpenSSL's (zek640_needed.dll, whose mark it leaves beside itself too), and it loads another by its
// name alone when it starts, as OpenSSL may (zek640_later.dll).
#include <windows.h>

extern "C" __declspec(dllimport) void ZekLeaveAMarkBeside(HINSTANCE module);

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ZekLeaveAMarkBeside(self);
        LoadLibraryW(L"zek640_later.dll");
    }
    return TRUE;
}
