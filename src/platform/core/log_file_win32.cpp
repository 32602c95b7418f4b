// Log files on Windows. The file is opened through the wide API (our paths are UTF-8) and shared
// for reading alone: Windows itself keeps out a second writer, and nobody can empty, move or delete
// the file while we hold it. Each write goes straight to the file's end with WriteFile, and what
// failed of it is cut back with SetEndOfFile.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"
#include "platform/core/win32_path.h"
#include "platform/core/win32_text.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

int Remember(int code, const std::string &text) { return engine::RememberLogFileError(code, text); }

FILE *Fail(int code, int *error, const std::string &text) { return engine::FailLogFile(code, error, text); }

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD Attributes(const std::wstring &path) { return GetFileAttributesW(path.c_str()); }

bool IsFolder(DWORD attributes) { return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY); }

std::string NotAFile(const std::string &name, DWORD attributes) {
    return PathForMessage(name) +
           (IsFolder(attributes) ? " is a folder, not a regular file." : " is not a regular file.");
}

// Why a log file could not be opened, in the words a user looks for.
std::string OpenFailure(const std::string &name, DWORD error) {
    const std::string shown = PathForMessage(name);
    switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return shown + ": the folder " + PathForMessage(FolderOf(name)) + " does not exist.";
    case ERROR_ACCESS_DENIED:
        return shown + ": permission denied.";
    case ERROR_WRITE_PROTECT:
        return shown + " is on a read-only medium.";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return shown + ": the disk is full.";
    case ERROR_INVALID_NAME:
        return shown + " is not a valid file name.";
    default:
        return shown + ": " + engine::WindowsErrorText(error) + ".";
    }
}

std::string HeldByAnother(const std::string &name) {
    return PathForMessage(name) + " is written by another acquisition, or another program holds it open.";
}

bool IsSharingFailure(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

HANDLE HandleOf(FILE *file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// The C run-time's stream over our handle, which fclose closes with it.
FILE *StreamOf(HANDLE handle, bool forWriting) {
    const int mode = forWriting ? _O_APPEND | _O_BINARY : _O_RDONLY | _O_BINARY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *file = _fdopen(fd, forWriting ? "ab" : "rb");
    if (!file)
        _close(fd);
    return file;
}

FILE *FailAndClose(HANDLE handle, int code, int *error, const std::string &text) {
    CloseHandle(handle);
    return Fail(code, error, text);
}

bool EmptyFile(HANDLE handle) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

} // namespace

// Windows has no folder that everybody may write and only owners may clean up, and making a link
// takes a privilege of its own: no link is planted there the way it is in /tmp.
bool engine::IsPlantedLinkAt(const std::string &) { return false; }

FILE *OpenLogFile(const char *path, int append, int *error) {
    if (!path || !*path)
        return Fail(FILE_ERR_OPEN_FAILED, error, "No log file is named.");
    const std::string name = path;
    std::wstring wide;
    if (!engine::WideFromUtf8(name, &wide))
        return Fail(FILE_ERR_OPEN_FAILED, error, OpenFailure(name, ERROR_INVALID_NAME));
    // A device would send the records down a line, or swallow them; asking for its attributes opens it already.
    if (engine::NamesADevice(wide))
        return Fail(FILE_ERR_NOT_REGULAR, error, NotAFile(name, kNoAttributes));
    const DWORD attributes = Attributes(wide);
    if (IsFolder(attributes))
        return Fail(FILE_ERR_NOT_REGULAR, error, NotAFile(name, attributes));
    // Opened without emptying it: another acquisition may hold it, and is left untouched.
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (IsSharingFailure(why))
            return Fail(FILE_ERR_LOCKED, error, HeldByAnother(name));
        return Fail(FILE_ERR_OPEN_FAILED, error, OpenFailure(name, why));
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) // a pipe or a device by some other name
        return FailAndClose(handle, FILE_ERR_NOT_REGULAR, error, NotAFile(name, kNoAttributes));
    if (!append && !EmptyFile(handle))
        return FailAndClose(handle, FILE_ERR_OPEN_FAILED, error, OpenFailure(name, GetLastError()));
    FILE *file = StreamOf(handle, true);
    if (!file)
        return Fail(FILE_ERR_OPEN_FAILED, error, PathForMessage(name) + ": the file cannot be written.");
    if (error)
        *error = 0;
    return file;
}

