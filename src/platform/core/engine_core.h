// The run-time engine's core, for every front end, with a window or without: the event loop
// with its timers and signals, serial ports, date-time services and log files, as small C-style
// operations, in C++ on the operating system alone (no Qt). The program's own code sees only this
// header (and engine.h for windows); the operating system stays behind it.
#pragma once

#include "platform/core/engine_limits.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Every error of the engine is a negative value of its own, whichever operation returned it: the
// families below do not overlap, so one int says which failure it was, and GetEngineErrorString
// words any of them.
const char *GetEngineErrorString(int errorCode);

// Engine, panel and control errors (negative results).
enum {
    UI_ERR_NOT_INITIALISED = -1,
    UI_ERR_NO_RESOURCE = -2,
    UI_ERR_BAD_RESOURCE = -3,
    UI_ERR_NO_SUCH_PANEL = -4,
    UI_ERR_UNKNOWN_CALLBACK = -5,
    UI_ERR_BAD_PANEL = -6,
    UI_ERR_BAD_CONTROL = -7,
    UI_ERR_BAD_ATTRIBUTE = -8,
    UI_ERR_WRONG_TYPE = -9,
    UI_ERR_BAD_ARGUMENT = -10,
};

// Serial port errors (negative results); GetRS232ErrorString words them.
enum {
    COM_ERR_BAD_PORT_NUMBER = -101,
    COM_ERR_NOT_OPEN = -102,
    COM_ERR_NO_DEVICE = -103,
    COM_ERR_PERMISSION = -104,
    COM_ERR_IN_USE = -105,
    COM_ERR_NOT_SERIAL = -106,
    COM_ERR_SETTINGS = -107,
    COM_ERR_OPEN_FAILED = -108,
    COM_ERR_PORT_FAILED = -109,            // the device went away or hung up while open
    COM_ERR_MAPPED_BY_COMMAND_LINE = -110, // --comN=DEVICE chose the device for the whole run
};

// Engine set-up without windows. argv ends with a null pointer; --comN=DEVICE is taken from it.
// Returns 1 on success, INIT_USAGE_ERROR for a mistyped --com option (a usage error, which a
// program ends with exit code 2), or 0 when the engine cannot start (the signals cannot be
// watched), each failure after one line on stderr that says what is wrong.
// The engine itself never ends the process.
enum { INIT_USAGE_ERROR = -1 };
int InitCoreRTE(int instance, char *argv[], int reserved);

// Event loop: callbacks run one at a time until QuitUserInterface.
int RunUserInterface(void);
int QuitUserInterface(int code);
// Runs callback(data) once the event loop has the time, after what is waiting (a window to show).
int PostDeferredCall(void (*callback)(void *data), void *data);

// Ending by a signal (SIGTERM, SIGINT, SIGHUP, caught from InitRTE or InitCoreRTE on). The
// callback is delivered like any other event, once, after open popups are closed; while the
// program ends, popups return at once without showing. Without a callback the event loop just
// ends (QuitUserInterface(0)).
void SetTerminationCallback(void (*callback)(void));

// SIGHUP, when a program asks for it, reopens its files (as logrotate expects) instead of ending it.
void SetReopenCallback(void (*callback)(void));

// A timer: callback runs every intervalSeconds, one at a time with all other callbacks, from the
// next interval on. Returns a timer id > 0, or a negative error.
int StartTimerCallback(double intervalSeconds, void (*callback)(void));

// Serial ports, by number; ComPortDevice says which device a number means.
int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
int FlushInQ(int port);
int SetComTime(int port, double timeoutSeconds);
int GetInQLen(int port); // bytes received and not yet read; negative when closed or failed
int ComRd(int port, char *buffer, int count);
const char *GetRS232ErrorString(int errorCode);
// What the user can do about a serial error beyond what its text says, for each front end to say
// in its own terms (a window's Start button, a command line's options): nothing more; open the port
// again once what the text names is done; or give the port another device. The text of the same
// error leaves it out.
enum { COM_ADVICE_NONE, COM_ADVICE_TRY_AGAIN, COM_ADVICE_OTHER_DEVICE };
int GetRS232ErrorAdvice(int errorCode);
// The device that port N means: --comN=DEVICE, else what SetComPortDevice chose, else the
// system default (/dev/ttyS<N-1>).
std::string ComPortDevice(int port);
// Chooses the device of a port for this run, as --comN=DEVICE does; "" gives the port back its
// default. The command line wins: a port it mapped keeps its device (COM_ERR_MAPPED_BY_COMMAND_LINE).
// 0, or a negative error.
int SetComPortDevice(int port, const char *device);
bool ComPortMappedByCommandLine(int port);

