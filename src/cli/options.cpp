#include "cli/options.h"

#include <set>

namespace {

int Asked_By(const std::string &name) {
    if (name == "--help" || name == "-h")
        return ASKED_HELP;
    if (name == "--version" || name == "-V")
        return ASKED_VERSION;
    return ASKED_RUN;
}

bool Is_Option(const std::string &argument) { return argument.size() > 1 && argument[0] == '-'; }

// A usage error does not hide a --help or --version given after it.
int Asked_After(int argc, char *const argv[], int from) {
    for (int i = from; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            break;
        if (Asked_By(argument) != ASKED_RUN)
            return Asked_By(argument);
    }
    return ASKED_RUN;
}

// The option at argv[*i] with its value; *i is moved past a separate value. "" or the problem.
std::string Take_Option(int argc, char *const argv[], int *i, Option_Kind_Of kind_of, Given_Option *given, int *kind) {
    const std::string argument = argv[*i];
    const size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
    given->name = argument.substr(0, equals);
    *kind = Asked_By(given->name) != ASKED_RUN ? OPTION_FLAG : kind_of(given->name);
    if (*kind == OPTION_UNKNOWN)
        return "unknown option " + given->name;
    if (*kind == OPTION_PASSED_ON)
        return "";
    if (*kind == OPTION_FLAG)
        return equals == std::string::npos ? "" : given->name + " takes no value";
    if (equals != std::string::npos) {
        given->value = argument.substr(equals + 1);
        return "";
    }
    if (*i + 1 >= argc)
        return given->name + " needs a value";
    const std::string next = argv[*i + 1];
    if (next.rfind("--", 0) == 0)
        return given->name + " needs a value; write " + given->name + "=VALUE for one that begins with --";
    given->value = next;
    ++*i;
    return "";
}

// Reads the options up to a bare -- or the first problem.
void Read_Options(int argc, char *const argv[], Option_Kind_Of kind_of, Command_Line *line, int *i) {
    std::set<std::string> names;
    for (; *i < argc; ++*i) {
        const std::string argument = argv[*i];
        if (argument == "--") {
            ++*i;
            return;
        }
        if (!Is_Option(argument)) {
            line->operands.push_back(argument);
            continue;
        }
        Given_Option given;
        int kind = OPTION_UNKNOWN;
        line->problem = Take_Option(argc, argv, i, kind_of, &given, &kind);
        if (!line->problem.empty())
            return;
        if (Asked_By(given.name) != ASKED_RUN) {
            line->asked = Asked_By(given.name);
            return;
        }
        if (kind == OPTION_PASSED_ON)
            continue;
        if (!names.insert(given.name).second) {
            line->problem = given.name + " is given twice";
            return;
        }
        line->options.push_back(given);
    }
}

} // namespace

Command_Line Read_Command_Line(int argc, char *const argv[], Option_Kind_Of kind_of, bool takes_operands) {
    Command_Line line;
    int i = 1;
    Read_Options(argc, argv, kind_of, &line, &i);
    if (line.asked != ASKED_RUN)
        return line;
    if (!line.problem.empty()) {
        line.asked = Asked_After(argc, argv, i + 1);
        return line;
    }
    for (; i < argc; ++i)
        line.operands.push_back(argv[i]);
    if (!takes_operands && !line.operands.empty())
        line.problem = "unexpected argument " + line.operands.front();
    return line;
}

Command_Line Read_Command_Line(char *const argv[], Option_Kind_Of kind_of, bool takes_operands) {
    int argc = 0;
    while (argv && argv[argc])
        ++argc;
    return Read_Command_Line(argc, argv, kind_of, takes_operands);
}

Command_Line Read_Command_Line(const std::vector<std::string> &arguments, Option_Kind_Of kind_of, bool takes_operands) {
    std::vector<char *> argv{nullptr}; // the program's name, never read
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    return Read_Command_Line(static_cast<int>(argv.size()), argv.data(), kind_of, takes_operands);
}
