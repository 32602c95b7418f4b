// The command line's one parser, as the three programs read their arguments with it.
#include "cli/options.h"
#include "cli/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A program with a flag, two options with values, the engine's --comN=DEVICE passed on.
int Kind_Of(const std::string &name) {
    if (name == "--append")
        return OPTION_FLAG;
    if (name == "--log" || name == "--count")
        return OPTION_VALUE;
    return name.rfind("--com", 0) == 0 ? OPTION_PASSED_ON : OPTION_UNKNOWN;
}

Command_Line Read(const std::vector<std::string> &arguments, bool takes_operands) {
    return Read_Command_Line(arguments, Kind_Of, takes_operands);
}

// "--log=a.txt --append" for the options read, in their order.
std::string Options_Text(const Command_Line &line) {
    std::string text;
    for (const Given_Option &given : line.options)
        text += (text.empty() ? "" : " ") + given.name + (given.value.empty() ? "" : "=" + given.value);
    return text;
}

std::string Operands_Text(const Command_Line &line) {
    std::string text;
    for (const std::string &operand : line.operands)
        text += (text.empty() ? "" : " ") + std::string("[") + operand + "]";
    return text;
}

struct Form {
    std::vector<std::string> arguments;
    bool takes_operands;
    int asked;
    std::string options;  // as Options_Text writes them
    std::string operands; // as Operands_Text writes them
    std::string problem;
};

TEST(CommandLine, ReadsEachFormOfAnOptionAndSaysWhatIsWrong) {
    const std::string hint = "; write --log=VALUE for one that begins with --";
    const std::vector<Form> forms = {
        {{"--log=a.txt"}, false, ASKED_RUN, "--log=a.txt", "", ""},
        {{"--log", "a.txt"}, false, ASKED_RUN, "--log=a.txt", "", ""},
        {{"--log=--x", "--append"}, false, ASKED_RUN, "--log=--x --append", "", ""}, // = takes anything
        {{"--log", "-"}, false, ASKED_RUN, "--log=-", "", ""},                       // one dash is a value
        {{"--log="}, false, ASKED_RUN, "--log", "", ""}, // empty: the program's to refuse or take
        {{"--log", ""}, false, ASKED_RUN, "--log", "", ""},
        {{"--log"}, false, ASKED_RUN, "", "", "--log needs a value"},
        {{"--log", "--append"}, false, ASKED_RUN, "", "", "--log needs a value" + hint},
        {{"--log", "--"}, false, ASKED_RUN, "", "", "--log needs a value" + hint},
        {{"--append=yes"}, false, ASKED_RUN, "", "", "--append takes no value"},
        {{"--count", "1", "--count=2"}, false, ASKED_RUN, "", "", "--count is given twice"},
        {{"--bogus"}, false, ASKED_RUN, "", "", "unknown option --bogus"},
        {{"--bogus=1"}, false, ASKED_RUN, "", "", "unknown option --bogus"},
        {{"-x"}, false, ASKED_RUN, "", "", "unknown option -x"},
        {{"--com1=/dev/ttyUSB0", "--com2=/dev/ttyUSB1", "--append"}, false, ASKED_RUN, "--append", "", ""},
        // The GNU forms of --help and --version, answered whatever else is wrong.
        {{"-h"}, false, ASKED_HELP, "", "", ""},
        {{"--help"}, false, ASKED_HELP, "", "", ""},
        {{"-V"}, false, ASKED_VERSION, "", "", ""},
        {{"--version"}, false, ASKED_VERSION, "", "", ""},
        {{"--bogus", "-h"}, false, ASKED_HELP, "", "", "unknown option --bogus"},
        {{"--log", "--version"}, false, ASKED_VERSION, "", "", "--log needs a value" + hint},
        {{"--log=--help"}, false, ASKED_RUN, "--log=--help", "", ""}, // a value, not a question
        {{"--help=all"}, false, ASKED_RUN, "", "", "--help takes no value"},
        // A bare -- ends the options.
        {{"--append", "--"}, false, ASKED_RUN, "--append", "", ""},
        {{"--", "--help"}, true, ASKED_RUN, "", "[--help]", ""},
        {{"a.txt", "--append", "--", "--log", "-b", ""}, true, ASKED_RUN, "--append", "[a.txt] [--log] [-b] []", ""},
        {{"--", "x"}, false, ASKED_RUN, "", "[x]", "unexpected argument x"},
        {{"a.txt"}, false, ASKED_RUN, "", "[a.txt]", "unexpected argument a.txt"},
        {{"-"}, true, ASKED_RUN, "", "[-]", ""}, // standard input's name is no option
    };
    for (const Form &form : forms) {
        std::string named;
        for (const std::string &argument : form.arguments)
            named += " '" + argument + "'";
        SCOPED_TRACE(named);
        const Command_Line line = Read(form.arguments, form.takes_operands);
        EXPECT_EQ(line.asked, form.asked);
        EXPECT_EQ(line.problem, form.problem);
        if (form.problem.empty()) {
            EXPECT_EQ(Options_Text(line), form.options);
            EXPECT_EQ(Operands_Text(line), form.operands);
        }
    }
}

// An argv as the system hands it: its end marked by a null pointer, or counted.
TEST(CommandLine, ReadsAnArgvByItsCountOrByItsEnd) {
    char program[] = "zek640-log", log[] = "--log", name[] = "a.txt", flag[] = "--append";
    char *argv[] = {program, log, name, flag, nullptr};
    EXPECT_EQ(Options_Text(Read_Command_Line(argv, Kind_Of, false)), "--log=a.txt --append");
    EXPECT_EQ(Options_Text(Read_Command_Line(3, argv, Kind_Of, false)), "--log=a.txt");
    EXPECT_EQ(Read_Command_Line(2, argv, Kind_Of, false).problem, "--log needs a value");
    EXPECT_EQ(Read_Command_Line(nullptr, Kind_Of, false).problem, "");
}

TEST(Text, EndingsAndShapes) {
    EXPECT_TRUE(Ends_With("log.csv", ".csv"));
    EXPECT_FALSE(Ends_With("log.CSV", ".csv"));
    EXPECT_FALSE(Ends_With("csv", ".csv"));
    EXPECT_TRUE(Ends_With_Any_Case("chart.PNG", ".png"));
    EXPECT_FALSE(Ends_With_Any_Case("chart.png.txt", ".png"));
    EXPECT_FALSE(Ends_With_Any_Case("png", ".png"));
    EXPECT_TRUE(Has_Shape("2026-11-10", "dddd-dd-dd"));
    EXPECT_FALSE(Has_Shape("2026-11-1x", "dddd-dd-dd"));
    EXPECT_FALSE(Has_Shape("2026-11-100", "dddd-dd-dd"));
    EXPECT_FALSE(Has_Shape("2026/11/10", "dddd-dd-dd"));
}

} // namespace
