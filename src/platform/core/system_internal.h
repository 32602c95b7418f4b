// What the core's shared files ask of the operating system's own files (the *_posix.cpp or the
// *_win32.cpp set, whichever the build takes): the few things that date-time, standard output,
// log files and the MQTT client do in each system's own way. The event loop and the serial ports
// have seams of their own (core_internal.h, serial_internal.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace engine {

// --- Date and time (datetime.cpp) -------------------------------------------------------------

bool LocalTime(std::time_t seconds, std::tm *local);
bool UtcTime(std::time_t seconds, std::tm *utc);
// strftime in the C locale, whatever locale the program is in; 0 when the text does not fit.
std::size_t StrftimeInCLocale(char *buffer, std::size_t size, const char *format, const std::tm &time);
// The encoding that the locale of LC_TIME writes its texts in: "UTF-8", "ISO-8859-1", ...; "" when
// the system does not tell.
std::string TimeCodeset();

// --- Standard output and standard error (output_lines.cpp) ------------------------------------

// Writes some of the bytes to the stream's descriptor: how many, or a negative number with errno.
long WriteToStream(int fd, const char *bytes, std::size_t length);
// A reader that goes away closes its stream instead of ending the program.
void KeepBrokenPipesFromEnding();
// Whether the descriptor is the stream that the service manager connected to the journal for us.
bool IsJournalStream(int fd);

// --- Log files (log_file.cpp) -----------------------------------------------------------------

// Remembers what went wrong for GetLogFileErrorString and returns code.
int RememberLogFileError(int code, const std::string &text);
// The same for an open that failed: nullptr, with the code in *error too (unless null).
FILE *FailLogFile(int code, int *error, const std::string &text);

// Whether path is a link that another user put in a folder that everybody may write and only
// owners may clean up (/tmp): such a link is followed by no file of ours, log or export.
bool IsPlantedLinkAt(const std::string &path);

// --- Export files (output_file.cpp) ---------------------------------------------------------

// What a path names now, links followed.
enum class PathKind { Missing, RegularFile, Folder, Other };
PathKind KindOfPath(const std::string &path);
// Whether the two paths reach one file (links followed, hard links alike); false when either is missing.
bool NameOneFile(const std::string &one, const std::string &other);
// Whether a writer holds the file as our loggers hold a log, or -1 with the system's words in *why
// when it cannot be looked at.
int HeldByALogger(const std::string &path, std::string *why);
// Whether this user may write the file itself (its permissions, a read-only medium).
bool MayWriteFile(const std::string &path);
// A new, empty file in the folder of path under a name of its own (*name), for writing; nullptr
// with the system's words in *why.
FILE *CreateFileBeside(const std::string &path, std::string *name, std::string *why);
// The new file made whole on the disk and closed, with the mode of what path names (when it names
// a file); false with the system's words in *why.
bool CloseWhole(FILE *stream, const std::string &path, std::string *why);
// The new file renamed to path: the name is replaced, never a file that a link there names.
bool RenameOver(const std::string &name, const std::string &path, std::string *why);
void RemoveFileNamed(const std::string &name);

// --- MQTT (mqtt.cpp, mqtt_settings.cpp) -------------------------------------------------------

// The broker client library's file: what it is loaded by and what messages call it.
extern const char *const kMqttLibraryName;
// The library, loaded; nullptr with one line in *problem that says why it cannot be.
void *LoadMqttLibrary(std::string *problem);
void *FindMqttFunction(void *library, const char *name);
void UnloadMqttLibrary(void *library);

// Starts body on a thread of its own that takes none of the signals the event loop waits for;
// false when no thread can be started.
bool StartDetachedThread(std::function<void()> body);

// What wakes the delivery thread from its wait on the broker's socket when there is news.
class MqttWakeUp {
  public:
    MqttWakeUp();
    ~MqttWakeUp();
    MqttWakeUp(const MqttWakeUp &) = delete;
    MqttWakeUp &operator=(const MqttWakeUp &) = delete;

    // What a wait found: `waited` false when this system cannot wait on both, and nothing was waited for.
    struct Ready {
        bool waited = false;
        bool readable = false; // or closed, or failed: reading says which
        bool writable = false; // only when asked for
    };

    void Wake();
    // Waits until the socket is ready (to be read, or written when wantWrite) or Wake is called, at
    // most milliseconds.
    Ready WaitWithSocket(int socket, bool wantWrite, int milliseconds);

  private:
    int readEnd_ = -1, writeEnd_ = -1;
};

// What a socket error that libmosquitto leaves in errno means, so that it is worded in one place.
enum class SocketFailure { Refused, HostUnreachable, NetworkUnreachable, TimedOut, Reset, Other };
SocketFailure KindOfSocketError(int error);
// The system's own words for a socket error.
std::string SocketErrorText(int error);

// The same for a failed look-up of the broker's name (libmosquitto leaves getaddrinfo's code).
enum class LookupFailure { UnknownHost, NoAnswer, Other };
LookupFailure KindOfLookupError(int error);
// The system's own words for it; "" when the code is none of a look-up's.
std::string LookupErrorText(int error);

// What an MQTT packet can carry.
constexpr long kLongestMqttPassword = 65535;

// The password is the file's text without its line end; false with one line in *problem when the
// file cannot be read, or others may read it, or others may change it or what it is. Once read,
// the process keeps it from core dumps and from other processes of its user.
bool ReadPasswordFile(const std::string &path, std::string *password, std::string *problem);
// A file the connection trusts (what: "CA file"), read once: its text is kept where nobody can
// change it for the rest of the run, and copy->path names that. false with one line in *problem
// when it cannot be read, or others may change it or what it is.
struct KeptFile {
    std::string path;
    std::shared_ptr<const void> holder; // the copy lasts as long as a KeptFile names it
};
bool KeepTrustedFile(const char *what, const std::string &path, KeptFile *copy, std::string *problem);

} // namespace engine
