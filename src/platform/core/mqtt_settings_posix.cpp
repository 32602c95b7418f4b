// The MQTT settings' files on POSIX systems. The password file and the CA file are trusted as ssh
// trusts a key: the file and every folder on the way to it may be changed by us or root alone, and
// the password file is private to its owner besides.
#include "platform/core/system_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FileProblem(const char *what, const std::string &path, int error) {
    return std::string("cannot read the ") + what + " " + path + ": " + std::strerror(error);
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string UserName(uid_t uid) {
    const passwd *user = ::getpwuid(uid);
    return user ? std::string(user->pw_name) : "user " + std::to_string(uid);
}

// Others than the owner may write it; in a sticky folder (as /tmp) they can still neither rename
// nor remove what is not theirs, so such a folder changes nothing of ours.
bool OthersMayChange(const struct stat &info, bool folder) {
    const bool writable = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return writable && !(folder && (info.st_mode & S_ISVTX) != 0);
}

std::string FolderOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Every folder from the file's own up to /, links in the way resolved: whoever may change one of
// them may put another file in this one's place.
bool CheckFoldersOnTheWay(const char *what, const std::string &path, std::string *problem) {
    char *resolved = ::realpath(FolderOf(path).c_str(), nullptr);
    if (!resolved) {
        *problem = FileProblem(what, path, errno);
        return false;
    }
    std::string folder = resolved;
    std::free(resolved);
    for (;;) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            *problem = FileProblem(what, path, errno);
            return false;
        }
        if (!TrustedOwner(info.st_uid) || OthersMayChange(info, true)) {
            *problem = std::string("the ") + what + " " + path + " is in the folder " + folder +
                       ", which other users may change; keep it in a folder that only you or root may change";
            return false;
        }
        if (folder == "/")
            return true;
        folder = FolderOf(folder);
    }
}

// The file's descriptor, when it is a regular file of ours or root's that nobody else may change, in
// folders that nobody else may change. The name itself is not followed: a link could be turned to
// another file at any time. O_NONBLOCK keeps a pipe from stopping us.
int OpenTrustedFile(const char *what, const std::string &path, struct stat *info, std::string *problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *problem = errno == ELOOP
                       ? std::string("the ") + what + " " + path + " is a symbolic link; name the file itself"
                       : FileProblem(what, path, errno);
        return -1;
    }
    std::string refused;
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode))
        refused = std::string("the ") + what + " " + path + " is not a regular file";
    else if (!TrustedOwner(info->st_uid))
        refused = std::string("the ") + what + " " + path + " belongs to " + UserName(info->st_uid) +
                  "; it must be yours or root's";
    else if (OthersMayChange(*info, false))
        refused = std::string("the ") + what + " " + path + " can be changed by other users; chmod go-w " + path;
    if (refused.empty())
        CheckFoldersOnTheWay(what, path, &refused);
    if (!refused.empty()) {
        ::close(fd);
        *problem = refused;
        return -1;
    }
    return fd;
}

bool ReadWhole(int fd, std::size_t size, std::string *text) {
    text->assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, text->data() + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A sealed anonymous file with the text: nobody, we included, can change it any more.
int SealedCopy(const std::string &text) {
    const int fd = ::memfd_create("zek640-kept-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    bool written = true;
    for (std::size_t put = 0; written && put < text.size();) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        written = n > 0;
        put += written ? static_cast<std::size_t>(n) : 0;
    }
    if (!written || ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The longest trusted file read: a bundle of many CAs is some hundreds of KiB.
constexpr off_t kLongestKeptFile = 16 << 20;

} // namespace

namespace engine {

// The password is the file's text without its line end. Whoever can read the file can log in
// as the logger, so a file that others may read is refused, as ssh does with a key. Its size is
// what stat says: a file of /proc (size 0, as /proc/self/environ) has no password to give.
bool ReadPasswordFile(const std::string &path, std::string *password, std::string *problem) {
    struct stat info {};
    const int fd = OpenTrustedFile("password file", path, &info, problem);
    if (fd < 0)
        return false;
    bool ok = false;
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        *problem = "the password file " + path + " can be read by other users; make it private with chmod 600 " + path;
    } else if (info.st_size > kLongestMqttPassword) {
        *problem = "the password file " + path + " is too long for a password";
    } else {
        ok = ReadWhole(fd, static_cast<std::size_t>(info.st_size), password);
        if (!ok)
            *problem = FileProblem("password file", path, errno ? errno : EIO);
        while (!password->empty() && (password->back() == '\n' || password->back() == '\r'))
            password->pop_back();
    }
    ::close(fd);
    // No core dump and no other process of our user (a debugger, /proc/PID/mem) gets at it.
    if (ok)
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return ok;
}

bool KeepTrustedFile(const char *what, const std::string &path, KeptFile *copy, std::string *problem) {
    struct stat info {};
    const int fd = OpenTrustedFile(what, path, &info, problem);
    if (fd < 0)
        return false;
    std::string text;
    const bool read = info.st_size <= kLongestKeptFile && ReadWhole(fd, static_cast<std::size_t>(info.st_size), &text);
    const int readError = errno;
    ::close(fd);
    if (!read) {
        *problem = info.st_size > kLongestKeptFile ? std::string("the ") + what + " " + path + " is too long"
                                                   : FileProblem(what, path, readError ? readError : EIO);
        return false;
    }
    const int kept = SealedCopy(text);
    if (kept < 0) {
        *problem = std::string("cannot keep the ") + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    copy->path = "/proc/self/fd/" + std::to_string(kept);
    copy->holder = std::shared_ptr<const void>(nullptr, [kept](const void *) { ::close(kept); });
    return true;
}

} // namespace engine
