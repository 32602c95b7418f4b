// The MQTT settings' files on Windows, read through the wide API as the log files are. Who may read
// a file is its access list there: a password file that grants reading to anybody but its owner,
// this user, the system and the administrators is refused, as a file that others may read is on
// POSIX systems.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"
#include "platform/core/win32_text.h"

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <aclapi.h>

namespace {

// The file's handle, with the right to read its access list; INVALID_HANDLE_VALUE with *problem
// when it cannot be opened or is no regular file (a pipe would keep us waiting).
HANDLE OpenRegularFile(const char *what, const std::string &path, std::string *problem) {
    std::wstring wide;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (engine::WideFromUtf8(path, &wide))
        file = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *problem =
            std::string("cannot read the ") + what + " " + path + ": " + engine::WindowsErrorText(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        *problem = std::string("the ") + what + " " + path + " is not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

struct LocalFreeing {
    void operator()(void *memory) const { LocalFree(memory); }
};

// The account this program runs as.
std::vector<BYTE> OwnUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// Whoever an entry that lets read the file names: the file's owner, this user, the system itself
// and the administrators may; anybody else (Everyone, Users, another user) may not.
bool MayRead(PSID sid, PSID owner, const std::vector<BYTE> &user) {
    const PSID self = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid;
    return (owner && EqualSid(sid, owner)) || (self && EqualSid(sid, self)) || IsWellKnown(sid, WinLocalSystemSid) ||
           IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Whether the file's access list lets anybody else read it; true too when the list cannot be read,
// or there is none (a file without one is open to everybody).
bool OthersMayRead(HANDLE file) {
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return true;
    const std::unique_ptr<void, LocalFreeing> freed(descriptor);
    if (!list)
        return true;
    const std::vector<BYTE> user = OwnUser();
    const ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(list, i, &entry))
            return true;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        if ((allowed->Mask & reading) && !MayRead(reinterpret_cast<PSID>(&allowed->SidStart), owner, user))
            return true;
    }
    return false;
}

// At most limit bytes and one more, so that a longer file shows as longer; false when reading fails.
bool ReadUpTo(HANDLE file, std::size_t limit, std::string *text) {
    char buffer[4096];
    while (text->size() <= limit) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        text->append(buffer, got);
    }
    return true;
}

} // namespace

namespace engine {

bool ReadPasswordFile(const std::string &path, std::string *password, std::string *problem) {
    const HANDLE file = OpenRegularFile("password file", path, problem);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string text;
    bool ok = false;
    if (OthersMayRead(file))
        *problem = "the password file " + path +
                   " can be read by other users; make it private, for example with icacls \"" + path +
                   "\" /inheritance:r /grant:r \"%USERNAME%:R\"";
    else if (!ReadUpTo(file, static_cast<std::size_t>(kLongestMqttPassword), &text))
        *problem = "cannot read the password file " + path + ": " + WindowsErrorText(GetLastError());
    else if (text.size() > static_cast<std::size_t>(kLongestMqttPassword))
        *problem = "the password file " + path + " is too long for a password";
    else
        ok = true;
    CloseHandle(file);
    if (!ok)
        return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    *password = text;
    return true;
}

// Windows has no sealed anonymous file to keep the text in: the file is checked here and read
// again by the client library at each connection.
bool KeepTrustedFile(const char *what, const std::string &path, KeptFile *copy, std::string *problem) {
    const HANDLE file = OpenRegularFile(what, path, problem);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    copy->path = path;
    return true;
}

} // namespace engine
