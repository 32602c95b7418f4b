// Log files on POSIX systems: the file's own descriptor, held with flock, written with O_APPEND
// and cut back with ftruncate; links planted in shared folders are not followed.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Remember(int code, const std::string &text) { return engine::RememberLogFileError(code, text); }

FILE *Fail(int code, int *error, const std::string &text) { return engine::FailLogFile(code, error, text); }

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
    const std::string shown = PathForMessage(name);
    switch (error) {
    case ENOENT:
        return shown + ": the folder " + PathForMessage(FolderOf(name)) + " does not exist.";
    case EACCES:
    case EPERM:
        return shown + ": permission denied.";
    case EROFS:
        return shown + " is on a read-only file system.";
    case ENOSPC:
        return shown + ": the disk is full.";
    default:
        return shown + ": " + std::strerror(error) + ".";
    }
}

std::string NotAFile(const std::string &name) {
    return PathForMessage(name) +
           (IsFolder(name.c_str()) ? " is a folder, not a regular file." : " is not a regular file.");
}

std::string BaseNameOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// In a folder that everybody may write and only owners may clean up (/tmp), a link planted by
// another user could make us write a file of ours that the link names. As the kernel's
// protected_symlinks does (it is off on some systems), such a link is followed only when it
// belongs to us or to the folder's owner.
bool IsLink(int folder, const char *name, struct stat *link) {
    return ::fstatat(folder, name, link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link->st_mode);
}

bool IsPlantedLink(int folder, const struct stat &link) {
    struct stat where {};
    if (::fstat(folder, &where) != 0)
        return false;
    const bool shared = (where.st_mode & S_ISVTX) && (where.st_mode & S_IWOTH);
    return shared && link.st_uid != where.st_uid && link.st_uid != ::geteuid();
}

} // namespace

namespace engine {

bool IsPlantedLinkAt(const std::string &path) {
    const int folder = ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    struct stat link {};
    const bool planted = IsLink(folder, BaseNameOf(path).c_str(), &link) && IsPlantedLink(folder, link);
    ::close(folder);
    return planted;
}

} // namespace engine

namespace {

int OpenIn(int folder, const char *name, int flags) {
    int fd = -1;
    do
        fd = ::openat(folder, name, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The file's own descriptor, opened without emptying it: another acquisition may hold it.
// O_NONBLOCK keeps a pipe without a reader from stopping the program here; O_APPEND makes every
// write land at the file's end as it is then. The name is opened within its folder, first without
// following a link, so that no link can be put in place between looking at it and opening it:
// one that may be followed cannot be replaced by another user, for the folder's sticky bit.
int OpenWithoutTruncating(const std::string &path, bool *planted) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int folder = ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const std::string name = BaseNameOf(path);
    int fd = OpenIn(folder, name.c_str(), flags | O_NOFOLLOW);
    int why = errno;
    struct stat link {};
    if (fd < 0 && IsLink(folder, name.c_str(), &link)) { // ELOOP, or EACCES in a sticky folder
        *planted = IsPlantedLink(folder, link);
        fd = *planted ? -1 : OpenIn(folder, name.c_str(), flags);
        why = errno;
    }
    ::close(folder);
    errno = why;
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
    bool planted = false;
    const int fd = OpenWithoutTruncating(name, &planted);
    if (fd < 0) {
        const int why = errno;
        if (planted)
            return Fail(FILE_ERR_OPEN_FAILED, error,
                        PathForMessage(name) + " is a link that another user put in a folder that everybody "
                                               "may write; it is not followed.");
        if (why == EISDIR)
            return Fail(FILE_ERR_NOT_REGULAR, error, NotAFile(name));
        return Fail(FILE_ERR_OPEN_FAILED, error, OpenFailure(name, why));
    }
    if (!IsRegular(fd)) // it changed under us since we looked
        return FailAndClose(fd, FILE_ERR_NOT_REGULAR, error, NotAFile(name));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return FailAndClose(fd, FILE_ERR_LOCKED, error, PathForMessage(name) + " is written by another acquisition.");
    if (!append && ::ftruncate(fd, 0) != 0)
        return FailAndClose(fd, FILE_ERR_OPEN_FAILED, error, PathForMessage(name) + ": " + std::strerror(errno) + ".");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = ::fdopen(fd, "wb");
    if (!file)
        return FailAndClose(fd, FILE_ERR_OPEN_FAILED, error, PathForMessage(name) + ": " + std::strerror(errno) + ".");
    if (error)
        *error = 0;
    return file;
}

namespace {

// Where the bytes of a failed write are cut off: the end the file had before, unless it has been
// emptied in the meantime, and what went in since is all ours.
off_t CutBackTo(int fd, off_t start) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_size < start ? 0 : start;
}

} // namespace

// The bytes go straight to the system (no stream buffer), so that what failed can be cut off
// and nothing of it is left over for a later flush to add behind a whole record. What failed is
// cut off at the file's end as it was just before (another program may have emptied it since
// our last write), never at an offset of ours, which would fill the file up with zero bytes.
int WriteWhole(FILE *file, const char *bytes, size_t length) {
    if (!file || (!bytes && length > 0))
        return FILE_ERR_WRITE_FAILED;
    const int fd = ::fileno(file);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) // nobody would ever read what we add
        return Remember(FILE_ERR_GONE, "The log file was deleted or moved away while it was written.");
    const off_t start = info.st_size;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = n < 0 && errno == ENOSPC ? "the disk is full"
                                       : n < 0                  ? std::strerror(errno)
                                                                : "nothing was written";
            if (done > 0)
                (void)!::ftruncate(fd, CutBackTo(fd, start));
            return Remember(FILE_ERR_WRITE_FAILED, "The log file could not be written: " + reason + ".");
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

long long LogFileLength(FILE *file) {
    struct stat info {};
    return file && ::fstat(::fileno(file), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

int CutLogFile(FILE *file, long long length) {
    if (file && ::ftruncate(::fileno(file), static_cast<off_t>(length)) == 0)
        return 0;
    return Remember(FILE_ERR_WRITE_FAILED, std::string("The log file could not be cut back: ") +
                                               (file ? std::strerror(errno) : "it is not open") + ".");
}

bool IsSameFile(FILE *file, const char *path) {
    struct stat open {
    }, named{};
    return file && path && ::fstat(::fileno(file), &open) == 0 && ::stat(path, &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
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