// A serial device on this machine, with what the system knows about it ("FTDI FT232R USB UART,
// serial number A10K3ZBC, /dev/serial/by-id/usb-FTDI_..."); an empty description when nothing.
struct SerialDeviceInfo {
    std::string device;
    std::string description;
};
// The serial devices that exist now, in the order of their paths (ttyS2 before ttyS10).
std::vector<SerialDeviceInfo> ListSerialDevices(void);
// The description of one device; a link (a /dev/serial/by-id name) is described by the device it
// leads to. "" when nothing is known or there is no such device.
std::string DescribeSerialDevice(const char *device);
// What the system knows of the adapter behind a device, each part empty where it knows nothing: the
// maker, product and serial number the USB adapter gives of itself, and the name of the
// /dev/serial/by-id link that leads to the device ("usb-FTDI_FT232R_USB_UART_A10K3ZBC-if00-port0").
struct SerialAdapterInfo {
    std::string maker;
    std::string product;
    std::string serialNumber;
    std::string byIdName;
};
SerialAdapterInfo DescribeSerialAdapter(const char *device);

// This computer's name on the network, as the system itself keeps it ("bench3"); "" when it does not
// tell. A service whose /proc shows nothing but processes still has it.
std::string GetHostName(void);

// Date and time: seconds since 1970-01-01 UTC, formatted in local time with strftime conversions.
int GetCurrentDateTime(double *dateTime);
int FormatDateTimeString(double dateTime, const char *format, char *buffer, int bufferSize);
// The same in Latin-1, for files written in it: a locale's text in another encoding is converted,
// and one with characters beyond Latin-1 (Tamil, Khmer) is replaced by the C locale's text.
int FormatLatin1DateTimeString(double dateTime, const char *format, char *buffer, int bufferSize);
// A local wall-clock time as seconds since 1970-01-01 UTC by the zone's rules (mktime): tm_isdst 0
// takes it as standard time, 1 as summer time, -1 as whichever holds; the day of the week and the
// zone are filled in. false when the system cannot tell.
bool LocalFieldsToUtc(std::tm *local, long long *utc);
// Seconds since 1970-01-01 UTC as local wall-clock fields; false when the system cannot tell.
bool UtcToLocalFields(long long utc, std::tm *local);
// strftime in the running locale (LC_TIME), for what is learnt of its dates; "" when it writes nothing.
std::string FormatLocalFields(const char *format, const std::tm &local);
// Text of a classic log (its dates in Latin-1, or in UTF-8 in older files) as UTF-8, for what is shown.
std::string LogTextAsUtf8(const std::string &text);
std::string Latin1ToUtf8(const std::string &text); // each byte the character of its value
// UTF-8 text in Latin-1; false when it is no UTF-8 or holds a character beyond Latin-1.
bool Utf8ToLatin1(const std::string &text, std::string *latin1);
// Any bytes as a JSON string that every reader takes, the one escaping of every output: quotes,
// backslashes and control characters escaped, a byte that begins no UTF-8 character as U+FFFD.
std::string JsonString(const std::string &text);
// One byte from outside as a JSON string, quoted and escaped: "9", "\"", "\u0000"; a byte above
// 0x7E as \u00XX with its value, so that the text is valid UTF-8 and the byte can be read back.
std::string JsonByteString(char byte);
// The time in UTC to the nearest millisecond, as every output of a reading writes it:
// "2026-12-19T01:04:59.712Z". A time that is no date gives "" and UI_ERR_BAD_ARGUMENT.
enum { UTC_TIME_SIZE = 32 };
int FormatUtcDateTime(double dateTime, char *buffer, int bufferSize);

// A path as messages name it: one of more than 200 characters keeps its first and last 90, with
// an ellipsis between, cut between UTF-8 characters.
std::string PathForMessage(const std::string &path);
// A line from anywhere as a terminal may show it, the line without its end: every control character
// (C0, DEL and C1, which begin a terminal's escape sequences) shown as '?', every byte sequence that
// is no UTF-8 as U+FFFD. Every message and output line of the programs goes through it.
std::string LineForTerminal(const std::string &line);

