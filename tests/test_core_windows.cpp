// What the Windows core says of the ports and log files that Windows refuses, on the real API
// where Wine fails that way too, and by the error Windows gives where it does not (Wine never
// refuses a second open of a port, so "in use" is checked by its words alone).
#include "broker_options.h"
#include "support/files.h"
#include "platform/core/engine_core.h"
#include "platform/core/serial_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

bool StartsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

struct RefusedOpen {
    unsigned long windowsError;
    int code;
    const char *firstWords;
};

TEST(WindowsPortErrors, EachRefusalAUserMeetsIsWordedByWhatWindowsSaid) {
    const RefusedOpen refusals[] = {
        {ERROR_FILE_NOT_FOUND, COM_ERR_NO_DEVICE, "COM3 (COM3): no such port.\n"},
        {ERROR_PATH_NOT_FOUND, COM_ERR_NO_DEVICE, "COM3 (COM3): no such port.\n"},
        // One answer for a port that another program holds and for one this user may not open.
        {ERROR_ACCESS_DENIED, COM_ERR_IN_USE, "COM3 (COM3) is in use by another program or not permitted.\n"},
        {ERROR_SHARING_VIOLATION, COM_ERR_IN_USE, "COM3 (COM3) is in use by another program or not permitted.\n"},
        {ERROR_GEN_FAILURE, COM_ERR_OPEN_FAILED, "COM3 (COM3) could not be opened: "},
    };
    for (const RefusedOpen &refused : refusals) {
        SCOPED_TRACE(refused.windowsError);
        EXPECT_EQ(engine::FailComOpen(3, "COM3", refused.windowsError), refused.code);
        const std::string said = GetRS232ErrorString(refused.code);
        EXPECT_TRUE(StartsWith(said, refused.firstWords)) << said;
    }
    // Any other failure in the system's own words, not by its number.
    engine::FailComOpen(3, "COM3", ERROR_GEN_FAILURE);
    const std::string said = GetRS232ErrorString(COM_ERR_OPEN_FAILED);
    EXPECT_EQ(said.find("Windows error"), std::string::npos) << said;
    EXPECT_EQ(said.back(), '.');
}

TEST(WindowsPorts, WhatIsNoPortIsRefusedForWhatItIs) {
    TempFolder folder;
    const std::string file = folder.path("not-a-port.txt");
    std::FILE *made = std::fopen(file.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    const struct {
        const char *device;
        int code;
    } devices[] = {
        {"COM250", COM_ERR_NO_DEVICE},
        {"\\\\.\\COM251", COM_ERR_NO_DEVICE},
        {file.c_str(), COM_ERR_NOT_SERIAL},
    };
    for (const auto &device : devices) {
        SCOPED_TRACE(device.device);
        EXPECT_EQ(OpenComConfig(5, device.device, 1200, 0, 8, 1, 512, 512), device.code);
        EXPECT_EQ(GetInQLen(5), COM_ERR_NOT_OPEN);
    }
}

TEST(WindowsLogFiles, NamesThatAreDevicesOnWindowsAreNoLogFiles) {
    TempFolder folder;
    for (const std::string &name :
         {std::string("NUL"), folder.path("COM1.txt"), folder.path(""), std::string("\\\\.\\COM1"),
          std::string("\\\\?\\COM1"), std::string("\\\\?\\GLOBALROOT\\Device\\Serial0")}) {
        SCOPED_TRACE(name);
        int error = 0;
        EXPECT_EQ(OpenLogFile(name.c_str(), 0, &error), nullptr);
        EXPECT_EQ(error, FILE_ERR_NOT_REGULAR);
        EXPECT_EQ(CheckLogFileWritable(name.c_str()), FILE_ERR_NOT_REGULAR);
    }
}

TEST(WindowsLogFiles, TheWriterHoldsItsFileAndReadersMayStillReadIt) {
    TempFolder folder;
    const std::string name = folder.path("held.txt");
    int error = 0;
    std::FILE *writer = OpenLogFile(name.c_str(), 0, &error);
    ASSERT_NE(writer, nullptr) << GetLogFileErrorString(error);
    ASSERT_EQ(WriteWhole(writer, "record\r\n", 8), 0);

    EXPECT_EQ(OpenLogFile(name.c_str(), 1, &error), nullptr);
    EXPECT_EQ(error, FILE_ERR_LOCKED);
    EXPECT_EQ(CheckLogFileWritable(name.c_str()), FILE_ERR_LOCKED);
    EXPECT_TRUE(IsSameFile(writer, name.c_str()));
    std::FILE *other = std::fopen(folder.path("other.txt").c_str(), "wb");
    ASSERT_NE(other, nullptr);
    std::fclose(other);
    EXPECT_FALSE(IsSameFile(writer, folder.path("other.txt").c_str()));
    EXPECT_EQ(LogFileLength(writer), 8);

    std::FILE *reader = OpenFileForReading(name.c_str());
    ASSERT_NE(reader, nullptr);
    char bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, reader), 8u);
    std::fclose(reader);
    std::fclose(writer);
    EXPECT_EQ(CheckLogFileWritable(name.c_str()), 0);
}

