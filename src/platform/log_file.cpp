// Log files. A log is worth only what it holds whole: it must be a regular file (a pipe would
// swallow the records and then block the program, a device would send them down its line),
// only one acquisition may write it at a time, and a record that does not fit is taken back
// so that the file never ends in half a line.
#include "platform/engine_core.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

int g_lastError = 0;
std::string g_lastErrorText;

int Remember(int code, const std::string &text) {
    g_lastError = code;
    g_lastErrorText = text;
    return code;
}

FILE *Fail(int code, int *error, const std::string &text) {
    Remember(code, text);
    if (error)
        *error = code;
    return nullptr;
}

} // namespace

#ifndef _WIN32

namespace {

bool IsRegularOrMissing(const char *path) {
    struct stat info {};
    return ::stat(path, &info) != 0 || S_ISREG(info.st_mode);
}

bool IsFolder(const char *path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why a log file could not be opened, in the words a user looks for.
std::string OpenFailure(const std::string &name, int error) {
    switch (error) {
    case ENOENT:
        return name + ": the folder " + FolderOf(name) + " does not exist.";
    case EACCES:
    case EPERM:
        return name + ": permission denied.";
    case EROFS:
        return name + " is on a read-only file system.";
    case ENOSPC:
        return name + ": the disk is full.";
    default:
        return name + ": " + std::strerror(error) + ".";
    }
}

std::string NotAFile(const std::string &name) {
    return name + (IsFolder(name.c_str()) ? " is a folder, not a regular file." : " is not a regular file.");
}

// The file's own descriptor, opened without emptying it: another acquisition may hold it.
// O_NONBLOCK keeps a pipe without a reader from stopping the program here.
int OpenWithoutTruncating(const char *path) {
    int fd = -1;
    do
        fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool IsRegular(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

FILE *FailAndClose(int fd, int code, int *error, const std::string &text) {
    ::close(fd);
    return Fail(code, error, text);
}

} // namespace

FILE *OpenLogFile(const char *path, int append, int *error) {
    if (!path || !*path)
        return Fail(FILE_ERR_OPEN_FAILED, error, "No log file is named.");
    const std::string name = path;
    if (!IsRegularOrMissing(path))
        return Fail(FILE_ERR_NOT_REGULAR, error, NotAFile(name));
    const int fd = OpenWithoutTruncating(path);
    if (fd < 0) {
        const int why = errno;
        if (why == EISDIR)
            return Fail(FILE_ERR_NOT_REGULAR, error, NotAFile(name));
        return Fail(FILE_ERR_OPEN_FAILED, error, OpenFailure(name, why));
    }
    if (!IsRegular(fd)) // it changed under us since we looked
        return FailAndClose(fd, FILE_ERR_NOT_REGULAR, error, NotAFile(name));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return FailAndClose(fd, FILE_ERR_LOCKED, error, name + " is written by another acquisition.");
    if ((append ? ::lseek(fd, 0, SEEK_END) < 0 : ::ftruncate(fd, 0) != 0))
        return FailAndClose(fd, FILE_ERR_OPEN_FAILED, error, name + ": " + std::strerror(errno) + ".");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = ::fdopen(fd, "wb");
    if (!file)
        return FailAndClose(fd, FILE_ERR_OPEN_FAILED, error, name + ": " + std::strerror(errno) + ".");
    if (error)
        *error = 0;
    return file;
}

// The bytes go straight to the system (no stream buffer), so that what failed can be cut off
// and nothing of it is left over for a later flush to add behind a whole record.
int WriteWhole(FILE *file, const char *bytes, size_t length) {
    if (!file || (!bytes && length > 0))
        return FILE_ERR_WRITE_FAILED;
    const int fd = ::fileno(file);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) // nobody would ever read what we add
        return Remember(FILE_ERR_GONE, "The log file was deleted or moved away while it was written.");
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = n < 0 && errno == ENOSPC ? "the disk is full"
                                       : n < 0                  ? std::strerror(errno)
                                                                : "nothing was written";
            if (start >= 0 && ::ftruncate(fd, start) == 0)
                ::lseek(fd, start, SEEK_SET);
            return Remember(FILE_ERR_WRITE_FAILED, "The log file could not be written: " + reason + ".");
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Only a regular file: reading a pipe or a terminal would wait for bytes that may never come.
FILE *OpenFileForReading(const char *path) {
    if (!path)
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE *file = IsRegular(fd) ? ::fdopen(fd, "rb") : nullptr;
    if (!file)
        ::close(fd);
    return file;
}

// Opens nothing but a regular file, creates nothing and empties nothing: a device could take even
// an open as a signal on its line.
int CheckLogFileWritable(const char *path) {
    if (!path || !*path)
        return Remember(FILE_ERR_OPEN_FAILED, "No log file is named.");
    const std::string name = path;
    if (!IsRegularOrMissing(path) || IsFolder(path))
        return Remember(FILE_ERR_NOT_REGULAR, NotAFile(name));
    int fd = -1;
    do
        fd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOENT) { // a new log: its folder must take it
        const std::string folder = FolderOf(name);
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
            return Remember(0, "");
        return Remember(FILE_ERR_OPEN_FAILED, OpenFailure(name, errno));
    }
    if (fd < 0)
        return Remember(FILE_ERR_OPEN_FAILED, OpenFailure(name, errno));
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0; // our own lock goes with our descriptor
    ::close(fd);
    if (locked)
        return Remember(FILE_ERR_LOCKED, name + " is written by another acquisition.");
    return Remember(0, "");
}

#else

namespace {

// Our paths are UTF-8; the C library of Windows takes them whole only as wide characters.
std::wstring WidePath(const char *path) {
    const int wide = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring name(static_cast<size_t>(wide > 0 ? wide : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, name.data(), wide);
    return name;
}

} // namespace

FILE *OpenFileForReading(const char *path) { return path ? _wfopen(WidePath(path).c_str(), L"rb") : nullptr; }

FILE *OpenLogFile(const char *path, int append, int *error) {
    if (!path || !*path)
        return Fail(FILE_ERR_OPEN_FAILED, error, "No log file is named.");
    // Windows shares a file only when asked to, so a second writer is refused by the system.
    FILE *file = _wfsopen(WidePath(path).c_str(), append ? L"ab" : L"wb", _SH_DENYWR);
    if (!file)
        return Fail(FILE_ERR_OPEN_FAILED, error, std::string(path) + ": " + std::strerror(errno) + ".");
    if (error)
        *error = 0;
    return file;
}

int WriteWhole(FILE *file, const char *bytes, size_t length) {
    if (!file || std::fwrite(bytes, 1, length, file) != length || std::fflush(file) != 0)
        return Remember(FILE_ERR_WRITE_FAILED, "The log file could not be written.");
    return 0;
}

int CheckLogFileWritable(const char *path) {
    if (!path || !*path)
        return Remember(FILE_ERR_OPEN_FAILED, "No log file is named.");
    const std::wstring name = WidePath(path);
    if (_waccess(name.c_str(), 0) == 0 && _waccess(name.c_str(), 2) != 0)
        return Remember(FILE_ERR_OPEN_FAILED, std::string(path) + ": permission denied.");
    return Remember(0, "");
}

#endif

const char *GetLogFileErrorString(int errorCode) {
    if (errorCode == g_lastError && !g_lastErrorText.empty())
        return g_lastErrorText.c_str();
    switch (errorCode) {
    case FILE_ERR_NOT_REGULAR:
        return "The log file is not a regular file.";
    case FILE_ERR_LOCKED:
        return "The log file is written by another acquisition.";
    case FILE_ERR_WRITE_FAILED:
        return "The log file could not be written.";
    case FILE_ERR_GONE:
        return "The log file was deleted or moved away.";
    default:
        return "The log file could not be opened.";
    }
}
