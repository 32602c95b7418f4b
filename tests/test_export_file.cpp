// Export files, on real files in a temporary folder: what an export writes takes the target's
// place only when whole, with the target's mode, and never the place of a log in use, whichever
// name reaches it. Built for Windows too; what only POSIX has (symbolic links, FIFOs, modes, the
// umask, folders that everybody may write) is tested on Linux alone.
#include "support/files.h"
#include "platform/core/engine_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void Write_File(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> Names_In(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Exported(const std::string &path, const std::string &source, const std::string &bytes, std::string *problem) {
    ExportFile *file = OpenExportFile(path.c_str(), source.c_str(), problem);
    if (!file)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), ExportFileStream(file));
    return FinishExportFile(file, problem);
}

const char kLog[] = "time,sample,celsius,error,text,event\n2026-11-10T08:00:00.000Z,,,,,\"start\"\n";

// The log an export reads is refused as its target by any name that reaches it, and is left whole.
TEST(ExportFile, RefusesTheLogItReadsByAnyNameOfIt) {
    TempFolder folder;
    const std::string log = folder.path("X.csv");
    Write_File(log, kLog);
    std::filesystem::create_hard_link(log, folder.path("hard.csv"));
    std::vector<std::string> targets{log, folder.path("./X.csv"), folder.path("hard.csv")};
#ifndef _WIN32
    ASSERT_EQ(::symlink(log.c_str(), folder.path("link.csv").c_str()), 0);
    ASSERT_EQ(::symlink(folder.path().c_str(), folder.path("here").c_str()), 0);
    targets.insert(targets.end(), {folder.path("link.csv"), folder.path("here/X.csv")});
#endif
    const std::vector<std::string> names = Names_In(folder.path());
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        std::string problem;
        EXPECT_FALSE(Exported(target, log, "time,celsius\n", &problem));
        EXPECT_NE(problem.find("is the log that the export reads"), std::string::npos) << problem;
        EXPECT_EQ(ExportFileProblem(target.c_str(), log.c_str()), problem);
        EXPECT_EQ(ReadFileBytes(log), kLog);
    }
    EXPECT_EQ(Names_In(folder.path()), names) << "nothing is left beside them";
}

// A log that an acquisition of this process writes is no export's target, until it is closed.
TEST(ExportFile, RefusesALogThatAnAcquisitionWrites) {
    TempFolder folder;
    const std::string log = folder.path("run.csv");
    int error = 0;
    FILE *open = OpenLogFile(log.c_str(), 0, &error);
    ASSERT_NE(open, nullptr) << GetLogFileErrorString(error);
    ASSERT_EQ(WriteWhole(open, kLog, sizeof kLog - 1), 0);
    std::string problem;
    EXPECT_FALSE(Exported(log, "", "time,celsius\n", &problem));
    EXPECT_EQ(problem, log + " is a log that an acquisition is writing: an export is not written over it.");
    EXPECT_EQ(ReadFileBytes(log), kLog);
    std::fclose(open);
    EXPECT_TRUE(Exported(log, "", "time,celsius\n", &problem)) << problem;
    EXPECT_EQ(ReadFileBytes(log), "time,celsius\n");
}

// Until it is finished the old file stays as it was; a discarded export leaves nothing behind.
TEST(ExportFile, TakesTheTargetsPlaceOnlyWhenWhole) {
    TempFolder folder;
    const std::string target = folder.path("day.csv");
    Write_File(target, "old\n");
    std::string problem;

    ExportFile *discarded = OpenExportFile(target.c_str(), "", &problem);
    ASSERT_NE(discarded, nullptr) << problem;
    std::fputs("half", ExportFileStream(discarded));
    DiscardExportFile(discarded);
    EXPECT_EQ(ReadFileBytes(target), "old\n");
    EXPECT_EQ(Names_In(folder.path()), std::vector<std::string>{"day.csv"});

    ExportFile *file = OpenExportFile(target.c_str(), "", &problem);
    ASSERT_NE(file, nullptr) << problem;
    std::fputs("new\n", ExportFileStream(file));
    std::fflush(ExportFileStream(file));
    EXPECT_EQ(ReadFileBytes(target), "old\n") << "written beside it";
    EXPECT_EQ(Names_In(folder.path()).size(), 2u);
    ASSERT_TRUE(FinishExportFile(file, &problem)) << problem;
    EXPECT_EQ(ReadFileBytes(target), "new\n");
    EXPECT_EQ(Names_In(folder.path()), std::vector<std::string>{"day.csv"});
}

// A log that a logger takes while the export is written keeps it: the export is not put in place.
TEST(ExportFile, IsNotPutInPlaceOfALogTakenMeanwhile) {
    TempFolder folder;
    const std::string target = folder.path("run.csv");
    std::string problem;
    ExportFile *file = OpenExportFile(target.c_str(), "", &problem);
    ASSERT_NE(file, nullptr) << problem;
    std::fputs("time,celsius\n", ExportFileStream(file));
    int error = 0;
    FILE *log = OpenLogFile(target.c_str(), 0, &error);
    ASSERT_NE(log, nullptr) << GetLogFileErrorString(error);
    ASSERT_EQ(WriteWhole(log, kLog, sizeof kLog - 1), 0);
    EXPECT_FALSE(FinishExportFile(file, &problem));
    EXPECT_NE(problem.find("is a log that an acquisition is writing"), std::string::npos) << problem;
    EXPECT_TRUE(IsSameFile(log, target.c_str())) << "the logger's file still has its name";
    EXPECT_EQ(ReadFileBytes(target), kLog);
    EXPECT_EQ(Names_In(folder.path()), std::vector<std::string>{"run.csv"});
    std::fclose(log);
}

