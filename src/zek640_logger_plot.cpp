// zek640_logger --plot: a saved log drawn without a window and without a display, for a report made by cron.
#include "zek640_logger_internal.h"

#include "cli/options.h"
#include "cli/text.h"
#include "platform/ui/engine.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace window {

// --- --plot: a saved log drawn without a window -------------------------------------------------

constexpr int PLOT_EXIT_USAGE = 2;
constexpr int PLOT_EXIT_LOG_UNREADABLE = 3;
constexpr int PLOT_EXIT_OUTPUT_UNWRITABLE = 4;
constexpr int DEFAULT_PLOT_WIDTH = 1200;
constexpr int DEFAULT_PLOT_HEIGHT = 600;
// A picture of any size would be allocated whole before it is drawn.
constexpr int SMALLEST_PLOT_SIDE = 16;
constexpr int LARGEST_PLOT_SIDE = 16384;

// A log's name after a bare -- is no option, be it "--plot".
bool Wants_Plot(char *argv[]) {
    for (int i = 1; argv && argv[i] && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--plot") == 0 || std::strncmp(argv[i], "--plot=", 7) == 0)
            return true;
    return false;
}

int Number_At(const std::string &text, size_t at, size_t length) { return std::stoi(text.substr(at, length)); }

// "2026-11-10T00:00:00", or "2026-11-10" for its midnight, in local time, as seconds since 1970;
// false for any other shape or a time that does not exist (2026-02-30, 24:00:00).
bool Read_Local_Time(const std::string &text, double *seconds) {
    const bool whole_day = Has_Shape(text, "dddd-dd-dd");
    if (!whole_day && !Has_Shape(text, "dddd-dd-ddTdd:dd:dd"))
        return false;
    std::tm asked{};
    asked.tm_year = Number_At(text, 0, 4) - 1900;
    asked.tm_mon = Number_At(text, 5, 2) - 1;
    asked.tm_mday = Number_At(text, 8, 2);
    if (!whole_day) {
        asked.tm_hour = Number_At(text, 11, 2);
        asked.tm_min = Number_At(text, 14, 2);
        asked.tm_sec = Number_At(text, 17, 2);
    }
    if (asked.tm_hour > 23 || asked.tm_min > 59 || asked.tm_sec > 59)
        return false;
    asked.tm_isdst = -1; // whatever the clock said on that day
    std::tm made = asked;
    const std::time_t time = std::mktime(&made);
    if (time == static_cast<std::time_t>(-1) || made.tm_mday != asked.tm_mday || made.tm_mon != asked.tm_mon)
        return false;
    *seconds = static_cast<double>(time);
    return true;
}

bool Read_Size(const std::string &text, int *width, int *height) {
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || x > 5 || text.size() - x - 1 > 5 ||
        text.find_first_not_of("0123456789x") != std::string::npos || text.find('x', x + 1) != std::string::npos)
        return false;
    *width = std::stoi(text.substr(0, x));
    *height = std::stoi(text.substr(x + 1));
    return *width >= SMALLEST_PLOT_SIDE && *width <= LARGEST_PLOT_SIDE && *height >= SMALLEST_PLOT_SIDE &&
           *height <= LARGEST_PLOT_SIDE;
}

// One option of --plot with its value; "" or the problem.
std::string Take_Plot_Option(const std::string &option, const std::string &value, LogPlot *plot) {
    if (option == "--plot") {
        plot->log = value;
    } else if (option == "--output") {
        plot->output = value;
        if (Ends_With_Any_Case(value, ".png"))
            plot->format = PLOT_PNG;
        else if (Ends_With_Any_Case(value, ".svg"))
            plot->format = PLOT_SVG;
        else if (Ends_With_Any_Case(value, ".csv"))
            plot->format = PLOT_CSV;
        else
            return "--output " + value + ": the name must end in .png, .svg or .csv";
    } else if (option == "--from" || option == "--to") {
        if (!Read_Local_Time(value, option == "--from" ? &plot->from : &plot->to))
            return option + " " + value + ": not a local time like 2026-11-10T00:00:00";
        if (option == "--to") // the whole second: a text log's records of one second are spread over it
            plot->to = std::nextafter(plot->to + 1.0, plot->to);
    } else if (option == "--size") {
        if (!Read_Size(value, &plot->width, &plot->height))
            return "--size " + value + ": not WIDTHxHEIGHT in pixels, each 16 to 16384, like 1200x600";
    }
    return "";
}

// --plot LOG --output FILE [--from TIME] [--to TIME] [--size WxH], as --name VALUE or --name=VALUE,
// each once; "" or the one-line problem.
int Plot_Option_Kind(const std::string &name) {
    const bool known = name == "--plot" || name == "--output" || name == "--from" || name == "--to" || name == "--size";
    return known ? OPTION_VALUE : OPTION_UNKNOWN;
}

std::string Read_Plot_Arguments(char *argv[], LogPlot *plot) {
    plot->from = plot->to = std::nan("");
    plot->width = DEFAULT_PLOT_WIDTH;
    plot->height = DEFAULT_PLOT_HEIGHT;
    const Command_Line line = Read_Command_Line(argv, Plot_Option_Kind, false);
    if (!line.problem.empty())
        return line.problem + " (see zek640_logger --help)";
    for (const Given_Option &given : line.options) {
        if (given.value.empty())
            return given.name + " has an empty value";
        const std::string problem = Take_Plot_Option(given.name, given.value, plot);
        if (!problem.empty())
            return problem;
    }
    if (plot->output.empty())
        return "--plot needs --output FILE.png, FILE.svg or FILE.csv";
    if (!std::isnan(plot->from) && !std::isnan(plot->to) && plot->from > plot->to)
        return "--from is later than --to";
    return "";
}

int Plot_Command(char *argv[]) {
    LogPlot plot;
    const std::string usage_problem = Read_Plot_Arguments(argv, &plot);
    if (!usage_problem.empty()) {
        std::fprintf(stderr, "zek640_logger: %s\n", LineForTerminal(usage_problem).c_str());
        return PLOT_EXIT_USAGE;
    }
    // Dates of a text log are read as the window reads them: in the user's locale, numbers with a point.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::string said;
    const int plotted = PlotLog(&plot, &said);
    if (!said.empty()) // what went wrong, or what was skipped on the way
        std::fprintf(stderr, "zek640_logger: %s\n", LineForTerminal(said).c_str());
    if (plotted == PLOT_LOG_UNREADABLE)
        return PLOT_EXIT_LOG_UNREADABLE;
    return plotted == PLOT_DONE ? 0 : PLOT_EXIT_OUTPUT_UNWRITABLE;
}

} // namespace window
