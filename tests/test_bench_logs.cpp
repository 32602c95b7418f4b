// The saved-log bench's own ground: the C parse it holds the product against reads every record of a
// generated log, lines cut at its buffer's edges included, and the generated logs it keeps between runs
// are used again only while their stamp says they are whole.
#include "bench_support.h"
#include "saved_logs/kept_logs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string C_Parse(const std::string &log) {
    std::FILE *output = popen((std::string(C_PARSE_PATH) + " '" + log + "'").c_str(), "r");
    std::string text;
    char buffer[256];
    while (output && std::fgets(buffer, sizeof buffer, output))
        text += buffer;
    if (output)
        pclose(output);
    return text;
}

// What the C parse must print for the generated log: the values as the log writes them, summed in order.
std::string Expected(long long records) {
    double sum = 0;
    for (long long sample = 0; sample < records; ++sample) {
        char value[16];
        std::snprintf(value, sizeof value, "%.1f", static_cast<double>(GeneratedReading(sample)));
        sum += std::strtod(value, nullptr);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%lld records, sum %.1f\n", records, sum);
    return text;
}

long long Modified(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_mtime) : -1;
}

long long Bytes(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

void Make_Old(const std::string &path) {
    const utimbuf old{1000000000, 1000000000};
    utime(path.c_str(), &old);
}

TEST(BenchCParse, ReadsEveryRecordOfAGeneratedDayAcrossItsBufferEdges) {
    const std::string folder = MakeTempFolder();
    const std::string log = folder + "/day.log";
    ASSERT_TRUE(WriteGeneratedLog(log, 1)); // 9.8 MB: a record cut at each of its 1 MiB reads
    EXPECT_EQ(C_Parse(log), Expected(86400LL * kGeneratedPerSecond));
    std::system(("rm -rf " + folder).c_str());
}

TEST(BenchCParse, CountsOnlyTheLinesThatHoldAValue) {
    const std::string folder = MakeTempFolder();
    const std::string log = folder + "/mixed.log";
    std::ofstream(log, std::ios::binary) << "         Date & Time;     Local Time(sec);    T,\xB0"
                                            "C;\r\n\r\n"
                                            "Sat Oct 31 00:00:00 2026;                   0;    12.5;\r\n"
                                            "a line of another program\r\n"
                                            "Sat Oct 31 00:00:00 2026;                   1;   sensor;\r\n"
                                            "Sat Oct 31 00:00:01 2026;                   2;    -3.0;\r\n";
    EXPECT_EQ(C_Parse(log), "2 records, sum 9.5\n");
    std::system(("rm -rf " + folder).c_str());
}

TEST(BenchKeptLogs, AKeptLogIsUsedAgainOnlyWhileItsStampSaysItIsWhole) {
    const std::string folder = MakeTempFolder();
    const std::string log = Kept_Log(folder, 1);
    ASSERT_EQ(log, folder + "/classic-1d.log");
    EXPECT_EQ(Bytes(log), Generated_Log_Bytes(1));
    EXPECT_TRUE(Is_Kept(folder, 1));

    struct Case {
        const char *what;
        void (*spoil)(const std::string &log);
        bool writtenAgain;
    } cases[] = {
        {"untouched", [](const std::string &) {}, false},
        {"cut short by a full disk", [](const std::string &path) { truncate(path.c_str(), 4096); }, true},
        {"its stamp gone", [](const std::string &path) { std::remove((path + ".stamp").c_str()); }, true},
        {"a stamp of another generator",
         [](const std::string &path) { std::ofstream(path + ".stamp", std::ios::trunc) << "generator 0\n"; }, true},
    };
    for (const Case &c : cases) {
        Make_Old(log);
        c.spoil(log);
        EXPECT_EQ(Kept_Log(folder, 1), log) << c.what;
        EXPECT_EQ(Modified(log) != 1000000000, c.writtenAgain) << c.what;
        EXPECT_EQ(Bytes(log), Generated_Log_Bytes(1)) << c.what;
        EXPECT_TRUE(Is_Kept(folder, 1)) << c.what;
    }
    std::system(("rm -rf " + folder).c_str());
}

} // namespace
