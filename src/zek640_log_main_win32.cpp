// The windowless logger's entry on Windows. Windows keeps the command line in UTF-16; the narrow
// arguments of main would come in the ANSI code page, which has no 温 and turns a Ü into a byte that
// is no UTF-8, so a log named Üé温度.csv could not be opened. The logger takes them in UTF-8.
#include "platform/core/win32_text.h"
#include "zek640_log.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t *argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(engine::Utf8FromWide(argv[i]));
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return Zek640_Log_Main(argc, pointers.data());
}
