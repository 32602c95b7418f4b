#include "runs/runs.h"

#include "runs/children.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

Figures ParseKeyValues(const std::string &text) {
    Figures figures;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            figures[line.substr(0, equals)] = std::atof(line.c_str() + equals + 1);
    }
    return figures;
}

const std::vector<std::string> kTickEnvironment = {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C"};

// Inclusive instruction count of the function whose name holds `name`, from callgrind_annotate.
double InclusiveInstructions(const std::string &annotated, const std::string &name) {
    std::istringstream lines(annotated);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(name) == std::string::npos)
            continue;
        std::string digits;
        for (char c : line.substr(0, line.find_first_of("(:")))
            if (c >= '0' && c <= '9')
                digits += c;
        if (!digits.empty())
            return std::atof(digits.c_str());
    }
    Fail("callgrind counted nothing in " + name);
}

} // namespace

Figures Endurance(long ticks) {
    Child run = Spawn({TICKS_PATH, "--ticks", std::to_string(ticks)}, kTickEnvironment);
    const std::string output = ReadAll(run.reports);
    if (Finish(run) != 0)
        Fail("the endurance run failed");
    return ParseKeyValues(output);
}

Figures Drawing() {
    Child run = Spawn({DRAWING_PATH}, kTickEnvironment);
    const std::string output = ReadAll(run.reports);
    if (Finish(run) != 0)
        Fail("the drawing run failed");
    return ParseKeyValues(output);
}

TickInstructions CallgrindPerTick(int measured) {
    const std::string folder = TempFolder();
    const std::string out = folder + "/callgrind.out";
    const int warmUp = 1200;
    Child run = Spawn({"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + out, "--collect-atstart=no",
                       "--toggle-collect=*Measured_Tick*", "--toggle-collect=*Measured_Repaint*", TICKS_PATH, "--ticks",
                       std::to_string(warmUp + measured), "--measure-from", std::to_string(warmUp),
                       "--warm-up-without-repaint"},
                      kTickEnvironment);
    ReadAll(run.reports);
    if (Finish(run) != 0)
        Fail("the callgrind run failed (scripts/setup installs valgrind)");
    Child annotate = Spawn({"callgrind_annotate", "--inclusive=yes", "--threshold=100", out}, {});
    const std::string annotated = ReadAll(annotate.reports);
    Finish(annotate);
    std::remove(out.c_str());
    rmdir(folder.c_str());
    return {InclusiveInstructions(annotated, "Measured_Tick") / measured,
            InclusiveInstructions(annotated, "Measured_Repaint") / measured};
}
