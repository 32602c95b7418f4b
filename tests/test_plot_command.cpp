// zek640_logger --plot as a real process without a display: its pictures and CSV exports, a
// log of the user's locale, usage errors, and files it must not read or write.
#include "saved_logs_fixture.h"

namespace {

// --- zek640_logger --plot, the real program without a display ----------------------------------

struct Ran {
    int exitCode;
    std::string out;
    std::string err;
};

// environment: "NAME=VALUE ..." given to the program besides; shellFirst: what the shell does before
// it starts the program (a limit to set).
Ran Run_Logger(const TempFolder &folder, const std::string &arguments, const std::string &environment = "",
               const std::string &shellFirst = "") {
    const std::string command = shellFirst + "exec env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY " +
                                environment + " " + std::string(LOGGER_PATH) + " " + arguments + " >" +
                                folder.path("out") + " 2>" + folder.path("err");
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(folder.path("out")),
            ReadFileBytes(folder.path("err"))};
}

std::string Local_Option(std::time_t time) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::localtime(&time));
    return text;
}

class PlotCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string bytes = CLASSIC_HEADER;
        for (int i = 0; i < 120; ++i)
            bytes += Classic_Record(T0 + i, i, 20.0 + (i % 10) / 10.0);
        Write_File(log(), bytes);
    }
    std::string log() const { return folder_.path("temp_log.txt"); }

    TempFolder folder_;
};

TEST_F(PlotCommand, DrawsAPngOfTheAskedSizeWithoutADisplay) {
    const Ran ran = Run_Logger(folder_, "--plot " + log() + " --output " + folder_.path("day.png") + " --size 640x360");
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    const QImage picture(QString::fromStdString(folder_.path("day.png")));
    EXPECT_EQ(picture.size(), QSize(640, 360));
    EXPECT_GT(Pixels_Of_The_Trace(picture), 200) << "the readings are drawn, not the axes alone";
}

// --plot draws the lone reading between two sensor errors too: the only colour in the picture's
// upper half, where its value lies (the others' line runs along the lower half).
TEST_F(PlotCommand, DrawsALoneReadingBetweenTwoErrorsAsADot) {
    Write_File(folder_.path("lone.jsonl"), Lone_Reading_Log());
    const Ran ran = Run_Logger(folder_, "--plot " + folder_.path("lone.jsonl") + " --output " +
                                            folder_.path("lone.png") + " --size 640x360");
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const QImage picture(QString::fromStdString(folder_.path("lone.png")));
    ASSERT_EQ(picture.size(), QSize(640, 360));
    EXPECT_GT(Pixels_Of_The_Trace(picture.copy(0, 0, 640, 180)), 0);
}

TEST_F(PlotCommand, DrawsAnSvgWithTheAxesTitles) {
    const Ran ran = Run_Logger(folder_, "--plot=" + log() + " --output=" + folder_.path("day.svg"));
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const std::string svg = ReadFileBytes(folder_.path("day.svg"));
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    QString text;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::Characters)
            text += xml.text();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Temperature, \u00b0C"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("time"))) << text.toStdString();
}

// Exactly the records from --from to --to, both included, read again from the log.
TEST_F(PlotCommand, ExportsExactlyTheRecordsOfTheRangeAsCsv) {
    const Ran ran = Run_Logger(folder_, "--plot " + log() + " --output " + folder_.path("range.CSV") + " --from " +
                                            Local_Option(T0 + 30) + " --to " + Local_Option(T0 + 59));
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const std::vector<std::string> rows = Lines_Of(folder_.path("range.CSV"));
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0], "time,celsius");
    for (int i = 30; i < 60; ++i)
        EXPECT_EQ(rows[static_cast<size_t>(i - 29)], Utc_Time(T0 + i, 0) + ",20." + std::to_string(i % 10));
}

