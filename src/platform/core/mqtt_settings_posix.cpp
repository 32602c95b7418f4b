// The MQTT settings' files on POSIX systems: the password file must be private to its owner.
#include "platform/core/system_internal.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FileProblem(const char *what, const std::string &path, int error) {
    return std::string("cannot read the ") + what + " " + path + ": " + std::strerror(error);
}

// The file's descriptor, when it is a regular file; O_NONBLOCK keeps a pipe from stopping us.
int OpenRegularFile(const char *what, const std::string &path, struct stat *info, std::string *problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = FileProblem(what, path, errno);
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        *problem = std::string("the ") + what + " " + path + " is not a regular file";
        return -1;
    }
    return fd;
}

} // namespace

namespace engine {

// The password is the file's text without its line end. Whoever can read the file can log in
// as the logger, so a file that others may read is refused, as ssh does with a key.
bool ReadPasswordFile(const std::string &path, std::string *password, std::string *problem) {
    struct stat info {};
    const int fd = OpenRegularFile("password file", path, &info, problem);
    if (fd < 0)
        return false;
    bool ok = false;
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        *problem = "the password file " + path + " can be read by other users; make it private with chmod 600 " + path;
    } else if (info.st_size > kLongestMqttPassword) {
        *problem = "the password file " + path + " is too long for a password";
    } else {
        password->assign(static_cast<std::size_t>(info.st_size), '\0');
        const ssize_t got = ::read(fd, password->data(), password->size());
        ok = got == static_cast<ssize_t>(password->size());
        if (!ok)
            *problem = FileProblem("password file", path, got < 0 ? errno : EIO);
        while (!password->empty() && (password->back() == '\n' || password->back() == '\r'))
            password->pop_back();
    }
    ::close(fd);
    return ok;
}

bool CheckReadableFile(const char *what, const std::string &path, std::string *problem) {
    struct stat info {};
    const int fd = OpenRegularFile(what, path, &info, problem);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace engine
