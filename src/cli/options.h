// The command line as the three programs read it: GNU's long options, --name VALUE or --name=VALUE,
// flags, -h and --help, -V and --version, and a bare -- that ends the options. Plain C++.
#pragma once

#include <string>
#include <vector>

// What a program makes of an option's name.
enum {
    OPTION_UNKNOWN,  // a usage error
    OPTION_FLAG,     // --append: never a value
    OPTION_VALUE,    // --log FILE or --log=FILE
    OPTION_PASSED_ON // read by someone else (the engine's --comN=DEVICE, Qt's -platform): left as it is
};

// The kind of the option of that name (the part of "--log=a.txt" before the '='), for the program.
typedef int (*Option_Kind_Of)(const std::string &name);

// What the command line asks for: to run, or only the program's --help or --version.
enum { ASKED_RUN, ASKED_HELP, ASKED_VERSION };

struct Given_Option {
    std::string name;  // "--log"
    std::string value; // "" for a flag
};

struct Command_Line {
    int asked = ASKED_RUN;
    std::vector<Given_Option> options; // in the order given, each name at most once
    std::vector<std::string> operands; // the arguments that are no option, and all after a bare --
    std::string problem;               // "" or the first usage error, in one line
};

// Reads argv[1] to argv[argc - 1]. A separate value that begins with -- is taken for the next option:
// a variable that a service unit leaves empty must not shift the option behind it into its place.
// --help or --version anywhere before a bare -- is answered, whatever else is wrong. Operands are a
// usage error where the program takes none.
Command_Line Read_Command_Line(int argc, char *const argv[], Option_Kind_Of kind_of, bool takes_operands);

// The same for an argv that ends in a null pointer, as the engine keeps it.
Command_Line Read_Command_Line(char *const argv[], Option_Kind_Of kind_of, bool takes_operands);

// The same for the arguments after the program's name, as the window's engine hands them over.
Command_Line Read_Command_Line(const std::vector<std::string> &arguments, Option_Kind_Of kind_of, bool takes_operands);

// A usage error ends a program with this exit code, as GNU's do.
constexpr int USAGE_EXIT_CODE = 2;