// A named pipe that tells whether anybody has opened it since it began to listen: a device that
// no path of a log or an export may reach.
class ListeningPipe {
  public:
    explicit ListeningPipe(const std::string &name) {
        const std::wstring path = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
        pipe_ = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                 0, nullptr);
        waiting_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        listening_ = pipe_ != INVALID_HANDLE_VALUE && waiting_.hEvent && !ConnectNamedPipe(pipe_, &waiting_) &&
                     GetLastError() == ERROR_IO_PENDING;
    }
    ~ListeningPipe() {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CancelIo(pipe_);
            CloseHandle(pipe_);
        }
        if (waiting_.hEvent)
            CloseHandle(waiting_.hEvent);
    }
    ListeningPipe(const ListeningPipe &) = delete;
    ListeningPipe &operator=(const ListeningPipe &) = delete;

    bool listening() const { return listening_; }
    bool opened() const { return WaitForSingleObject(waiting_.hEvent, 0) == WAIT_OBJECT_0; }

  private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    OVERLAPPED waiting_{};
    bool listening_ = false;
};

// What a path of each form reaches, told apart before it is opened: \\?\ and \??\ hand a name to
// the system untouched, where it is a device unless it is a drive's, a share's or a volume's file.
TEST(WindowsLogFiles, DevicesInEveryFormOfAPathAreRefusedBeforeTheyAreOpened) {
    const std::string pipe = "zek640-test-" + std::to_string(GetCurrentProcessId());
    const std::string forms[] = {
        "\\\\?\\pipe\\" + pipe, "\\??\\pipe\\" + pipe, "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\" + pipe,
        "\\\\.\\pipe\\" + pipe, "//./pipe/" + pipe,    "//?/pipe/" + pipe,
    };
    const struct {
        const char *what;
        bool (*refused)(const std::string &path);
    } uses[] = {
        {"a log begun",
         [](const std::string &path) {
             int error = 0;
             return !OpenLogFile(path.c_str(), 0, &error) && error == FILE_ERR_NOT_REGULAR;
         }},
        {"a log appended to",
         [](const std::string &path) {
             int error = 0;
             return !OpenLogFile(path.c_str(), 1, &error) && error == FILE_ERR_NOT_REGULAR;
         }},
        {"a log checked",
         [](const std::string &path) { return CheckLogFileWritable(path.c_str()) == FILE_ERR_NOT_REGULAR; }},
        {"a log read", [](const std::string &path) { return OpenFileForReading(path.c_str()) == nullptr; }},
        {"an export",
         [](const std::string &path) {
             return ExportFileProblem(path.c_str(), "") == path + " is not a regular file.";
         }},
    };
    for (const std::string &form : forms) {
        for (const auto &use : uses) {
            SCOPED_TRACE(form + " as " + use.what);
            const ListeningPipe listening(pipe);
            ASSERT_TRUE(listening.listening());
            EXPECT_TRUE(use.refused(form));
            EXPECT_FALSE(listening.opened());
        }
    }
}

// The \\?\ form of a full path, which Windows hands to the system as it is, with no / in it.
std::string Untouched(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "\\\\?\\" + path;
}

