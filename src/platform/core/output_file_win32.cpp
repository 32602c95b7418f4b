// Export files on Windows: a file's identity is its volume and its number there, a log is held as
// our loggers hold theirs (shared for reading alone), and the new file is put in place with
// MoveFileExW, which replaces the old one whole.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"
#include "platform/core/win32_path.h"
#include "platform/core/win32_text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::wstring Wide(const std::string &path) {
    std::wstring wide;
    return engine::WideFromUtf8(path, &wide) ? wide : std::wstring();
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string &path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemWords(DWORD error) {
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return "the disk is full";
    return engine::WindowsErrorText(error);
}

// A handle that asks for no access and shares everything: it disturbs no other opener.
HANDLE LookAt(const std::wstring &path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IdentityOf(const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
    const HANDLE handle = LookAt(Wide(path));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(handle, info) != 0;
    CloseHandle(handle);
    return known;
}

std::string NewNameBeside(const std::string &path) {
    constexpr size_t kLongestKept = 200;
    static std::atomic<unsigned> count{0};
    return FolderOf(path) + "." + BaseNameOf(path).substr(0, kLongestKept) + "." +
           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++) + "-" +
           std::to_string(GetTickCount64()) + ".part";
}

} // namespace

namespace engine {

PathKind KindOfPath(const std::string &path) {
    const std::wstring wide = Wide(path);
    if (engine::NamesADevice(wide))
        return PathKind::Other;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::RegularFile;
}

bool NameOneFile(const std::string &one, const std::string &other) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return IdentityOf(one, &first) && IdentityOf(other, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Reading, shared for reading alone, is refused while anybody writes the file, as our loggers do.
int HeldByALogger(const std::string &path, std::string *why) {
    const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return 1;
    *why = SystemWords(error);
    return -1;
}

bool MayWriteFile(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

FILE *CreateFileBeside(const std::string &path, std::string *name, std::string *why) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        *name = NewNameBeside(path);
        handle =
            CreateFileW(Wide(*name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        *why = SystemWords(error);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    FILE *stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!stream) {
        *why = "no stream can be made of it";
        if (fd < 0)
            CloseHandle(handle);
        else
            _close(fd);
        DeleteFileW(Wide(*name).c_str());
    }
    return stream;
}

// The C run-time's stream says its failures in errno, the system's own in GetLastError.
bool CloseWhole(FILE *stream, const std::string &, std::string *why) {
    std::string failure;
    if (std::fflush(stream) != 0)
        failure = std::strerror(errno);
    else if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))))
        failure = SystemWords(GetLastError());
    if (std::fclose(stream) != 0 && failure.empty())
        failure = std::strerror(errno);
    if (!failure.empty())
        *why = failure;
    return failure.empty();
}

bool RenameOver(const std::string &name, const std::string &path, std::string *why) {
    if (MoveFileExW(Wide(name).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *why = SystemWords(GetLastError());
    return false;
}

void RemoveFileNamed(const std::string &name) { DeleteFileW(Wide(name).c_str()); }

} // namespace engine
