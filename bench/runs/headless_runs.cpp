#include "runs/runs.h"

#include "bench_support.h"
#include "runs/children.h"
#include "runs/services.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

// Debian's interpreter, where python3-serial is installed; a python3 found first on the PATH (pyenv, a venv)
// would not see it.
const char kDebianPython[] = "/usr/bin/python3";

long RecordsIn(const std::string &log, long headerLines) { return std::max(0L, CountLines(log) - headerLines); }

// Drops what the child writes on stdout (zek640-log prints each reading there), waiting up to `milliseconds`;
// false once the child has closed it, that is, ended.
bool DropOutput(const Child &child, int milliseconds) {
    pollfd waiting{child.reports, POLLIN, 0};
    if (poll(&waiting, 1, milliseconds) <= 0)
        return true;
    char buffer[4096];
    return read(child.reports, buffer, sizeof buffer) > 0;
}

// Waits for the first record, so that the measurement leaves out the start of the program and of its interpreter.
void AwaitFirstRecord(const Child &child, const HeadlessLogger &logger, const std::string &log) {
    const long long deadline = MonotonicNanoseconds() + 30'000'000'000LL;
    while (RecordsIn(log, logger.headerLines) < 1) {
        if (!DropOutput(child, 20))
            Fail(logger.name + " ended before its first record" + logger.missing);
        if (MonotonicNanoseconds() > deadline)
            Fail(logger.name + " wrote no record in 30 s");
    }
}

void DropOutputFor(const Child &child, const HeadlessLogger &logger, int seconds) {
    const long long deadline = MonotonicNanoseconds() + seconds * 1'000'000'000LL;
    for (long long now; (now = MonotonicNanoseconds()) < deadline;)
        if (!DropOutput(child, static_cast<int>((deadline - now) / 1'000'000 + 1)))
            Fail(logger.name + " ended while it was measured");
}

} // namespace

HeadlessLogger ZekLog(const std::string &device, const std::string &log) {
    return {"zek640-log", {ZEK640_LOG_PATH, "--device", device, "--log", log}, kLogHeaderLines, ""};
}

HeadlessLogger ZekLogToBroker(const std::string &device, const std::string &log, const std::string &brokerUrl) {
    return {"zek640-log --mqtt",
            {ZEK640_LOG_PATH, "--device", device, "--log", log, "--mqtt", brokerUrl},
            kLogHeaderLines,
            ""};
}

HeadlessLogger TermiosLoop(const std::string &device, const std::string &log) {
    return {"the C loop", {TERMIOS_LOOP_PATH, device, log}, 0, ""};
}

HeadlessLogger PyserialLoop(const std::string &device, const std::string &log) {
    return {"the pyserial loop",
            {kDebianPython, PYSERIAL_LOOP_PATH, device, log},
            0,
            " (scripts/setup installs python3-serial)"};
}

LoggerRun HeadlessRunningCost(const HeadlessProgram &program, int seconds, double frameInterval) {
    SimulatedSensor sensor = StartSensor(seconds, frameInterval);
    const std::string folder = TempFolder();
    const std::string log = folder + "/log.txt";
    const HeadlessLogger logger = program(sensor.device, log);
    Child child = Spawn(logger.args, {});
    AwaitFirstRecord(child, logger, log);
    const double cpuBefore = CpuSeconds(child.pid);
    DropOutputFor(child, logger, seconds);
    LoggerRun run;
    run.figures.cpuSeconds = CpuSeconds(child.pid) - cpuBefore;
    run.figures.rssPeakKiB = StatusKiB(std::to_string(child.pid), "VmHWM:");
    run.figures.rssEndKiB = StatusKiB(std::to_string(child.pid), "VmRSS:");
    run.sharedObjects = SharedObjects(child.pid);
    if (const int ended = Finish(child, SIGTERM); ended != 0)
        Fail(logger.name + " ended with " + std::to_string(ended) + " on SIGTERM");
    Finish(sensor.simulator, SIGTERM);
    run.records = RecordsIn(log, logger.headerLines);
    std::remove(log.c_str());
    rmdir(folder.c_str());
    return run;
}

LoggerRun BarePublisherCost(int port, int seconds, double interval, int burst) {
    const std::string topic = std::string(LocalBroker::kPrefix) + "/temperature";
    const HeadlessLogger publisher{"the bare publisher",
                                   {BARE_PUBLISHER_PATH, "127.0.0.1", std::to_string(port), topic,
                                    std::to_string(interval), std::to_string(burst)},
                                   0,
                                   ""};
    Child child = Spawn(publisher.args, {});
    if (ReadLine(child.reports, 30'000) != "connected")
        Fail("the bare publisher did not connect to the broker");
    const double cpuBefore = CpuSeconds(child.pid);
    DropOutputFor(child, publisher, seconds);
    LoggerRun run;
    run.figures.cpuSeconds = CpuSeconds(child.pid) - cpuBefore;
    run.figures.rssPeakKiB = StatusKiB(std::to_string(child.pid), "VmHWM:");
    run.figures.rssEndKiB = StatusKiB(std::to_string(child.pid), "VmRSS:");
    run.sharedObjects = SharedObjects(child.pid);
    kill(child.pid, SIGTERM);
    const std::string outcome = ReadLine(child.reports, 10'000); // "<published> published, <acknowledged> acknowledged"
    if (const int ended = Finish(child); ended != 0)
        Fail("the bare publisher ended with " + std::to_string(ended) + ": " + outcome);
    const std::size_t comma = outcome.find(", ");
    run.records = comma == std::string::npos ? 0 : std::atol(outcome.c_str() + comma + 2);
    return run;
}
