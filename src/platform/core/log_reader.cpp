#include "platform/core/log_reader.h"

struct LogReader::State {};

LogReader::LogReader(std::string path) : path_(std::move(path)), state_(std::make_unique<State>()) {}
LogReader::~LogReader() = default;
LogReader::LogReader(LogReader &&) noexcept = default;
LogReader &LogReader::operator=(LogReader &&) noexcept = default;

LogReadReport LogReader::readInto(History *, const LogReadProgress &) {
    LogReadReport report;
    report.result = LOG_READ_OPEN_FAILED;
    return report;
}

long long LogReader::exportCsv(double, double, std::FILE *) const { return -1; }
long long LogReader::exportCsv(double, double, const std::string &) const { return -1; }
