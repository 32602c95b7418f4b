#include "bench_support.h"

#include <cstdlib>
#include <fstream>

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
