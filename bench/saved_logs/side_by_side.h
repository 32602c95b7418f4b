// Saved logs of a month and of a year side by side, in one run, with what a user would open them with
// instead and the floors under them: zek640_logger --plot and the window drawn with its statistics (each
// also pinned to two cores), gnuplot on the product's CSV export, a one-thread C parse of the values and
// cat to /dev/null, each row with its wall time, peak RSS, ratio to the C parse and goal.
#pragma once

#include <string>
#include <vector>

struct SavedLog {
    int days;
    std::string path;
};

// Where the runs find what they start: the logger, the bench itself (its --open-window), the C parse and
// measured_run, which starts and measures each; scratch is a folder for the pictures and the CSV export.
struct SideBySidePrograms {
    std::string launcher;
    std::string logger;
    std::string self;
    std::string cParse;
    std::string scratch;
};

// Prints the table; dayLog is the one-day log the window's memory is counted over. The times are printed
// against their goals, never judged: false only when a run did not end whole (a program failed, a picture
// was not written, a log was read short).
bool Print_Side_By_Side(const SideBySidePrograms &programs, const std::string &dayLog,
                        const std::vector<SavedLog> &logs);