TEST(WindowsLogFiles, AFileNamedUntouchedIsALogFileStill) {
    TempFolder folder;
    const std::string untouched = Untouched(folder.path("untouched.csv"));
    int error = 0;
    std::FILE *log = OpenLogFile(untouched.c_str(), 0, &error);
    ASSERT_NE(log, nullptr) << GetLogFileErrorString(error);
    EXPECT_EQ(WriteWhole(log, "record\n", 7), 0);
    std::fclose(log);
    EXPECT_EQ(ReadFileBytes(folder.path("untouched.csv")), "record\n");
    EXPECT_EQ(CheckLogFileWritable(untouched.c_str()), 0);
    std::FILE *reader = OpenFileForReading(untouched.c_str());
    EXPECT_NE(reader, nullptr);
    if (reader)
        std::fclose(reader);
    EXPECT_EQ(ExportFileProblem(untouched.c_str(), ""), "");
    const std::string untouchedFolder = Untouched(folder.path());
    EXPECT_EQ(ExportFileProblem(untouchedFolder.c_str(), ""), untouchedFolder + " is a folder, not a regular file.");
}

std::string WrittenFile(const std::string &path, const char *text) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fputs(text, file);
        std::fclose(file);
    }
    return path;
}

// The file's access list: this user may use it, and whoever `others` names (in SDDL) as well;
// nothing is inherited from its folder.
bool SetAccessList(const std::string &path, const std::wstring &others) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE user[256];
    DWORD size = sizeof user;
    const bool known = GetTokenInformation(token, TokenUser, user, size, &size);
    CloseHandle(token);
    wchar_t *sid = nullptr;
    if (!known || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user)->User.Sid, &sid))
        return false;
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")" + others;
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    const std::wstring wide(path.begin(), path.end());
    const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t *>(wide.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, list, nullptr);
    LocalFree(descriptor);
    return set == ERROR_SUCCESS;
}

bool RunsOnWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The settings pass or fail before the broker's library is looked for, which is not beside the tests.
MqttSettings SettingsWithPasswordFile(const std::string &passwordFile) {
    MqttSettings settings;
    settings.url = "mqtt://localhost/lab";
    settings.userName = "logger";
    settings.clientId = "zek640-test";
    settings.passwordFile = WrittenFile(passwordFile, "secret\r\n");
    return settings;
}

// Under Wine, which keeps no access list of a file's own, a new file may be read by everybody anyway.
TEST(WindowsMqttSettings, APasswordFileThatOthersMayReadIsRefused) {
    TempFolder folder;
    const MqttSettings settings = SettingsWithPasswordFile(folder.path("password"));
    ASSERT_TRUE(SetAccessList(settings.passwordFile, L"(A;;FR;;;WD)")); // Everyone may read it
    std::string problem;
    EXPECT_EQ(MqttOpen(&settings, &problem), MQTT_ERR_BAD_SETTINGS) << problem;
    EXPECT_NE(problem.find("can be read by other users"), std::string::npos) << problem;
}

TEST(WindowsMqttSettings, APrivatePasswordFileIsTaken) {
    if (RunsOnWine())
        GTEST_SKIP() << "Wine keeps no access list of a file's own: its mode on Linux says who may read it";
    TempFolder folder;
    const MqttSettings settings = SettingsWithPasswordFile(folder.path("password"));
    ASSERT_TRUE(SetAccessList(settings.passwordFile, L""));
    std::string problem;
    EXPECT_EQ(MqttOpen(&settings, &problem), MQTT_ERR_START_FAILED) << problem;
    EXPECT_NE(problem.find("mosquitto.dll is not installed beside"), std::string::npos) << problem;
}

// The broker's default client id names the computer, as Windows names it. Wine answers with the name
// of the Linux machine it runs on, which the build hands the test (up to its first dot, as a DNS host
// name is kept).
TEST(WindowsHost, TheClientIdNamesTheComputer) {
    const char *linuxHost = std::getenv("ZEK640_LINUX_HOST_NAME");
    if (!RunsOnWine() || !linuxHost)
        GTEST_SKIP() << "the computer's expected name is known only under Wine, from the build";
    const std::string host = std::string(linuxHost).substr(0, std::string(linuxHost).find('.'));
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(GetHostName(), host);
    EXPECT_EQ(Default_Client_Id("COM1"), "zek640-" + host + "-COM1");
}

} // namespace