// A folder, or no name, is refused; where the folder is missing no file can be made, and that is said.
TEST(ExportFile, SaysWhyNoFileCanBeMade) {
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::create_directory(folder.path("folder.csv")));
    const struct {
        std::string path;
        std::string said;
    } refused[] = {
        {folder.path("folder.csv"), folder.path("folder.csv") + " is a folder, not a regular file."},
        {"", "No file is named for the export."},
        {folder.path("no-such-folder/day.csv"), folder.path("no-such-folder/day.csv") + " cannot be written: "},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        std::string problem;
        EXPECT_FALSE(Exported(c.path, "", "time,celsius\n", &problem));
        EXPECT_EQ(problem.rfind(c.said, 0), 0u) << problem;
    }
    EXPECT_EQ(Names_In(folder.path()), std::vector<std::string>{"folder.csv"});
}

#ifndef _WIN32
mode_t Mode_Of(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The finished export has the old file's mode, a new one the mode that the umask gives.
TEST(ExportFile, HasTheOldFilesModeOrTheUmasks) {
    TempFolder folder;
    const std::string target = folder.path("day.csv");
    Write_File(target, "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::string problem;
    ASSERT_TRUE(Exported(target, "", "new\n", &problem)) << problem;
    EXPECT_EQ(Mode_Of(target), 0640u);

    const mode_t before = ::umask(027);
    EXPECT_TRUE(Exported(folder.path("new.csv"), "", "new\n", &problem)) << problem;
    ::umask(before);
    EXPECT_EQ(Mode_Of(folder.path("new.csv")), 0640u);
}

// A set-user-ID bit of the old file does not come to the new one, which is ours.
TEST(ExportFile, KeepsThePermissionsAloneOfTheOldMode) {
    TempFolder folder;
    const std::string target = folder.path("run.png");
    Write_File(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
    std::string problem;
    ASSERT_TRUE(Exported(target, "", "png", &problem)) << problem;
    EXPECT_EQ(Mode_Of(target), 0755u);
}

// What is no regular file is refused and left as it is: a rename would put a file in the place of
// a device or a pipe. A link is replaced by the export, and the file it names is left alone.
TEST(ExportFile, RefusesWhatIsNoRegularFileAndReplacesALinkNotWhatItNames) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.path("pipe.csv").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char *said;
    } refused[] = {
        {"/dev/null", "/dev/null is not a regular file."},
        {folder.path("pipe.csv"), " is not a regular file."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        std::string problem;
        EXPECT_FALSE(Exported(c.path, "", "time,celsius\n", &problem));
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));

    Write_File(folder.path("elsewhere.csv"), "kept\n");
    ASSERT_EQ(::symlink(folder.path("elsewhere.csv").c_str(), folder.path("link.csv").c_str()), 0);
    std::string problem;
    ASSERT_TRUE(Exported(folder.path("link.csv"), "", "new\n", &problem)) << problem;
    EXPECT_EQ(ReadFileBytes(folder.path("link.csv")), "new\n");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path("link.csv")));
    EXPECT_EQ(ReadFileBytes(folder.path("elsewhere.csv")), "kept\n");
}

// In a folder that everybody may write (/tmp), a link that another user put there is refused, even
// for root, as the log's own rule refuses it; a link of our own is replaced, and what it names is
// left alone either way.
TEST(ExportFile, RefusesALinkPlantedByAnotherUserInASharedFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting a link as another user takes root";
    TempFolder folder;
    const std::string shared = folder.path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string precious = folder.path("precious.csv");
    Write_File(precious, "root's own file");
    const uid_t nobody = 65534;
    const struct {
        const char *name;
        uid_t linkOwner;
        bool refused;
    } cases[] = {{"another user's link", nobody, true}, {"our own link", 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = shared + "/report.csv";
        std::remove(target.c_str());
        ASSERT_EQ(::symlink(precious.c_str(), target.c_str()), 0);
        ASSERT_EQ(::lchown(target.c_str(), c.linkOwner, c.linkOwner), 0);
        std::string problem;
        const bool exported = Exported(target, "", "time,celsius\n", &problem);
        EXPECT_EQ(exported, !c.refused) << problem;
        if (c.refused) {
            EXPECT_EQ(problem, target + " is a link that another user put in a folder that everybody may write; it is "
                                        "not followed.");
            EXPECT_TRUE(std::filesystem::is_symlink(target));
        } else {
            EXPECT_FALSE(std::filesystem::is_symlink(target));
            EXPECT_EQ(ReadFileBytes(target), "time,celsius\n");
        }
        EXPECT_EQ(ReadFileBytes(precious), "root's own file");
    }
}

#endif

} // namespace
