#include "log_command_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

bool WaitFor(const std::function<bool()> &done, int timeoutMs, const std::function<void()> &meanwhile) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (ElapsedMs(start) > timeoutMs)
            return false;
        if (meanwhile)
            meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool AnyLineHas(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) { return Contains(line, part); });
}

std::vector<std::string> With(std::vector<std::string> environment, const std::vector<std::string> &more) {
    for (const std::string &variable : more) {
        const std::string name = variable.substr(0, variable.find('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string &old) { return old.rfind(name, 0) == 0; }),
                          environment.end());
        environment.push_back(variable);
    }
    return environment;
}

std::unique_ptr<Program> StartLogger(const std::vector<std::string> &arguments, const std::string &folder,
                                     const std::vector<std::string> &environment, int stdoutFd) {
    std::vector<std::string> command{LOG_COMMAND_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<Program>(command, folder, environment, stdoutFd);
}

std::vector<std::string> ValueFrames(const std::vector<double> &celsius) {
    std::vector<std::string> frames;
    for (double value : celsius)
        frames.push_back(ValueFrame(value));
    return frames;
}

bool HasHeader(const std::string &path) { return ReadFileBytes(path).rfind(kLogHeader, 0) == 0; }

std::ostream &operator<<(std::ostream &out, const Record &record) {
    return out << "{" << record.sample << ", " << record.celsius << "}";
}

std::vector<Record> LogRecords(const std::string &path) {
    const std::string bytes = ReadFileBytes(path);
    std::vector<Record> records;
    if (bytes.rfind(kLogHeader, 0) != 0) {
        ADD_FAILURE() << path << " does not begin with the header";
        return records;
    }
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
        ADD_FAILURE() << path << " ends in half a record";
    static const std::regex column("([^;]+); ([ 0-9]{18}[0-9]); ([ .0-9-]{6}[0-9]);");
    for (size_t at = std::strlen(kLogHeader); at < bytes.size();) {
        const size_t end = std::min(bytes.find("\r\n", at), bytes.size());
        const std::string line = bytes.substr(at, end - at);
        std::smatch fields;
        if (std::regex_match(line, fields, column))
            records.push_back({std::stol(fields[2]), std::stod(fields[3])});
        else
            ADD_FAILURE() << path << ": not a record: \"" << line << "\"";
        at = end + 2;
    }
    return records;
}

std::vector<Record> Numbered(long first, const std::vector<double> &celsius) {
    std::vector<Record> records;
    for (double value : celsius)
        records.push_back({first++, value});
    return records;
}

std::vector<Record> CsvReadings(const std::vector<std::string> &lines) {
    std::vector<Record> readings;
    static const std::regex reading(R"([^,]+,(\d+),(-?\d+\.\d),,,)");
    for (const std::string &line : lines) {
        std::smatch fields;
        if (std::regex_match(line, fields, reading))
            readings.push_back({std::stol(fields[1]), std::stod(fields[2])});
    }
    return readings;
}

bool CsvHeaderShown(const Program &program) {
    const std::vector<std::string> lines = program.StdoutLines();
    return !lines.empty() && lines[0] == "time,sample,celsius,error,text,event";
}

std::vector<std::string> FilesIn(const std::string &folder, const std::string &suffix) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int RunShell(const std::string &command, std::string *output) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output->append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ToolExists(const std::string &tool) {
    std::string ignored;
    return RunShell("command -v " + tool, &ignored) == 0;
}

std::unique_ptr<Program> StartSensorAt(const std::string &link, const std::string &folder, const std::string &script) {
    std::vector<std::string> command{SIMULATOR_PATH, "--link", link, "--interval", "0.3"};
    if (!script.empty())
        command.insert(command.end(), {"--script", script});
    return std::make_unique<Program>(command, folder);
}