namespace {

bool FileSize(HANDLE handle, LARGE_INTEGER *size) { return GetFileSizeEx(handle, size) != 0; }

bool CutBack(HANDLE handle, LARGE_INTEGER end) {
    return SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

std::string WriteFailure(DWORD error) {
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return "the disk is full";
    return engine::WindowsErrorText(error);
}

} // namespace

// The bytes go straight to the system (no stream buffer), so that what failed can be cut off and
// nothing of it is left over for a later flush to add behind a whole record.
int WriteWhole(FILE *file, const char *bytes, size_t length) {
    if (!file || (!bytes && length > 0))
        return FILE_ERR_WRITE_FAILED;
    const HANDLE handle = HandleOf(file);
    LARGE_INTEGER start{};
    const LARGE_INTEGER none{};
    if (handle == INVALID_HANDLE_VALUE || !FileSize(handle, &start) ||
        !SetFilePointerEx(handle, none, nullptr, FILE_END))
        return Remember(FILE_ERR_WRITE_FAILED,
                        "The log file could not be written: " + WriteFailure(GetLastError()) + ".");
    size_t done = 0;
    while (done < length) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
        DWORD written = 0;
        const bool wrote = WriteFile(handle, bytes + done, chunk, &written, nullptr) != 0;
        if (!wrote || written == 0) {
            const std::string reason = wrote ? "nothing was written" : WriteFailure(GetLastError());
            if (done > 0)
                CutBack(handle, start);
            return Remember(FILE_ERR_WRITE_FAILED, "The log file could not be written: " + reason + ".");
        }
        done += written;
    }
    return 0;
}

long long LogFileLength(FILE *file) {
    LARGE_INTEGER size{};
    return file && FileSize(HandleOf(file), &size) ? static_cast<long long>(size.QuadPart) : -1;
}

int CutLogFile(FILE *file, long long length) {
    LARGE_INTEGER end{};
    end.QuadPart = length;
    if (file && CutBack(HandleOf(file), end))
        return 0;
    return Remember(FILE_ERR_WRITE_FAILED, "The log file could not be cut back: " +
                                               (file ? WriteFailure(GetLastError()) : "it is not open") + ".");
}

namespace {

// The volume and the file's number on it, which name a file whatever path reaches it.
bool FileIdentity(HANDLE handle, BY_HANDLE_FILE_INFORMATION *info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info) != 0;
}

// A handle that asks for no access and shares everything: it disturbs no other opener.
HANDLE LookAt(const std::wstring &path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

bool IsSameFile(FILE *file, const char *path) {
    std::wstring wide;
    if (!file || !path || !engine::WideFromUtf8(path, &wide))
        return false;
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    const HANDLE handle = LookAt(wide);
    const bool same = FileIdentity(HandleOf(file), &open) && FileIdentity(handle, &named) &&
                      open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return same;
}

// Only a regular file: reading a pipe or a device would wait for bytes that may never come. A log
// that a logger writes is shared for writing too, or Windows would refuse us.
FILE *OpenFileForReading(const char *path) {
    std::wstring wide;
    if (!path || !engine::WideFromUtf8(path, &wide) || engine::NamesADevice(wide) || IsFolder(Attributes(wide)))
        return nullptr;
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOf(handle, false);
}

// Opens nothing but a regular file, creates nothing and empties nothing.
int CheckLogFileWritable(const char *path) {
    if (!path || !*path)
        return Remember(FILE_ERR_OPEN_FAILED, "No log file is named.");
    const std::string name = path;
    std::wstring wide;
    if (!engine::WideFromUtf8(name, &wide))
        return Remember(FILE_ERR_OPEN_FAILED, OpenFailure(name, ERROR_INVALID_NAME));
    if (engine::NamesADevice(wide))
        return Remember(FILE_ERR_NOT_REGULAR, NotAFile(name, kNoAttributes));
    const DWORD attributes = Attributes(wide);
    if (IsFolder(attributes))
        return Remember(FILE_ERR_NOT_REGULAR, NotAFile(name, attributes));
    if (attributes == kNoAttributes) { // a new log: its folder must be there
        std::wstring folder;
        const bool folderThere = engine::WideFromUtf8(FolderOf(name), &folder) && IsFolder(Attributes(folder));
        return folderThere ? Remember(0, "") : Remember(FILE_ERR_OPEN_FAILED, OpenFailure(name, ERROR_PATH_NOT_FOUND));
    }
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        return IsSharingFailure(why) ? Remember(FILE_ERR_LOCKED, HeldByAnother(name))
                                     : Remember(FILE_ERR_OPEN_FAILED, OpenFailure(name, why));
    }
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return regular ? Remember(0, "") : Remember(FILE_ERR_NOT_REGULAR, NotAFile(name, attributes));
}
