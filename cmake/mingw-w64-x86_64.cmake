# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: its
# POSIX threads give std::thread). The C and C++ run-times are linked in, so that zek640-log.exe
# needs no DLL of the compiler's beside it. How the programs are run here (Wine) is for the tests
# to set: CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEK640_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEK640_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEK640_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEK640_MINGW_TARGET}-windres)

# Libraries and headers come from the cross tools' own folder, programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEK640_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
