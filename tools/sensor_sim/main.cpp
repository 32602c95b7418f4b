// zek640-sim: a simulated ZEK640 temperature sensor on a pseudo-terminal.
// Prints the device path on the first line of its output, then sends frames until its time
// or frame count runs out.
#include "cli/options.h"
#include "frames.h"
#include "platform/core/engine_core.h"
#include "sensor_pty.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const char USAGE[] = R"(usage: zek640-sim [options]; each value as --name VALUE or --name=VALUE
Plays a ZEK640 sensor on a new pseudo-terminal: prints the terminal's path (/dev/pts/N) on the first
line of its output, then sends frames on it (' 23.5' CR LF) until its time or frame count runs out.
Give that path to the logger: zek640_logger --com1=/dev/pts/N, zek640-log --device /dev/pts/N.

  --link PATH        also make PATH a symbolic link to the device (replaces an older link only)
  --interval SEC     seconds between frames (default 1)
  --temperature C    temperature to start from (default 23.5); it drifts slowly
  --count N          stop after N frames (the line stays open a second longer)
  --duration SEC     stop after SEC seconds (default 3600)
  --baud B           pace the bytes like a serial line at B baud (default 1200; 0: no pacing)
  --line-end END     end each frame with crlf (the sensor's, default), cr or lf
  --script STEPS     comma-separated steps played first, one per interval, then value frames:
                       value, error:CODE, silence:N (N intervals), double (two frames at once),
                       garbage:N (N bytes that are no frame), hangup (end the line and exit)
  --wait-open        send nothing until a program opens the device; the steps, the time and the
                     frame count start from there, the first step an interval later
  --seed N           seed of the temperature drift (default 1)
  -h, --help         this text
  -V, --version      the simulator's version
  --                 ends the options; the simulator takes no other arguments
Exit codes: 0 done (time or frame count reached, a signal, a hangup step), 1 no pseudo-terminal
(or none to watch for --wait-open), 2 a wrong option.
)";

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
    std::string link;
    double interval = 1.0;
    double temperature = 23.5;
    long count = -1;
    double duration = 3600;
    int baud = 1200;
    std::string lineEnd = "\r\n";
    std::vector<std::string> script;
    unsigned seed = 1;
    bool waitOpen = false;
};

// One message a line on stderr; what it names (an option, a path) is shown to the terminal, never obeyed by it.
void Say(const std::string &message) { std::fprintf(stderr, "zek640-sim: %s\n", LineForTerminal(message).c_str()); }

[[noreturn]] void Usage(const std::string &problem) {
    Say(problem);
    std::fputs(USAGE, stderr);
    std::exit(USAGE_EXIT_CODE);
}

std::vector<std::string> SplitSteps(const std::string &text) {
    std::vector<std::string> steps;
    std::stringstream stream(text);
    for (std::string step; std::getline(stream, step, ',');)
        if (!step.empty())
            steps.push_back(step);
    return steps;
}

std::string LineEnd(const std::string &name) {
    if (name == "crlf")
        return "\r\n";
    if (name == "cr" || name == "lf")
        return name == "cr" ? "\r" : "\n";
    Usage("--line-end takes crlf, cr or lf, not " + name);
}

int OptionKind(const std::string &name) {
    if (name == "--wait-open")
        return OPTION_FLAG;
    const char *const withValue[] = {"--link", "--interval", "--temperature", "--count", "--duration",
                                     "--baud", "--line-end", "--script",      "--seed"};
    for (const char *option : withValue)
        if (name == option)
            return OPTION_VALUE;
    return OPTION_UNKNOWN;
}

void TakeOption(const std::string &name, const char *value, Options *options) {
    if (name == "--link")
        options->link = value;
    else if (name == "--interval")
        options->interval = std::atof(value);
    else if (name == "--temperature")
        options->temperature = std::atof(value);
    else if (name == "--count")
        options->count = std::atol(value);
    else if (name == "--duration")
        options->duration = std::atof(value);
    else if (name == "--baud")
        options->baud = std::atoi(value);
    else if (name == "--line-end")
        options->lineEnd = LineEnd(value);
    else if (name == "--script")
        options->script = SplitSteps(value);
    else if (name == "--seed")
        options->seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
}

Options ParseOptions(int argc, char *argv[]) {
    const Command_Line line = Read_Command_Line(argc, argv, OptionKind, false);
    if (line.asked != ASKED_RUN) {
        std::fputs(line.asked == ASKED_HELP ? USAGE : "zek640-sim " ZEK640_VERSION "\n", stdout);
        std::exit(0);
    }
    if (!line.problem.empty())
        Usage(line.problem);
    Options options;
    for (const Given_Option &given : line.options) {
        if (given.name == "--wait-open") {
            options.waitOpen = true;
            continue;
        }
        if (given.value.empty()) // an empty one would quietly be taken as 0 or as nothing
            Usage(given.name + " has an empty value");
        TakeOption(given.name, given.value.c_str(), &options);
    }
    if (!(options.interval > 0) || !(options.duration > 0))
        Usage("--interval and --duration must be positive");
    return options;
}

