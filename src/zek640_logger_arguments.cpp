// The window's command line: the saved logs it opens, and its --help.
#include "zek640_logger_internal.h"

#include "cli/options.h"
#include "platform/ui/engine.h"
#include "zek640_logger.h"

#include <cstdio>
#include <string>
#include <vector>

namespace window {

// --- Saved logs ----------------------------------------------------------------------------------

// The window reads its --plot and --mqtt options; all else (--comN=DEVICE, Qt's -platform NAME) is
// the engine's or Qt's.
int Window_Option_Kind(const std::string &name) {
    if (name == "--plot" || (name.rfind("--mqtt", 0) == 0 && !Is_Broker_Flag(name)))
        return OPTION_VALUE;
    return Is_Broker_Flag(name) ? OPTION_FLAG : OPTION_PASSED_ON;
}

// The arguments that are no option: the logs to open, and all after a bare --. Qt has taken its
// own options out of them by now.
std::vector<std::string> Logs_Given(void) {
    return Read_Command_Line(ProgramArguments(), Window_Option_Kind, true).operands;
}

void Open_Logs(const std::vector<std::string> &logs) {
    for (const std::string &log : logs)
        OpenLogWindow(log.c_str());
}

void Open_Dropped_Logs(void) {
    std::vector<std::string> dropped;
    if (GetDroppedFiles(panelHandle, &dropped) == 0)
        Open_Logs(dropped);
}

const char USAGE[] =
    "Usage: zek640_logger [--comN=DEVICE]... [--mqtt URL ...] [Qt options] [--] [LOG]...\n"
    "       zek640_logger --plot LOG --output FILE.png|FILE.svg|FILE.csv [--from TIME] [--to TIME]\n"
    "                     [--size WxH]\n"
    "Logs a ZEK640 temperature sensor on a serial port (1200 baud, 8N1) in a window: every half\n"
    "second it polls the sensor, shows the reading, plots it and appends it to the log file.\n"
    "Each LOG given (a log it wrote: the text log, CSV or JSON lines) opens in a window of its own.\n"
    "\n"
    "  --comN=DEVICE  the device of port COM N (1 to 1024), e.g. --com1=/dev/ttyUSB0; without\n"
    "                 it COM N is /dev/ttyS<N-1>; give it once for each port to map\n"
    "  --mqtt URL     also publish to an MQTT broker: mqtt://host[:port]/topic/prefix, or\n"
    "                 mqtts:// for TLS; remembered for the next start, --mqtt \"\" turns it off\n"
    "  --mqtt-user NAME, --mqtt-password-file FILE, --mqtt-ca FILE, --mqtt-client-id ID,\n"
    "  --mqtt-discovery, --mqtt-discovery-prefix PREFIX  as zek640-log takes them\n"
    "                 (see zek640-log --help)\n"
    "  -h, --help     this text\n"
    "  -V, --version  the program's version\n"
    "  --             ends the options: each argument after it is a LOG, whatever it begins with\n"
    "\n"
    "--plot draws LOG without a window and without a display, for a report made by cron:\n"
    "  --output FILE  a PNG or SVG picture of the chart, or the records as CSV (time,celsius in\n"
    "                 UTC), chosen by the name's ending\n"
    "  --from TIME, --to TIME  only the records from and to these times, both included (--to\n"
    "                 its whole second), in local time: 2026-11-10T00:00:00 (or 2026-11-10 for\n"
    "                 its midnight); without them the whole log\n"
    "  --size WxH     the picture's size in pixels, 1200x600 without it (16 to 16384 each way)\n"
    "\n"
    "The --mqtt options take --name VALUE or --name=VALUE; an empty value (but --mqtt's) or one\n"
    "given twice is shown as an MQTT Error, and the window works on without publishing.\n"
    "Qt's own options (-platform NAME, -display DISPLAY, ...) are taken as well.\n"
    "Signals: SIGTERM, SIGINT and SIGHUP end the program as Exit does: the log is closed and\n"
    "the port given back.\n"
    "Exit codes: 0 the program ended, 1 no display to show the window on, 2 a mistyped --com option\n"
    "or one port mapped twice. With --plot: 0 written, 2 a usage error, 3 the log cannot be read or\n"
    "is refused (the line that says why names it), 4 the output cannot be written or is a log in use.\n";

// --help and --version are answered before the engine starts: they need no display.
bool Answered_Help_Or_Version(char *argv[]) {
    const int asked = Read_Command_Line(argv, Window_Option_Kind, true).asked;
    if (asked == ASKED_RUN)
        return false;
    std::fputs(asked == ASKED_HELP ? USAGE : "zek640_logger " ZEK640_VERSION "\n", stdout);
    return true;
}

} // namespace window
