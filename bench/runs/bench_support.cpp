#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

std::string MakeTempFolder() {
    char pattern[] = "/tmp/zek640-bench-XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

long StatusField(const std::string &process, const std::string &field) {
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size(), field) == 0)
            return std::atol(line.c_str() + field.size());
    return -1;
}

long StatusKiB(const std::string &process, const std::string &field) { return StatusField(process, field); }

// The process's CPU clock counts nanoseconds; /proc/<pid>/stat, read when there is no such clock, counts clock
// ticks (10 ms), too coarse for a logger that uses a few hundredths of a second a minute.
double CpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0)
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2)); // the name may hold spaces
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::set<std::string> SharedObjects(pid_t pid) {
    std::set<std::string> objects;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            objects.insert(line.substr(slash + 1));
    }
    return objects;
}

long CountLines(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return static_cast<long>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

float GeneratedReading(long long sample) { return 20.0f + static_cast<float>((sample * 37) % 200 - 100) / 10.0f; }

bool WriteGeneratedLog(const std::string &path, int days, bool isoDates) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fputs("         Date & Time;     Local Time(sec);    T,\xB0"
               "C;\r\n\r\n",
               file);
    const long long seconds = static_cast<long long>(days) * 86400;
    char date[64], line[128];
    long long sample = 0;
    for (long long second = 0; second < seconds; ++second) {
        const std::time_t time = static_cast<std::time_t>(kGeneratedLogStart + second);
        std::tm local{};
        localtime_r(&time, &local);
        std::strftime(date, sizeof date, isoDates ? "%Y-%m-%dT%H:%M:%S" : "%c", &local);
        for (int k = 0; k < kGeneratedPerSecond; ++k, ++sample) {
            const int length = std::snprintf(line, sizeof line, "%20s; %19lld; %7.1f;\r\n", date, sample,
                                             static_cast<double>(GeneratedReading(sample)));
            std::fwrite(line, 1, static_cast<std::size_t>(length), file);
        }
    }
    return std::fclose(file) == 0;
}
