#include "kept_logs.h"

#include "bench_support.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Changes whenever WriteGeneratedLog writes other bytes for the same parameters.
constexpr int kGeneratorVersion = 1;
constexpr long long kHeaderBytes = 55;
constexpr long long kRecordBytes = 57; // "%20s; %19d; %7.1f;" CR LF, the C locale's %c 24 wide

long long File_Bytes(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// What the log was made from, its size last: a log cut short by a full disk or a killed run never matches.
// The dates are local times in the C locale, so the time zone is part of it.
std::string Stamp_Text(int days, long long bytes) {
    const char *zone = std::getenv("TZ");
    return "generator " + std::to_string(kGeneratorVersion) + "; from " + std::to_string(kGeneratedLogStart) + "; " +
           std::to_string(kGeneratedPerSecond) + " a second; " + std::to_string(days) +
           " days; classic, C locale; TZ=" + (zone ? zone : "(unset)") + "; " + std::to_string(bytes) + " bytes\n";
}

std::string Read_Text(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool Write_Text(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

std::string Kept_Path(const std::string &folder, int days) {
    return folder + "/classic-" + std::to_string(days) + "d.log";
}

} // namespace

long long Generated_Log_Bytes(int days) {
    return kHeaderBytes + static_cast<long long>(days) * 86400 * kGeneratedPerSecond * kRecordBytes;
}

long long Free_Bytes(const std::string &folder) {
    struct statvfs file_system {};
    if (statvfs(folder.c_str(), &file_system) != 0)
        return -1;
    return static_cast<long long>(file_system.f_bavail) * static_cast<long long>(file_system.f_frsize);
}

bool Is_Kept(const std::string &folder, int days) {
    const std::string log = Kept_Path(folder, days);
    return Read_Text(log + ".stamp") == Stamp_Text(days, File_Bytes(log));
}

std::string Kept_Log(const std::string &folder, int days) {
    const std::string log = Kept_Path(folder, days);
    const std::string stamp = log + ".stamp";
    if (Is_Kept(folder, days))
        return log;
    // The stamp goes first, so that a log left half written by a stopped run is never taken for whole.
    std::remove(stamp.c_str());
    std::fprintf(stderr, "bench_saved_logs: writing a generated log of %d days to %s\n", days, log.c_str());
    if (!WriteGeneratedLog(log, days) || File_Bytes(log) != Generated_Log_Bytes(days) ||
        !Write_Text(stamp, Stamp_Text(days, File_Bytes(log)))) {
        std::fprintf(stderr, "bench_saved_logs: the log of %d days could not be written whole to %s\n", days,
                     log.c_str());
        std::remove(log.c_str());
        return "";
    }
    return log;
}
