// How the tests start their programs: the descriptors, environment and signals a child begins with,
// and what a program that cannot be run ends with.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The lowest number from which two descriptors in a row are free.
int TwoFreeDescriptors() {
    int fd = 3;
    while (IsOpen(fd) || IsOpen(fd + 1))
        ++fd;
    return fd;
}

// The exit code of a program run to its end, with its standard output.
struct Ended {
    int exitCode;
    std::string output;
};

Ended RunToEnd(ChildSetup setup) {
    ChildOutput output;
    setup.stdoutFd = output.writeEnd();
    ChildProcess child(setup);
    output.CloseWriteEnd();
    std::string said = output.ReadAll();
    return {child.Wait(10000), said};
}

} // namespace

// Descriptors whose numbers cross (the test's 3 becomes the child's 4 and its 4 the child's 3) each
// arrive where they were sent, and the child holds none that it was not given.
TEST(ChildProcessStart, PlacesCrossingDescriptorsAndNoOthers) {
    int first[2], second[2], stray[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    ASSERT_EQ(pipe(stray), 0); // inherited on exec, were it not for the helper
    const int low = TwoFreeDescriptors();
    ASSERT_EQ(dup2(first[1], low), low);
    ASSERT_EQ(dup2(second[1], low + 1), low + 1);
    for (int fd : {first[1], second[1]})
        close(fd);

    ChildSetup setup;
    const std::string lowText = std::to_string(low), highText = std::to_string(low + 1);
    setup.command = {"bash", "-c",
                     "echo low >&" + lowText + "; echo high >&" + highText + "; test -e /dev/fd/" +
                         std::to_string(stray[1]) + " && echo stray held"};
    setup.passedFds = {{low + 1, low}, {low, low + 1}};
    const Ended run = RunToEnd(setup);
    for (int fd : {low, low + 1, stray[1]})
        close(fd);

    EXPECT_EQ(run.exitCode, 1) << "the last test fails: the stray descriptor is closed";
    EXPECT_EQ(run.output, "");
    char said[16] = {};
    EXPECT_EQ(read(first[0], said, sizeof said - 1), 5);
    EXPECT_STREQ(said, "high\n") << "the test's " << low << " is the child's " << low + 1;
    char other[16] = {};
    EXPECT_EQ(read(second[0], other, sizeof other - 1), 4);
    EXPECT_STREQ(other, "low\n") << "the test's " << low + 1 << " is the child's " << low;
    for (int fd : {first[0], second[0], stray[0]})
        close(fd);
}

// A variable given to the child takes the place of the test's own of that name; the others are
// inherited, or not at all without inheritEnvironment.
TEST(ChildProcessStart, GivenVariablesOverrideTheInheritedOnes) {
    setenv("ZEK_CHILD_SETTING", "the test's", 1);
    setenv("ZEK_CHILD_OTHER", "inherited", 1);
    ChildSetup setup;
    setup.command = {"sh", "-c", "env | grep '^ZEK_CHILD_' | sort"};
    setup.environment = {"ZEK_CHILD_SETTING=the child's"};
    EXPECT_EQ(RunToEnd(setup).output, "ZEK_CHILD_OTHER=inherited\nZEK_CHILD_SETTING=the child's\n");

    setup.command = {"/bin/sh", "-c", "env | grep '^ZEK_CHILD_'"};
    setup.inheritEnvironment = false;
    EXPECT_EQ(RunToEnd(setup).output, "ZEK_CHILD_SETTING=the child's\n");
    unsetenv("ZEK_CHILD_SETTING");
    unsetenv("ZEK_CHILD_OTHER");
}

// A program that cannot be run ends with 127, one whose folder cannot be entered with 126, as a
// shell says; the exec's errno tells why.
TEST(ChildProcessStart, ProgramThatCannotRunEndsWith127) {
    struct Case {
        std::vector<std::string> command;
        std::string folder;
        int exitCode;
        int execError;
    };
    const Case cases[] = {
        {{"/nonexistent/zek640-program"}, "", 127, ENOENT},
        {{"zek640-program-in-no-folder-of-path"}, "", 127, ENOENT},
        {{"/dev/null"}, "", 127, EACCES},
        {{"true"}, "/nonexistent", 126, 0},
        {{"true"}, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command[0] + " in '" + c.folder + "'");
        ChildSetup setup;
        setup.command = c.command;
        setup.folder = c.folder;
        int execError = -1;
        ChildProcess child;
        ASSERT_TRUE(child.Start(setup, &execError));
        EXPECT_EQ(execError, c.execError);
        EXPECT_EQ(child.Wait(10000), c.exitCode);
    }
}

// The child's ending signals are at their defaults and unblocked, whatever the test has set: a
// SIGTERM ends it.
TEST(ChildProcessStart, EndingSignalsStartAtTheirDefaults) {
    struct sigaction ignored {
    }, before{};
    ignored.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGTERM, &ignored, &before), 0);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &mask), 0);

    ChildSetup setup;
    setup.command = {"sleep", "30"};
    ChildProcess terminated(setup), interrupted(setup);
    sigaction(SIGTERM, &before, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    ASSERT_TRUE(terminated.Started() && interrupted.Started());
    EXPECT_EQ(terminated.Stop(10000), 128 + SIGTERM);
    ASSERT_TRUE(interrupted.Signal(SIGINT));
    EXPECT_EQ(interrupted.Wait(10000), 128 + SIGINT);
}

// What a child writes comes back line by line, and whole once it has closed its end.
TEST(ChildOutputRead, LinesThenTheRest) {
    ChildOutput output;
    ChildSetup setup;
    setup.command = {"printf", "first\\nsecond\\nrest\\nof it"};
    setup.stdoutFd = output.writeEnd();
    ChildProcess child(setup);
    output.CloseWriteEnd();
    EXPECT_EQ(output.ReadLine(), "first");
    EXPECT_EQ(output.ReadLine(), "second");
    EXPECT_EQ(output.ReadAll(), "rest\nof it");
    EXPECT_EQ(output.ReadLine(), "") << "nothing after the end";
    EXPECT_EQ(child.Wait(10000), 0);
}
