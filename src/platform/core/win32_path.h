// What a path names on Windows, told by its text before anything is opened: opening a device to
// see what it is would already reach it (a port's line, a pipe's server).
#pragma once

#include <string>

namespace engine {

// Whether the path names a device rather than a file: a name that Windows keeps for one (COM1, NUL,
// LPT1.txt, in any folder), a \\.\ path, or a \\?\ or \??\ path that is no file of a drive, a share
// or a volume (\\?\COM1, \\?\GLOBALROOT\Device\Serial0).
bool NamesADevice(const std::wstring &path);

} // namespace engine
