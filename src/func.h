// The logger's logic and its program state, shared by the window and the terminal logger: the
// sensor frame reader, the log file and the sampling step with its silence rule.
#pragma once

#include "platform/core/engine_core.h"
#include "runlog/log_format.h"
#include "runlog/log_writer.h"
#include "sensor_frames.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Program state; all zero or empty when the program starts.
extern bool Timer_Enabled;       // an acquisition is running
extern int ComPortNumber;        // serial port of the acquisition
extern int ComErr;               // result of opening it; negative is an error code
extern int Timeout_Counter;      // consecutive polls that found the sensor silent
extern bool File_Open;           // the log file is open
extern std::string file_name;    // the log file's path, of any length
extern FILE *file_out;           // the log file
extern int64_t time_counter;     // sample number of the next record
extern char date_time_buff[256]; // date and time of the record being written, in any locale
extern char record_time[32];     // the same time in UTC, as every output writes it: "2026-12-19T01:04:59.712Z"
extern const char *const Temp_Sensor_Errors[6];

// Sensor frames. Once a tick, Take_Sensor_Input takes what the sensor sent and counts silent
// polls; then Get_T hands out the whole frames among it, one a call, in order, as
// Next_Sensor_Frame does (sensor_frames.h).
void Take_Sensor_Input(void);
int Get_T(float *T, int *sensor_error, char *sensor_code);
void Clear_Sensor_Input(void); // a new acquisition starts with nothing half-received
// Whether the last poll found the port failed (adapter pulled out, line hung up), which the
// silence rule counts as one more silent poll.
bool Sensor_Port_Gone(void);

// The serial port of the acquisition, ComPortNumber, at the sensor's 1200 8N1; "" for the
// device that the port number names. Sets ComErr; negative when the port cannot be opened.
int Open_Sensor_Port(const char *device);
// The same without emptying the input queue, for a sensor whose device was gone and has come
// back: what waits there is what it sent since, its first frames.
int Reopen_Sensor_Port(const char *device);

// One sampling tick: every reading and sensor error is logged, then shown by the front end's own
// display as the record it was logged as, with its time and sample number; one that cannot be logged is not
// shown. The silence rule ends the acquisition. SAMPLE_DONE, SAMPLE_CONNECTION_LOST (eleven
// silent polls) or SAMPLE_WRITE_FAILED (Log_File_Error says why). Bytes that have made no frame
// for ten ticks (five seconds) while they still arrive, a wrong device or a wrong speed, are told
// once, until the next frame. Frames dropped among good ones, more than a quarter of at least
// eight in the last minute (120 ticks), are told once, until their share falls again: dropped of
// frames. A display that ends the acquisition (clears Timer_Enabled) is given nothing more of the
// tick: the rest is neither logged nor shown.
struct Sensor_Display {
    void (*reading)(const Record &reading);
    void (*sensor_error)(const Record &sensor_error);
    void (*unreadable)(void);
    void (*frames_dropped)(int dropped, int frames);
    void (*event)(const Record &event); // an event row of the log; null: not shown
};
extern const char Unreadable_Input_Message[];                // what the front ends say then
bool Sensor_Input_Unreadable(void);                          // the bytes since the last frame were dropped as no frame
std::string Dropped_Frames_Message(int dropped, int frames); // what the front ends say of dropped frames
// While too many frames are dropped, the message with the last minute's counts; "" otherwise.
std::string Dropped_Frames_Now(void);
enum { SAMPLE_DONE, SAMPLE_CONNECTION_LOST, SAMPLE_WRITE_FAILED = FILE_ERR_WRITE_FAILED };
int Sample_Sensor(const Sensor_Display *display);