// Log files (negative results); GetLogFileErrorString words them with the file's name.
enum {
    FILE_ERR_OPEN_FAILED = -201,  // no such folder, no permission
    FILE_ERR_NOT_REGULAR = -202,  // a folder, a pipe, a device
    FILE_ERR_LOCKED = -203,       // another acquisition writes it
    FILE_ERR_WRITE_FAILED = -204, // the disk is full or the medium went away
    FILE_ERR_GONE = -205,         // deleted or moved away while open
};

// Opens a regular file for a log, emptied or (append) to be continued at its end, held for this
// writer alone until fclose; nullptr and *error when it cannot. Nothing blocks, and a file that
// another writer holds is left untouched.
FILE *OpenLogFile(const char *path, int append, int *error);
// Writes all of the bytes or, when they do not fit, none of them: the file is cut back to where
// it ended before the write. Every write goes to the file's end as it is then, so a file emptied
// under us (logrotate's copytruncate) is written from its start, without a gap of zero bytes.
int WriteWhole(FILE *file, const char *bytes, size_t length);
// The size of an open log file in bytes; -1 when the system cannot tell.
long long LogFileLength(FILE *file);
// Cuts an open log file back to its first `length` bytes, for a row cut short at its end: 0, or
// FILE_ERR_WRITE_FAILED (worded by GetLogFileErrorString).
int CutLogFile(FILE *file, long long length);
// True when path names the very file that is open (not a new one put in its place).
bool IsSameFile(FILE *file, const char *path);
// True when something is at the path: a file, a folder, a device (a link followed to what it names).
bool PathExists(const char *path);
const char *GetLogFileErrorString(int errorCode);
// A regular file opened to be read from its start, by a UTF-8 path on every system; nullptr when it
// cannot be or is no regular file (a pipe or a device would keep the reader waiting).
FILE *OpenFileForReading(const char *path);
// Whether OpenLogFile could open path for writing now, before anyone is asked about what it holds:
// 0, or the error it would meet (worded by GetLogFileErrorString). Nothing is created or changed.
int CheckLogFileWritable(const char *path);

// Export files (a picture of a chart, the CSV of a range of records): written under a name of
// their own in the target's folder and renamed to the target only when whole, with the target's
// mode, so that a failed export leaves what the name held as it was. No export goes over a log in
// use: the target is refused when it is the very file `source` names (by another path, a hard link
// or a link alike), or a log that an acquisition, ours or another program's, holds.
struct ExportFile;
// nullptr with one sentence in *problem when the target is refused or no file can be made beside it.
ExportFile *OpenExportFile(const char *path, const char *source, std::string *problem);
// Where the export's bytes go, until it is finished or discarded.
FILE *ExportFileStream(ExportFile *file);
// Puts the new file in the target's place: true, or false with one sentence in *problem and the
// target left as it was. The ExportFile is gone either way.
bool FinishExportFile(ExportFile *file, std::string *problem);
// Removes the new file, the target left as it was.
void DiscardExportFile(ExportFile *file);
// What OpenExportFile would refuse path for now, "" for nothing; nothing is created.
std::string ExportFileProblem(const char *path, const char *source);

// Standard output and standard error, one line at a time, each through a bounded queue that a
// thread of its own writes out, so that a reader who does not keep up never holds up the program.
// SIGPIPE is ignored from the first line on: a reader that goes away closes its stream.
enum { OUTPUT_STDOUT = 1, OUTPUT_STDERR = 2 };
enum { OUTPUT_QUEUED = 0, OUTPUT_DROPPED = -1, OUTPUT_CLOSED = -2 };
// The priorities of syslog that the journal files a line under: where the stream is the journal's
// (JOURNAL_STREAM names its device and inode), each line begins with its "<N>".
enum { PRIORITY_ERROR = 3, PRIORITY_WARNING = 4, PRIORITY_INFO = 6 };
// The line without its line end, written as LineForTerminal shows it. OUTPUT_DROPPED when the queue
// is full (the line is counted), OUTPUT_CLOSED when the stream's reader has gone away.
int WriteOutputLine(int stream, const std::string &line, int priority = PRIORITY_INFO);
bool OutputLinesClosed(int stream);
long long OutputLinesDropped(int stream);
// Waits until the queued lines are written, at most seconds; false when some are left.
bool FlushOutputLines(double seconds);

