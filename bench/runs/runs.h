// The runs: each starts the programs it measures, feeds them from the simulator and measures them.
#pragma once

#include "runs/figures.h"

#include <functional>
#include <string>
#include <vector>

// Lines of the logger's log that are not records: its header and the empty line after it.
constexpr long kLogHeaderLines = 2;

// --- The window under Xvfb (DISPLAY set): the logger beside the floor ---------------------------------------

// Process start to window mapped (its first expose, as the probe reports it), in milliseconds.
double StartUpMs(const std::string &program);

// The logger with the simulator at one frame a second, Start pressed as an operator would.
WindowRun LoggerAcquiring(int seconds);

// The floor reading the same simulator and logging what it reads.
WindowRun FloorAcquiring(int seconds);

// The window shown and nothing started, for at most 20 s.
WindowRun LoggerIdle(int seconds);
WindowRun FloorIdle(int seconds);

// --- Without a window: zek640-log beside the C loop and the pyserial loop ------------------------------------

// A program that logs the sensor to a file without a window.
struct HeadlessLogger {
    std::string name;
    std::vector<std::string> args; // the command line, the device and the log file in it
    long headerLines;              // lines of the log that are not records
    std::string missing;           // what to say when it cannot even start
};

// A logger given the device it reads and the log it writes.
using HeadlessProgram = std::function<HeadlessLogger(const std::string &device, const std::string &log)>;

HeadlessLogger ZekLog(const std::string &device, const std::string &log);
HeadlessLogger ZekLogToBroker(const std::string &device, const std::string &log, const std::string &brokerUrl);
HeadlessLogger TermiosLoop(const std::string &device, const std::string &log);
HeadlessLogger PyserialLoop(const std::string &device, const std::string &log);

// CPU and memory over `seconds` from the first record, with a simulator of its own at one frame every
// `frameInterval` seconds; the records counted once it has ended on SIGTERM, as a service manager stops it. Each
// logger is measured alike.
LoggerRun HeadlessRunningCost(const HeadlessProgram &program, int seconds, double frameInterval = 1);

// peers/bare_publisher: a plain libmosquitto client that publishes a reading every `interval` seconds to the
// broker on loopback `port`, on the topic zek640-log uses, `burst` at a time, and waits for each
// acknowledgement. Measured as the loggers are over `seconds` from its connection; its records are the
// messages the broker acknowledged.
LoggerRun BarePublisherCost(int port, int seconds, double interval, int burst);

// --- Ticks driven flat out through the program's own callbacks (bench_ticks) ---------------------------------

// The endurance run's figures: records, log bytes, memory over time, records per second, time per tick.
Figures Endurance(long ticks);

// Instructions per tick with the chart full (1,200 points), the mean over `measured` ticks.
TickInstructions CallgrindPerTick(int measured);

// --- A month of records drawn on the whole run's chart (bench_drawing) ---------------------------------------

// Step times over the fixed sequence of zooms and pans, and the most points handed to a pixel column.
Figures Drawing();