// The log file. The results are LOG_OK or a negative LOG_ error, the engine's error of that failure:
// not opened (for whichever reason Log_File_Error gives) or not written.
enum { LOG_OK = 0, LOG_OPEN_FAILED = FILE_ERR_OPEN_FAILED, LOG_WRITE_FAILED = FILE_ERR_WRITE_FAILED };
// The end of its name chooses its format (Log_Format_Of, runlog/log_format.h). A sensor error's row
// in CSV or JSON lines, as Log_Row writes it: its Temp_Sensor_Errors index as "error", and in JSON
// lines also the code byte the sensor sent as the string "code", which tells apart the codes that
// index 5 stands for.
std::string Sensor_Error_Row(int format, const char *time, int index, char code);
// What the event row says when the clock was set back by more than a second: the times that follow
// go with the clock again, earlier than those before.
extern const char Clock_Set_Back_Event[];
// An event of the acquisition ("start", "stop", "connection lost", "connection back") as a row of
// a CSV or JSON-lines log with its own time; nothing in the classic log or without a log. A clock
// set back is said first, to the display too (may be null). LOG_OK or LOG_WRITE_FAILED.
int Write_Log_Event(const char *event, const Sensor_Display *display);
enum { LOG_REPLACE, LOG_APPEND };
// Opens file_name: LOG_REPLACE creates or empties it and writes the header; LOG_APPEND keeps
// what it holds (a new or empty file gets the header). time_counter is set to follow the last
// record in the file, 0 when there is none.
int Open_Log_File(int mode);
// SIGHUP after a rotation: the log named path is opened (appended to) in place of the open one.
// Where path still names the open file, it simply stays open. When path cannot be opened the
// open file stays open and is written on; LOG_OPEN_FAILED, and Log_File_Error says why.
int Reopen_Log_File(const char *path);
bool Log_File_Has_Records(const char *path); // true when the file exists and is not empty
// What a file found at a log's path is: LOG_FILE_NONE (missing or empty), LOG_FILE_OURS (it
// starts as a log of the format its name chooses: with the classic header's bytes, with the CSV
// header line, or with a JSON line of ours) or LOG_FILE_FOREIGN (anything else, a torn header
// too, or more bytes after its last line end than a row has), which is never appended to.
// (The LOG_FILE_ kinds: runlog/log_writer.h.)
int Log_File_Kind(const char *path);
// Appending first makes the log end in a whole record. Of the bytes after its last line end, one of
// its rows, whole but for its line end, is ended and kept; anything else no longer than a row (a row
// cut short by a power cut) is cut off; more than a row makes the file LOG_FILE_FOREIGN.
bool Log_File_End_Is_Foreign(const char *path); // a log of ours by its start, foreign for its end alone
std::string Torn_Last_Row(const char *path);    // what appending would cut off its end; "" for nothing
std::string Torn_Row_Cut(void);                 // what the last opening of the log cut off; "" for nothing
// Bytes of a log as a message shows them: UTF-8 (the classic log's Latin-1 turned into it), each
// control character written as \xNN or \uNNNN.
std::string Log_Bytes_Shown(const std::string &bytes);
long Log_File_Size(const char *path);           // its size in bytes; -1 when it cannot be read
std::string Last_Record_Date(const char *path); // the date text of its last record; "" when none
int Write_Log_Record(float T);                  // one whole record, handed to the system at once, or none
// The classic record of reading T, with date_time_buff and time_counter; its length, as snprintf's.
int Format_Log_Record(char *record, int size, float T);
const char *Log_File_Error(void); // what went wrong with the log file last, and with which
void Close_Log_File(void);
// The time of the next row, the clock read once: date_time_buff in the locale's "%c" (in Latin-1,
// as the classic log is written) and record_time. Each comes 1 ms after the one before at least,
// so that a store keyed on the time loses none; a clock set back by more than a second is followed.
void Get_Current_DataTime(void);

// --- The acquisition, as both front ends run it ----------------------------------------------

// Publishing to an MQTT broker: readings and sensor errors as they are logged, and the state of
// the acquisition each time it changes, never twice the same: "acquiring", "connection lost" (it
// stays on the broker after the run has stopped) and "stopped". The broker is opened for the
// sensor on `device`: 0, or a negative MQTT_ERR_ with one line in *problem (MQTT_ERR_BAD_SETTINGS
// for settings that are wrong, MQTT_ERR_START_FAILED for a client library that cannot start).
int Open_Publishing(const std::string &device, MqttSettings *broker, std::string *problem);
bool Publishing(void);
void Publish_State(const char *state);
// At the program's end, the state it leaves: "stopped", or "connection lost" where a lost
// connection ended it; said unless it was said last, then the broker is said goodbye.
void Close_Publishing(const char *final_state);

// Start: the sample numbers and the silence count from 0, Timer_Enabled set, the port
// ComPortNumber opened on `device` ("" for the one its number means), the log file_name opened
// in log_mode (LOG_NONE: no log), its "start" event and the state "acquiring". 0, or the error of
// what failed: the port's COM_ERR_ (ComErr; GetRS232ErrorString words it), LOG_OPEN_FAILED or
// LOG_WRITE_FAILED (Log_File_Error says why). After a failure the front end says so, then stops.
enum { LOG_NONE = -1 };
int Start_Acquisition(const char *device, int log_mode, const Sensor_Display *display);
// A tick of the acquisition: Sample_Sensor's results, and SAMPLE_PORT_GONE when the port failed
// (the device went away, the line hung up), which a front end may take for a loss at once.
enum { SAMPLE_PORT_GONE = COM_ERR_PORT_FAILED };
int Sample_Acquisition(const Sensor_Display *display);
// A lost connection: its event row and the state "connection lost". LOG_OK or LOG_WRITE_FAILED.
int Note_Connection_Lost(const Sensor_Display *display);
// The port back after a loss: "acquiring", the "connection back" row, and sampling from a new
// silence count. LOG_OK or LOG_WRITE_FAILED.
int Resume_Acquisition(const Sensor_Display *display);
// Stop: no more ticks, the "stop" event, the log closed, the port given back, and "stopped"
// where the state was "acquiring". Harmless when nothing runs. LOG_OK, or LOG_WRITE_FAILED when
// the stop row could not be written (the records are in all the same).
int Stop_Acquisition(const Sensor_Display *display);

// Seconds on a clock that only goes forward, for how long things last; both front ends read it.
double Monotonic_Seconds(void);