// --to takes in the whole of its second: a day of records at two a second is 172,800 rows, from a
// text log (whose records of a second are spread over it) and from a CSV log alike.
TEST_F(PlotCommand, ADayFromItsMidnightToItsLastSecondHoldsEveryRecordOfIt) {
    std::tm midnight{};
    midnight.tm_year = 2026 - 1900;
    midnight.tm_mon = 10;
    midnight.tm_mday = 10;
    midnight.tm_isdst = -1;
    const std::time_t day = std::mktime(&midnight);
    std::string classic = CLASSIC_HEADER, csv = "time,sample,celsius,error,text,event\n";
    for (std::time_t second = day - 60; second < day + 86400 + 60; ++second)
        for (int half = 0; half < 2; ++half) {
            const int sample = static_cast<int>(2 * (second - day + 60) + half);
            classic += Classic_Record(second, sample, 20.5);
            csv += Utc_Time(second, 500 * half) + "," + std::to_string(sample) + ",20.5,,,\n";
        }
    Write_File(folder_.path("day.txt"), classic);
    Write_File(folder_.path("day.csv"), csv);
    for (const char *log : {"day.txt", "day.csv"}) {
        SCOPED_TRACE(log);
        const Ran ran = Run_Logger(folder_, "--plot " + folder_.path(log) + " --output " + folder_.path("rows.csv") +
                                                " --from 2026-11-10T00:00:00 --to 2026-11-10T23:59:59");
        ASSERT_EQ(ran.exitCode, 0) << ran.err;
        const std::vector<std::string> rows = Lines_Of(folder_.path("rows.csv"));
        EXPECT_EQ(rows.size(), 172'801u);
        ASSERT_GT(rows.size(), 1u);
        EXPECT_EQ(rows[1], Utc_Time(day, 0) + ",20.5");
        EXPECT_EQ(rows.back(), Utc_Time(day + 86399, 500) + ",20.5");
    }
}

// A text log of German dates, as the logger writes them under de_DE (Latin-1), is read under that
// locale as the window reads it.
TEST_F(PlotCommand, ReadsALogOfTheUsersLocale) {
    const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (!german)
        GTEST_SKIP() << "the de_DE locale is not installed (scripts/setup makes it)";
    const std::time_t march = 1'773'230'400; // 2026-03-11 12:00:00 UTC: "Mär"
    std::string bytes = CLASSIC_HEADER;
    for (int i = 0; i < 60; ++i) {
        const std::time_t time = march + i;
        char date[64];
        const locale_t before = uselocale(german); // the date alone: the reading keeps its point
        std::strftime(date, sizeof date, "%c", std::localtime(&time));
        uselocale(before);
        std::string latin1;
        for (const char *at = date; *at; ++at) // the logger's Latin-1 of the locale's UTF-8
            latin1 += static_cast<unsigned char>(*at) == 0xC3 ? static_cast<char>((*++at & 0x3F) | 0xC0) : *at;
        char record[128];
        std::snprintf(record, sizeof record, "%20s; %19d; %7.1f;\r\n", latin1.c_str(), i, 20.0);
        bytes += record;
    }
    freelocale(german);
    ASSERT_NE(bytes.find("M\xE4r"), std::string::npos);
    Write_File(folder_.path("de.txt"), bytes);
    for (const char *output : {"de.csv", "de.png"}) {
        SCOPED_TRACE(output);
        const Ran ran = Run_Logger(folder_, "--plot " + folder_.path("de.txt") + " --output " + folder_.path(output),
                                   "LC_ALL=de_DE.UTF-8");
        ASSERT_EQ(ran.exitCode, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
    }
    const std::vector<std::string> rows = Lines_Of(folder_.path("de.csv"));
    ASSERT_EQ(rows.size(), 61u);
    EXPECT_EQ(rows[1], Utc_Time(march, 0) + ",20.0");
}

// Usage errors end with 2 and one line; a log that cannot be read with 3, an output that cannot be
// written with 4.
TEST_F(PlotCommand, UsageErrorsAndFilesThatFail) {
    const std::string out = " --output " + folder_.path("x.png");
    Write_File(folder_.path("empty.txt"), "");
    Write_File(folder_.path("zeros.txt"), std::string(2 << 20, '\0'));
    ASSERT_EQ(mkfifo(folder_.path("fifo").c_str(), 0600), 0);
    const struct {
        std::string arguments;
        int exitCode;
        const char *said;
    } cases[] = {
        {"--plot " + log(), 2, "--plot needs --output"},
        {"--plot " + log() + " --output " + folder_.path("x.pdf"), 2, "must end in .png, .svg or .csv"},
        {"--plot " + log() + out + " --from 2026-02-30T00:00:00", 2, "--from 2026-02-30T00:00:00: not a local time"},
        {"--plot " + log() + out + " --to 2026-11-10T24:00:00", 2, "--to 2026-11-10T24:00:00: not a local time"},
        {"--plot " + log() + out + " --from 2026-11-11 --to 2026-11-10", 2, "--from is later than --to"},
        {"--plot " + log() + out + " --size 100000x10", 2, "--size 100000x10: not WIDTHxHEIGHT"},
        {"--plot " + log() + out + " --size 640", 2, "--size 640: not WIDTHxHEIGHT"},
        {"--plot " + log() + out + " --output " + folder_.path("y.png"), 2, "--output is given twice"},
        {"--plot " + log() + out + " --colour red", 2, "unknown option --colour"},
        {"--plot --output " + folder_.path("x.png"), 2, "--plot needs a value"},
        {"--plot " + folder_.path("missing.txt") + out, 3, "missing.txt"},
        {"--plot " + folder_.path("empty.txt") + out, 3, "empty.txt holds no records: it is empty"},
        {"--plot " + folder_.path("empty.txt") + " --output " + folder_.path("x.csv"), 3, "holds no records"},
        {"--plot " + folder_.path("zeros.txt") + out, 3, "zeros.txt holds no records"},
        {"--plot " + folder_.path("fifo") + out, 3, "fifo is not a regular file"},
        {"--plot /dev/zero" + out, 3, "/dev/zero is not a regular file"},
        {"--plot " + log() + " --output " + folder_.path("no-such-folder/x.png"), 4, "cannot be written"},
        {"--plot " + log() + " --output " + folder_.path("no-such-folder/x.csv"), 4, "cannot be written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = Run_Logger(folder_, c.arguments);
        EXPECT_EQ(ran.exitCode, c.exitCode);
        EXPECT_EQ(ran.err.find("zek640_logger: "), 0u) << ran.err;
        EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << "one line";
    }
}

// A log may be crafted, and named, to hold a terminal's control sequences: what --plot says of it
// shows them as '?', never hands them to the terminal. C1 characters (CSI, U+009B) as UTF-8 and
// as Latin-1's raw byte, in a skipped line, in the log's name and in dates that cannot be read.
TEST_F(PlotCommand, ControlCharactersOfACraftedLogAndItsNameAreShownNotObeyed) {
    const std::string csi = "\xC2\x9B", name = folder_.path(csi + "2J" + csi + "H.txt");
    const std::string skipped =
        CLASSIC_HEADER + Classic_Record(T0, 0, 23.5) + csi + "2J\x1B]2;OWNED\x07\r\n" + Classic_Record(T0 + 1, 1, 23.6);
    const struct {
        const char *name;
        std::string dates;
        int exitCode;
        std::string said;
    } cases[] = {
        {"a skipped line", skipped, 0, "?2J?H.txt: 1 line is no record and skipped"},
        {"dates as UTF-8", std::string(CLASSIC_HEADER) + "   " + csi + "2J" + csi + "H now; 0; 20.0;\r\n", 3,
         "has a date that no locale known here writes (neither the C locale, this system's, nor any of the "
         "others): \"?2J?H now\""},
        {"dates as Latin-1",
         std::string(CLASSIC_HEADER) + "  \x9B"
                                       "2J\x9BH j\xE4hrlich; 0; 20.0;\r\n",
         3, "\"?2J?H j\xC3\xA4hrlich\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Write_File(name, c.dates);
        const Ran ran = Run_Logger(folder_, "--plot " + name + " --output " + folder_.path("out.csv"));
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.err;
        EXPECT_FALSE(HasTerminalControls(ran.err)) << ran.err;
        EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
    }
}

// --plot onto the log it reads, by another path too and with a range, ends with 4 and one line,
// and the log is left whole.
TEST_F(PlotCommand, RefusesToWriteOverTheLogItReads) {
    const std::string csvLog = folder_.path("X.csv");
    const std::string bytes = Format_Cases()[1].bytes;
    Write_File(csvLog, bytes);
    const std::string from = " --from " + Local_Option(T0);
    const struct {
        std::string log, output, more;
    } cases[] = {
        {csvLog, csvLog, ""},
        {csvLog, folder_.path("./X.csv"), ""},
        {csvLog, csvLog, from},
        {csvLog, csvLog, from + " --to " + Local_Option(T0 + 1)},
        {csvLog, folder_.path("X.png"), ""},
    };
    ASSERT_EQ(::symlink(csvLog.c_str(), folder_.path("X.png").c_str()), 0);
    for (const auto &c : cases) {
        const std::string arguments = "--plot " + c.log + " --output " + c.output + c.more;
        SCOPED_TRACE(arguments);
        const std::string before = ReadFileBytes(c.log);
        const Ran ran = Run_Logger(folder_, arguments);
        EXPECT_EQ(ran.exitCode, 4);
        EXPECT_EQ(ran.err, "zek640_logger: " + c.output +
                               " is the log that the export reads: an export is not written over it.\n");
        EXPECT_EQ(ReadFileBytes(c.log), before);
    }
    EXPECT_EQ(ReadFileBytes(csvLog), bytes);
}

// A log that a live zek640-log writes (and holds with flock) is no target of --plot's, CSV or picture.
TEST_F(PlotCommand, RefusesALogThatAnotherProgramWrites) {
    SensorPty sensor;
    const std::string live = folder_.path("live.csv");
    const std::string command =
        std::string(LOG_COMMAND_PATH) + " --device " + sensor.path() + " --log " + live + " >/dev/null 2>&1 & echo $!";
    FILE *started = ::popen(command.c_str(), "r");
    ASSERT_NE(started, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(started, "%d", &pid), 1);
    ::pclose(started);
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { sensor.send(ValueFrame(21.5)); });
    feeder.start(250);
    const auto lines = [&] { return Lines_Of(live).size(); }; // the header, the start row and the readings
    ASSERT_TRUE(RunEventsUntil([&] { return lines() >= 4; }, 10000)) << ReadFileBytes(live);
    for (const char *kind : {"csv", "png"}) {
        SCOPED_TRACE(kind);
        const std::string output = kind == std::string("csv") ? live : folder_.path("live.png");
        if (output != live) {
            ASSERT_EQ(::symlink(live.c_str(), output.c_str()), 0);
        }
        const Ran ran = Run_Logger(folder_, "--plot " + log() + " --output " + output);
        EXPECT_EQ(ran.exitCode, 4);
        EXPECT_EQ(ran.err, "zek640_logger: " + output +
                               " is a log that an acquisition is writing: an export is not written over it.\n");
    }
    const size_t before = lines();
    EXPECT_TRUE(RunEventsUntil([&] { return lines() > before; }, 10000)) << "the logger goes on";
    EXPECT_EQ(ReadFileBytes(live).rfind("time,sample,celsius,error,text,event\n", 0), 0u);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(RunEventsUntil([&] { return ::kill(pid, 0) != 0; }, 10000));
}

// --plot run by root's cron does not take a link that another user planted in /tmp for its output.
TEST_F(PlotCommand, RefusesAnOutputLinkPlantedInASharedFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting a link as another user takes root";
    const std::string shared = folder_.path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    Write_File(folder_.path("precious"), "root's own file");
    for (const char *name : {"day.csv", "day.png", "day.svg"}) {
        SCOPED_TRACE(name);
        const std::string output = shared + "/" + name;
        ASSERT_EQ(::symlink(folder_.path("precious").c_str(), output.c_str()), 0);
        ASSERT_EQ(::lchown(output.c_str(), 65534, 65534), 0);
        const Ran ran = Run_Logger(folder_, "--plot " + log() + " --output " + output);
        EXPECT_EQ(ran.exitCode, 4);
        EXPECT_EQ(ran.err, "zek640_logger: " + output +
                               " is a link that another user put in a folder that everybody may write; it is not "
                               "followed.\n");
    }
    EXPECT_EQ(ReadFileBytes(folder_.path("precious")), "root's own file");
}

// An export that fails on the way (the file size limit met, as a full disk is met) ends with 4 and
// leaves the old file as it was, with nothing beside it.
TEST_F(PlotCommand, AFailedExportLeavesTheOldFileAsItWas) {
    for (const char *name : {"old.csv", "old.png"}) {
        SCOPED_TRACE(name);
        const std::string output = folder_.path(name);
        Write_File(output, "the report of yesterday\n");
        const Ran ran =
            Run_Logger(folder_, "--plot " + log() + " --output " + output, "", "trap '' XFSZ; ulimit -f 1; ");
        EXPECT_EQ(ran.exitCode, 4);
        EXPECT_NE(ran.err.find(output + " cannot be written: File too large."), std::string::npos) << ran.err;
        EXPECT_EQ(ReadFileBytes(output), "the report of yesterday\n");
        for (const auto &entry : std::filesystem::directory_iterator(folder_.path()))
            EXPECT_TRUE(entry.path().filename() == "temp_log.txt" || entry.path().filename() == "out" ||
                        entry.path().filename() == "err" || entry.path().filename().string().rfind("old.", 0) == 0)
                << entry.path() << " is left behind";
    }
}

} // namespace
