// zek640-log end to end as a service whose standard error is the journal: each message with its
// priority, the lost broker's among them.
#include "log_command_fixture.h"
#include "support/mqtt_broker.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <locale.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Run as systemd runs a service whose stderr is the journal: JOURNAL_STREAM names that stream.
std::unique_ptr<Program> StartLoggerOnJournal(const std::vector<std::string> &arguments, const std::string &folder,
                                              const std::string &journalStream) {
    std::vector<std::string> command{"/bin/sh", "-c",
                                     "JOURNAL_STREAM=$(stat -L -c %d:%i " + journalStream + ") exec \"$@\"", "sh",
                                     LOG_COMMAND_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<Program>(command, folder);
}

// In the journal, each message has its priority: the lost adapter is an error, the lost broker a
// warning, the broker reached and the port tried again are news. The readings stay on stdout, and
// there without a priority, as stdout is no journal's.
TEST(LogCommandService, MessagesToTheJournalCarryTheirPriority) {
    TempFolder folder;
    Broker broker(folder);
    ASSERT_TRUE(broker.start()) << broker.log();
    SensorPty sensor;
    const std::unique_ptr<Program> logger = StartLoggerOnJournal(
        {"--device", sensor.path(), "--log", "log.txt", "--reconnect", "0.5", "--mqtt", broker.url()}, folder.path(),
        "/proc/self/fd/2");
    const auto saidLine = [&](const std::string &line) {
        return WaitFor([&] { return AnyLineHas(logger->StderrLines(), line); }, 20000);
    };
    ASSERT_TRUE(saidLine("<6>zek640-log: MQTT: connected to " + broker.name())) << logger->StderrText();
    sensor.send(ValueFrame(21.5));
    ASSERT_TRUE(WaitFor([&] { return logger->StdoutLines().size() == 1; }, 20000)) << logger->StderrText();
    broker.stop();
    ASSERT_TRUE(saidLine("<4>zek640-log: MQTT: lost the broker " + broker.name())) << logger->StderrText();
    sensor.hangUp();
    ASSERT_TRUE(saidLine("<3>zek640-log: Connection Error: No connection!")) << logger->StderrText();
    ASSERT_TRUE(saidLine("<6>zek640-log: trying to open the port again every 0.5 s.")) << logger->StderrText();
    ASSERT_TRUE(saidLine("<3>zek640-log: ComPort Error: ")) << logger->StderrText();
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->WaitForExit(15000), 0) << logger->StderrText();
    for (const std::string &line : logger->StderrLines()) {
        EXPECT_TRUE(std::regex_search(line, std::regex("^<[346]>zek640-log: "))) << line;
        EXPECT_FALSE(Contains(line, "21.5")) << line;
    }
    const std::vector<std::string> shown = logger->StdoutLines();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(Contains(shown[0], "  0  21.5 \xC2\xB0"
                                   "C"))
        << shown[0];
    EXPECT_NE(shown[0][0], '<');
}

// A JOURNAL_STREAM that names another stream (inherited from a service by a program that was
// started from it, its stderr a file of its own) puts no priority on the lines.
TEST(LogCommandService, StreamThatIsNotTheJournalsHasNoPriorities) {
    TempFolder folder;
    const std::unique_ptr<Program> logger =
        StartLoggerOnJournal({"--device", folder.path("none")}, folder.path(), "/proc/self/fd/1");
    EXPECT_EQ(logger->WaitForExit(20000), 4) << logger->StderrText();
    const std::vector<std::string> said = logger->StderrLines();
    ASSERT_FALSE(said.empty());
    for (const std::string &line : said)
        EXPECT_EQ(line.rfind("zek640-log: ", 0), 0u) << line;
}

} // namespace