// A service's states for the service manager that started it (systemd's notify protocol, to
// $NOTIFY_SOCKET); nothing where none did, and nothing on Windows. Ready once it does its work, a
// status line for `systemctl status`, and alive at each tick for the watchdog (WATCHDOG_USEC).
void NotifyServiceReady(void);
void NotifyServiceStatus(const std::string &status);
void NotifyServiceAlive(void);

// MQTT: each reading, sensor error and acquisition state published to a broker, for the lab's
// dashboards and home automation. Publishing only hands the message over and returns at once;
// a thread of the engine's own delivers it, waits out a broker that is away and then sends what
// the broker missed, in order.
enum {
    MQTT_ERR_BAD_SETTINGS = -301, // the problem text says which and why
    MQTT_ERR_ALREADY_OPEN = -302,
    MQTT_ERR_NOT_OPEN = -303,
    MQTT_ERR_START_FAILED = -304,
};

// MqttStatus: what the front end's status line shows, in MqttStatusText's words.
enum { MQTT_CLOSED, MQTT_CONNECTING, MQTT_CONNECTED, MQTT_REFUSED };

// mqtt://host[:port]/topic/prefix, or mqtts:// for TLS; the ports are 1883 and 8883 unless given.
struct MqttUrl {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string prefix; // the topics are prefix/temperature, prefix/error and prefix/state
};

struct MqttSettings {
    std::string url;
    std::string userName;       // empty: none
    std::string passwordFile;   // the password alone, in a file that only its owner can read
    std::string caFile;         // mqtts: the private CA of the broker's certificate; empty: the system's
    std::string clientId;       // unique on the broker
    bool homeAssistant = false; // announce the sensor to Home Assistant's discovery
    SerialAdapterInfo adapter;  // the sensor's adapter, by which Home Assistant knows the sensor
    // Where Home Assistant looks for announcements: its MQTT integration's discovery prefix.
    std::string discoveryPrefix = "homeassistant";
};

// 0, or MQTT_ERR_BAD_SETTINGS with one line in *problem.
int MqttParseUrl(const char *url, MqttUrl *parsed, std::string *problem);

// Checks the settings and reads the password file before anything starts, then connects in the
// background. 0, or a negative error with one line in *problem: MQTT_ERR_BAD_SETTINGS for what the
// user gave, MQTT_ERR_START_FAILED when the client library is missing, unusable or fails to start.
int MqttOpen(const MqttSettings *settings, std::string *problem);

// prefix/temperature, QoS 1: the reading's payload as the logic words it,
// {"time":"2026-12-18T14:02:11.512Z","sample":12,"celsius":23.5}, with the time of the log's row.
int MqttPublishReading(const std::string &payload);
// prefix/error, QoS 1: the sensor error's payload, {"time":...,"error":5,"text":"undefined error!","code":"9"}.
int MqttPublishSensorError(const std::string &payload);
// prefix/state, retained: "acquiring", "stopped", "connection lost"; the broker itself sets
// "offline" when the logger goes away without closing. With Home Assistant's discovery, also
// prefix/problem, retained: "ON" from a sensor error or a lost connection, "OFF" from the next reading.
int MqttPublishState(const char *state);

// Publishes finalState (unless null), waits up to two seconds in the event loop for the broker
// to take what is waiting, then says goodbye. When the broker did not take it all, the
// connection just ends, and the broker sets the state to "offline" instead.
void MqttClose(const char *finalState);

int MqttStatus(void);
std::string MqttStatusText(void);
// 1 with *event when the broker did something to be told, oldest first, each once: the first
// connection ("connected to mqtt://host:1883"), a refusal, an attempt that failed in a way not told
// before ("cannot reach mqtts://localhost:8883: TLS verification failed (...)"; the same failure
// is told again only after the broker was reached), the loss of a connection ("lost the broker
// mqtt://host:1883 (the connection was reset); the log goes on, readings wait") and the return
// ("connected to mqtt://host:1883 again; 12 waiting readings sent", once they are); a broker that
// closes the connection again and again soon after connecting, in place of those losses and
// returns, once and then at most every ten minutes, with the return once a connection lasts.
int MqttTakeBrokerEvent(std::string *event);
// Readings and sensor errors given up because the broker stayed away for longer than an hour
// of readings; the oldest go first.
long long MqttDroppedCount(void);
// Messages the broker has not yet acknowledged.
int MqttWaitingCount(void);
