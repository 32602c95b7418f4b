// What the Windows serial ports say when a port cannot be opened, by the error Windows gave: apart,
// so that each wording can be checked without a port that fails that way (Wine, for one, never
// refuses a second open of a port).
#pragma once

#include <string>

namespace engine {

// Remembers the message for GetRS232ErrorString and returns the serial port error (COM_ERR_...).
int FailComOpen(int port, const std::string &device, unsigned long windowsError);

// Takes the guard of the port at path (serial_holder_win32.cpp), a HANDLE in *guard: false when another
// program holds it.
bool TakeGuard(const std::string &path, void **guard);

} // namespace engine
