// Export files on POSIX systems: a file's identity is its device and inode, a log is held with
// flock as our loggers hold theirs, and the new file is put in place with rename, which replaces
// the name at once, so that a reader sees the old file or the new one, never half of it.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemWords(int error) { return error == ENOSPC ? "the disk is full" : std::strerror(error); }

int OpenForLooking(const std::string &path) {
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A name no other export of ours takes at the same time: the process, a count and the clock; the
// target's name is cut so that the whole stays within what a folder takes.
std::string NewNameBeside(const std::string &path) {
    constexpr size_t kLongestKept = 200;
    static std::atomic<unsigned> count{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string folder = FolderOf(path);
    return (folder == "/" ? "" : folder) + "/." + BaseNameOf(path).substr(0, kLongestKept) + "." +
           std::to_string(::getpid()) + "-" + std::to_string(count++) + "-" + std::to_string(now.tv_nsec) + ".part";
}

} // namespace

namespace engine {

PathKind KindOfPath(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return PathKind::Missing;
    return S_ISREG(info.st_mode) ? PathKind::RegularFile : S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

bool NameOneFile(const std::string &one, const std::string &other) {
    struct stat first {};
    struct stat second {};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// A shared lock is refused while a logger holds its exclusive one, ours (on a descriptor of its
// own) as well as another program's, and taken from nobody.
int HeldByALogger(const std::string &path, std::string *why) {
    const int fd = OpenForLooking(path);
    if (fd < 0) {
        *why = SystemWords(errno);
        return -1;
    }
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held ? 1 : 0;
}

bool MayWriteFile(const std::string &path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// Created anew (O_EXCL, no link followed) with the mode a new file gets from the umask.
FILE *CreateFileBeside(const std::string &path, std::string *name, std::string *why) {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        *name = NewNameBeside(path);
        fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fd < 0) {
        *why = SystemWords(errno);
        return nullptr;
    }
    FILE *stream = ::fdopen(fd, "wb");
    if (!stream) {
        *why = SystemWords(errno);
        ::close(fd);
        ::unlink(name->c_str());
    }
    return stream;
}

// The permission bits alone: a set-user-ID bit of the old file must not come to a file of ours.
bool CloseWhole(FILE *stream, const std::string &path, std::string *why) {
    const int fd = ::fileno(stream);
    struct stat target {};
    bool whole = std::fflush(stream) == 0;
    if (whole && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
        whole = ::fchmod(fd, target.st_mode & 0777) == 0;
    whole = whole && ::fsync(fd) == 0; // a power cut after the rename must not leave an empty file
    int error = whole ? 0 : errno;
    if (std::fclose(stream) != 0 && error == 0)
        error = errno;
    if (error != 0)
        *why = SystemWords(error);
    return error == 0;
}

bool RenameOver(const std::string &name, const std::string &path, std::string *why) {
    if (::rename(name.c_str(), path.c_str()) == 0)
        return true;
    *why = SystemWords(errno);
    return false;
}

void RemoveFileNamed(const std::string &name) { ::unlink(name.c_str()); }

} // namespace engine