bool MakeLink(const std::string &link, const std::string &target) {
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            Say(link + " exists and is no symbolic link; leaving it alone");
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        Say(link + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// A newer simulator may have taken the link over meanwhile; its link stays.
void RemoveLinkIfOurs(const std::string &link, const std::string &target) {
    std::vector<char> pointsAt(target.size() + 2); // room to tell a longer target apart
    const ssize_t length = readlink(link.c_str(), pointsAt.data(), pointsAt.size());
    if (length >= 0 && std::string(pointsAt.data(), static_cast<size_t>(length)) == target)
        unlink(link.c_str());
}

class Sensor {
  public:
    Sensor(const Options &options, SensorPty &line)
        : options_(options), line_(line), drift_(options.seed), celsius_(options.temperature) {}

    // The N of "garbage:N" and "silence:N": at least one.
    static int StepCount(const std::string &argument) { return std::max(1, std::atoi(argument.c_str())); }

    // Plays one step; false when the line has ended.
    bool play(const std::string &step) {
        const std::string kind = step.substr(0, step.find(':'));
        const std::string argument = step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
        if (kind == "value")
            return send(ValueFrame(nextTemperature()));
        if (kind == "error")
            return send(ErrorFrame(argument.empty() ? '3' : argument[0]));
        if (kind == "double")
            return line_.send(ended(ValueFrame(nextTemperature())) + ended(ValueFrame(nextTemperature()))) && count(2);
        if (kind == "garbage")
            return line_.sendPaced(std::string(static_cast<size_t>(StepCount(argument)), '#'), options_.baud);
        if (kind == "silence") {
            silentIntervals_ = StepCount(argument) - 1;
            return true;
        }
        if (kind == "hangup") {
            line_.hangUp();
            return false;
        }
        Say("unknown step " + step);
        return true;
    }

    bool silent() {
        if (silentIntervals_ == 0)
            return false;
        --silentIntervals_;
        return true;
    }

    bool countReached() const { return options_.count >= 0 && sent_ >= options_.count; }

  private:
    bool send(const std::string &frame) { return line_.sendPaced(ended(frame), options_.baud) && count(1); }
    std::string ended(const std::string &frame) const { return WithLineEnd(frame, options_.lineEnd); }
    bool count(long frames) {
        sent_ += frames;
        return true;
    }

    double nextTemperature() {
        std::normal_distribution<double> step(0.0, 0.05);
        celsius_ += step(drift_) + 0.02 * std::sin(static_cast<double>(sent_) / 60.0);
        return celsius_;
    }

    const Options &options_;
    SensorPty &line_;
    std::mt19937 drift_;
    double celsius_;
    long sent_ = 0;
    int silentIntervals_ = 0;
};

// A person starts the logger some seconds after the simulator: until it opens the line, the
// script waits. False when a signal ended the wait.
bool WaitForReader(SensorPty &line) {
    while (!g_stop)
        if (line.openedWithin(200))
            return true;
    return false;
}

// Plays the steps and value frames from now on, until the time or frame count runs out.
void Play(const Options &options, SensorPty &line) {
    Sensor sensor(options, line);
    const auto seconds = [](double count) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(count));
    };
    // A reader that has just opened the line flushes what came before its settings.
    const auto begin = std::chrono::steady_clock::now() + seconds(options.waitOpen ? options.interval : 0);
    const auto end = begin + seconds(options.duration);
    size_t next = 0;
    for (long tick = 0; !g_stop && !sensor.countReached(); ++tick) {
        const auto due = begin + seconds(options.interval * static_cast<double>(tick));
        if (due >= end)
            break;
        std::this_thread::sleep_until(due);
        if (sensor.silent())
            continue;
        const std::string step = next < options.script.size() ? options.script[next++] : "value";
        if (!sensor.play(step))
            break;
    }
    // The last frame may still be on its way to the reader; a hang-up now would discard it.
    if (!line.hungUp() && !g_stop)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Sends what the options ask for on the line, then takes its link away again.
void Simulate(const Options &options, SensorPty &line) {
    if (options.waitOpen)
        line.watchOpens();
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);
    const bool linked = !options.link.empty() && MakeLink(options.link, line.path());
    if (!options.waitOpen || WaitForReader(line))
        Play(options, line);
    if (linked)
        RemoveLinkIfOurs(options.link, line.path());
}

} // namespace

int main(int argc, char *argv[]) {
    const Options options = ParseOptions(argc, argv);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    try {
        SensorPty line;
        Simulate(options, line);
    } catch (const std::runtime_error &error) { // no pseudo-terminal to be had, or no watch on it
        Say(error.what());
        return 1;
    }
    return 0;
}
