// The generated logs of the saved-log bench, kept between runs in a folder of their own (build/bench-logs):
// a year of them takes a minute or two to write and 3.6 GB, so each is written once and used again while
// the stamp beside it says that this generator, with these parameters, wrote it whole.
#pragma once

#include <string>

// Bytes a generated log of `days` takes: its header and 57 bytes a record.
long long Generated_Log_Bytes(int days);

// Bytes free for an unprivileged writer in the file system of `folder`; -1 when it cannot be told.
long long Free_Bytes(const std::string &folder);

// True when the kept log of `days` in `folder` is there whole, as its stamp says.
bool Is_Kept(const std::string &folder, int days);

// The path of the kept log of `days` in `folder` (classic-<days>d.log), written now when its stamp does
// not match; "" when it could not be written (why, on stderr).
std::string Kept_Log(const std::string &folder, int days);
