// What the POSIX system's two serial files share: the lines (serial_posix.cpp) are opened through the
// search for who holds their device and through its lock files (serial_holder_posix.cpp).
#pragma once

#include "platform/core/serial_internal.h"

#include <string>

namespace engine {

// Opens our own descriptor of the device and takes its flock; returns it, or a negative error.
// The port is in use only while another live process has the device open or holds its flock
// or lock file: an exclusive mode or a lock file that a killed program left behind is not.
int ClaimDevice(int port, const std::string &device);
// The folder our lock file goes in: the first that can be read and holds the file or can be written.
std::string LockFilePath(const std::string &device);
// Writes our lock file for the device, with its flock held for as long as we hold the port.
// Returns its descriptor, -1 when another's is in the way, or -2 when there is nowhere to write one.
int TakeLockFile(const std::string &path);

int LineDescriptor(const SerialLine &line);

// The start of a small file such as /proc/PID/comm; empty when it cannot be read.
std::string ReadSmallFile(const std::string &path);
// The first line of a small file, without the white space around it.
std::string FirstLine(const std::string &path);
std::string FileNameOf(const std::string &path);

} // namespace engine
