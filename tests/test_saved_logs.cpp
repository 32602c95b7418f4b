// Saved logs opened in their windows: each format the logger writes, torn and foreign lines, a
// refused file, Cancel, Follow, Export, a drop on the main panel and the command line; and
// zek640_logger --plot as a real process without a display.
#include "frames.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/log_window.h"
#include "platform/ui/run_chart.h"
#include "platform/ui/run_view.h"
#include "support/probed_program.h"
#include "support/program_fixture.h"
#include "sensor_pty.h"
#include "support/support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

const char CLASSIC_HEADER[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                              "C;\r\n\r\n";

// A record as the logger writes it, its date as the C locale's %c of a local time.
std::string Classic_Record(std::time_t time, int sample, double celsius) {
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", std::localtime(&time));
    char record[128];
    std::snprintf(record, sizeof record, "%20s; %19d; %7.1f;\r\n", date, sample, celsius);
    return record;
}

std::string Utc_Time(std::time_t time, int milliseconds) {
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&time));
    char whole[80];
    std::snprintf(whole, sizeof whole, "%s.%03dZ", text, milliseconds);
    return whole;
}

void Write_File(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void Append_File(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

QString Local(std::time_t time) {
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A log window's work ended; the window itself goes with the test.
std::unique_ptr<LogWindow> Opened(const std::string &path) {
    auto window = std::make_unique<LogWindow>(QString::fromStdString(path));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    EXPECT_TRUE(RunEventsUntil([&] { return !window->busy(); }, 20000)) << path;
    return window;
}

int Pixels_Of_The_Trace(const QImage &picture);

const std::time_t T0 = 1'763'020'800; // 2025-11-13 08:00:00 UTC

struct Format_Case {
    const char *name;
    const char *file;
    std::string bytes;
};

std::vector<Format_Case> Format_Cases() {
    const std::string csv = "time,sample,celsius,error,text,event\n"
                            "\"" +
                            Utc_Time(T0, 0) + "\",,,,,\"start\"\n" + Utc_Time(T0, 500) + ",0,23.5,,,\n" +
                            Utc_Time(T0 + 1, 0) + ",1,23.6,,,\n" + Utc_Time(T0 + 1, 500) +
                            ",,,2,\"No sensor is connected\",\n" + Utc_Time(T0 + 2, 0) + ",2,23.7,,,\n";
    const std::string jsonl = "{\"time\":\"" + Utc_Time(T0, 0) + "\",\"event\":\"start\"}\n" + "{\"time\":\"" +
                              Utc_Time(T0, 500) + "\",\"sample\":0,\"celsius\":23.5}\n" + "{\"time\":\"" +
                              Utc_Time(T0 + 1, 0) + "\",\"sample\":1,\"celsius\":23.6}\n" + "{\"time\":\"" +
                              Utc_Time(T0 + 2, 0) + "\",\"sample\":2,\"celsius\":23.7}\n";
    return {
        {"classic", "temp_log.txt",
         CLASSIC_HEADER + Classic_Record(T0, 0, 23.5) + Classic_Record(T0 + 1, 1, 23.6) +
             Classic_Record(T0 + 2, 2, 23.7)},
        {"CSV", "log.csv", csv},
        {"JSON lines", "log.jsonl", jsonl},
    };
}

// A lone reading between two sensor errors, in the nine rows a run of the logger writes in JSON
// lines, half a second apart: start, 23.5, 23.5, error, 30.0, error, 23.5, 23.5, stop.
std::string Lone_Reading_Log() {
    const auto row = [](int halfSeconds, const std::string &fields) {
        return "{\"time\":\"" + Utc_Time(T0 + halfSeconds / 2, halfSeconds % 2 * 500) + "\"," + fields + "}\n";
    };
    const std::string error = "\"error\":2,\"text\":\"No sensor is connected\"";
    return row(0, "\"event\":\"start\"") + row(1, "\"sample\":0,\"celsius\":23.5") +
           row(2, "\"sample\":1,\"celsius\":23.5") + row(3, error) + row(4, "\"sample\":2,\"celsius\":30.0") +
           row(5, error) + row(6, "\"sample\":3,\"celsius\":23.5") + row(7, "\"sample\":4,\"celsius\":23.5") +
           row(8, "\"event\":\"stop\"");
}
const double LONE_READING_TIME = T0 + 2.0;

// Pixels of the trace's colour drawn above a value: of the lone reading, the only one up there.
int Trace_Pixels_Above(RunChart *chart, double celsius) {
    chart->replot(QCustomPlot::rpImmediateRefresh);
    const QImage picture = chart->grab().toImage();
    const int top = static_cast<int>(chart->valueAxis()->coordToPixel(celsius));
    return Pixels_Of_The_Trace(picture.copy(0, 0, picture.width(), top));
}

bool Drawn_As_A_Dot(const RunChart &chart, double time, double celsius) {
    const std::vector<HistoryPoint> &dots = chart.dots();
    return std::any_of(dots.begin(), dots.end(),
                       [&](const HistoryPoint &dot) { return dot.time == time && dot.celsius == celsius; });
}

// The window reads each format the logger writes and says what it holds, with first and last time.
TEST(SavedLogWindow, OpensEachFormatTheLoggerWrites) {
    for (const Format_Case &c : Format_Cases()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        Write_File(folder.path(c.file), c.bytes);
        auto window = Opened(folder.path(c.file));
        EXPECT_EQ(window->history().size(), 3u);
        EXPECT_FALSE(window->statusIsError());
        EXPECT_TRUE(
            window->statusText().startsWith(QStringLiteral("3 records from %1 to %2.").arg(Local(T0), Local(T0 + 2))))
            << window->statusText().toStdString();
        EXPECT_EQ(window->chart()->history(), &window->history()) << "the chart draws the log once it is read";
        EXPECT_FALSE(window->progressBar()->isVisible());
    }
}

// A foreign line among the records and a last line cut short: the records are shown, the rest is
// said, with the first skipped line's number; Follow takes the last line in once it is whole.
TEST(SavedLogWindow, SaysWhatItSkippedAndFollowsAGrowingFile) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    const std::string torn = Classic_Record(T0 + 3, 2, 23.7);
    Write_File(path, CLASSIC_HEADER + Classic_Record(T0, 0, 23.5) + "# the heater was switched on here\r\n" +
                         Classic_Record(T0 + 1, 1, 23.6) + torn.substr(0, 20));
    auto window = Opened(path);
    EXPECT_EQ(window->history().size(), 2u);
    const QString said = window->statusText();
    EXPECT_TRUE(said.contains(QStringLiteral("1 line is no record and skipped, the first is line 4.")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("The last line has no line end yet"))) << said.toStdString();

    window->followToggle()->click();
    Append_File(path, torn.substr(20) + Classic_Record(T0 + 10, 3, 23.8));
    window->followToggle()->click(); // off again: what was held back for more of its second comes in
    ASSERT_TRUE(RunEventsUntil([&] { return window->history().size() == 4; }, 5000)) << window->history().size();
    EXPECT_FALSE(window->statusText().contains(QStringLiteral("no line end"))) << window->statusText().toStdString();
    EXPECT_EQ(window->history().lastTime(), static_cast<double>(T0 + 10));
}

// The check box of a log window with this caption (its '&' left out); null when there is none.
QCheckBox *Toggle_Captioned(const LogWindow &window, const QString &caption) {
    for (QCheckBox *box : window.findChildren<QCheckBox *>())
        if (box->text().remove(QLatin1Char('&')) == caption)
            return box;
    return nullptr;
}

// The two toggles under a saved log say what each does, and do it: one keeps the newest record in
// view, the other reads on what a logger still adds to the file.
TEST(SavedLogWindow, EachToggleDoesWhatItsCaptionSays) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    Write_File(path, CLASSIC_HEADER + Classic_Record(T0, 0, 23.5) + Classic_Record(T0 + 1, 1, 23.6));
    auto window = Opened(path);
    QCheckBox *newest = Toggle_Captioned(*window, QStringLiteral("Keep the newest in view"));
    QCheckBox *readOn = Toggle_Captioned(*window, QStringLiteral("Read on as the file grows"));
    ASSERT_NE(newest, nullptr);
    ASSERT_NE(readOn, nullptr);

    newest->click();
    EXPECT_TRUE(window->chart()->followsLive());
    // While the file is read on, a second's records wait for the next second: they may be more.
    Append_File(path, Classic_Record(T0 + 600, 2, 23.8) + Classic_Record(T0 + 601, 3, 23.9));
    RunEventsFor(1500);
    EXPECT_EQ(window->history().size(), 2u) << "the file is not read on before it is asked to";

    readOn->click();
    ASSERT_TRUE(RunEventsUntil([&] { return window->history().size() == 3; }, 5000)) << window->history().size();
    EXPECT_TRUE(window->chart()->followsLive());
    EXPECT_GE(window->chart()->timeToMs(), (T0 + 600) * 1000) << "the newest record is in view";
}

// A file that is no log, a text log whose dates read in no locale, and files that hold no records
// are refused, saying why.
TEST(SavedLogWindow, RefusesAFileThatIsNoLogSayingWhy) {
    const struct {
        const char *name;
        std::string bytes;
        const char *said;
    } cases[] = {
        {"a foreign file", "Name,Age\nAda,36\n", "is no log"},
        {"dates of no locale", CLASSIC_HEADER + std::string("Blursday 99 Zog 1999;                   0;    23.5;\r\n"),
         "neither as the C locale"},
        {"an empty file", "", "holds no records: it is empty"},
        {"two megabytes of NUL bytes", std::string(2 << 20, '\0'), "holds no records"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        Write_File(folder.path("temp_log.txt"), c.bytes);
        auto window = Opened(folder.path("temp_log.txt"));
        EXPECT_TRUE(window->statusIsError());
        EXPECT_TRUE(window->statusText().startsWith(QStringLiteral("Not opened: ")))
            << window->statusText().toStdString();
        EXPECT_GT(window->statusText().size(), 14) << "the reader's reason follows";
        EXPECT_TRUE(window->statusText().contains(QString::fromUtf8(c.said))) << window->statusText().toStdString();
        EXPECT_EQ(window->history().size(), 0u);
    }
}

// A followed log emptied by a copytruncate: the window says so for as long as it is open; a file
// written there without a header is refused, and a log written there later is read.
TEST(SavedLogWindow, AFollowedLogEmptiedIsSaidAndWhatIsWrittenThereLaterRead) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    Write_File(path, CLASSIC_HEADER + Classic_Record(T0, 0, 23.5) + Classic_Record(T0 + 1, 1, 23.6) +
                         Classic_Record(T0 + 2, 2, 23.7));
    auto window = Opened(path);
    window->followToggle()->click();
    const QString shorter = QStringLiteral("The file became shorter at ");

    Write_File(path, Classic_Record(T0 + 10, 3, 24.0)); // the writer goes on after the copy
    ASSERT_TRUE(RunEventsUntil([&] { return window->statusIsError(); }, 5000)) << window->statusText().toStdString();
    EXPECT_TRUE(window->statusText().startsWith(QStringLiteral("Not opened: "))) << window->statusText().toStdString();
    EXPECT_TRUE(window->statusText().contains(shorter)) << window->statusText().toStdString();
    EXPECT_EQ(window->history().size(), 0u);

    Write_File(path, CLASSIC_HEADER + Classic_Record(T0 + 20, 0, 25.0) + Classic_Record(T0 + 21, 1, 25.1));
    ASSERT_TRUE(RunEventsUntil([&] { return !window->statusIsError() && window->history().size() == 1; }, 5000))
        << window->statusText().toStdString();
    EXPECT_EQ(window->history().firstTime(), static_cast<double>(T0 + 20));
    EXPECT_TRUE(window->statusText().contains(shorter)) << window->statusText().toStdString();

    Append_File(path, Classic_Record(T0 + 22, 2, 25.2));
    ASSERT_TRUE(RunEventsUntil([&] { return window->history().size() == 2; }, 5000));
    EXPECT_TRUE(window->statusText().contains(shorter)) << "said for as long as the window is open";
}

// Ten records a second, the window opened after the first three of a second and then following:
// the rest of that second comes in, none skipped.
TEST(SavedLogWindow, FollowingFromInsideASecondLosesNoneOfItsRecords) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    std::string first = CLASSIC_HEADER, rest;
    for (int i = 0; i < 10; ++i)
        (i < 3 ? first : rest) += Classic_Record(T0, i, 20.0 + i / 10.0);
    Write_File(path, first);
    auto window = Opened(path);
    EXPECT_EQ(window->history().size(), 3u);
    window->followToggle()->click();
    Append_File(path, rest + Classic_Record(T0 + 1, 10, 21.0) + Classic_Record(T0 + 2, 11, 21.1));
    ASSERT_TRUE(RunEventsUntil([&] { return window->history().size() >= 11; }, 5000)) << window->history().size();
    EXPECT_FALSE(window->statusText().contains(QStringLiteral("skipped"))) << window->statusText().toStdString();
    EXPECT_LT(window->history().statsFor(T0, T0 + 0.999).lastTime, static_cast<double>(T0 + 1));
    EXPECT_EQ(window->history().statsFor(T0, T0 + 0.999).count, 10u);
}

// A month's log at two records a second, in the C locale.
void Write_Long_Log(const std::string &path, int records) {
    std::ofstream out(path, std::ios::binary);
    out << CLASSIC_HEADER;
    for (int i = 0; i < records; ++i)
        out << Classic_Record(T0 + i / 2, i, 20.0 + (i % 100) / 10.0);
}

// Cancel stops the reading; the records read before stay on the chart and the window says so.
TEST(SavedLogWindow, CancelStopsTheReadingAndKeepsWhatWasRead) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    constexpr int kRecords = 400'000; // some 22 MB: many pieces
    Write_Long_Log(path, kRecords);
    LogWindow window(QString::fromStdString(path));
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(window.busy());
    window.cancelButton()->click();
    ASSERT_TRUE(RunEventsUntil([&] { return !window.busy(); }, 20000));
    EXPECT_LT(window.history().size(), static_cast<size_t>(kRecords));
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("Reading cancelled: the ")))
        << window.statusText().toStdString();
}

std::vector<std::string> Lines_Of(const std::string &path) {
    std::istringstream in(ReadFileBytes(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Export of the view: the picture as the window shows it; the raw records of the view as CSV,
// exactly those inside it, its edges included.
TEST(SavedLogWindow, ExportsTheViewAsPictureAndItsRecordsAsCsv) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    std::string bytes = CLASSIC_HEADER;
    for (int i = 0; i < 60; ++i)
        bytes += Classic_Record(T0 + i, i, 20.0 + i / 10.0);
    Write_File(path, bytes);
    auto window = Opened(path);
    window->resize(800, 500);
    RunEventsFor(50);
    window->chart()->setView(T0 + 10, T0 + 20);

    window->exportView(QString::fromStdString(folder.path("view.csv")));
    ASSERT_TRUE(RunEventsUntil([&] { return !window->busy(); }, 10000));
    EXPECT_FALSE(window->statusIsError()) << window->statusText().toStdString();
    const std::vector<std::string> rows = Lines_Of(folder.path("view.csv"));
    ASSERT_EQ(rows.size(), 12u) << ReadFileBytes(folder.path("view.csv"));
    EXPECT_EQ(rows.front(), "time,celsius");
    EXPECT_EQ(rows[1], Utc_Time(T0 + 10, 0) + ",21.0");
    EXPECT_EQ(rows.back(), Utc_Time(T0 + 20, 0) + ",22.0");

    window->exportView(QString::fromStdString(folder.path("view.png")));
    const QImage picture(QString::fromStdString(folder.path("view.png")));
    EXPECT_EQ(picture.size(), window->chart()->size());
    EXPECT_GT(Pixels_Of_The_Trace(picture), 100);

    window->exportView(QString::fromStdString(folder.path("view.svg")));
    const std::string svg = ReadFileBytes(folder.path("view.svg"));
    EXPECT_NE(svg.find("Temperature, \xC2\xB0"
                       "C"),
              std::string::npos)
        << "the value axis's title is in the picture";

    window->exportView(QString::fromStdString(folder.path("no-such-folder/view.png")));
    EXPECT_TRUE(window->statusIsError());
    EXPECT_TRUE(window->statusText().contains(QStringLiteral("cannot be written")))
        << window->statusText().toStdString();
}

// Export... as CSV onto the log the window shows, by its own name or any other that reaches it,
// is refused in a sentence and the log is left whole; the window stays usable for another export.
TEST(SavedLogWindow, RefusesToExportOntoTheLogItShows) {
    TempFolder folder;
    const std::string path = folder.path("X.csv");
    const std::string bytes = Format_Cases()[1].bytes;
    Write_File(path, bytes);
    ASSERT_EQ(::link(path.c_str(), folder.path("hard.csv").c_str()), 0);
    ASSERT_EQ(::symlink(path.c_str(), folder.path("link.csv").c_str()), 0);
    auto window = Opened(path);
    for (const std::string &target : {path, folder.path("./X.csv"), folder.path("hard.csv"), folder.path("link.csv")}) {
        SCOPED_TRACE(target);
        window->exportView(QString::fromStdString(target));
        ASSERT_TRUE(RunEventsUntil([&] { return !window->busy(); }, 10000));
        EXPECT_TRUE(window->statusIsError());
        EXPECT_EQ(window->statusText().toStdString(),
                  target + " is the log that the export reads: an export is not written over it.");
        EXPECT_EQ(ReadFileBytes(path), bytes);
    }
    window->exportView(QString::fromStdString(folder.path("X.png")));
    EXPECT_EQ(ReadFileBytes(path), bytes);
    window->exportView(QString::fromStdString(folder.path("view.csv")));
    ASSERT_TRUE(RunEventsUntil([&] { return !window->busy(); }, 10000));
    EXPECT_FALSE(window->statusIsError()) << window->statusText().toStdString();
    EXPECT_EQ(Lines_Of(folder.path("view.csv")).size(), 4u);
}

// A reading with a sensor error on each side has no line to be drawn by: it is a dot, at every
// zoom, where the value axis stretches to it, and the two errors are the view's two gaps.
TEST(SavedLogWindow, DrawsALoneReadingBetweenTwoErrorsAsADotAtEveryZoom) {
    TempFolder folder;
    Write_File(folder.path("lone.jsonl"), Lone_Reading_Log());
    auto window = Opened(folder.path("lone.jsonl"));
    window->resize(800, 500);
    RunEventsFor(50);
    RunChart *chart = window->chart();
    EXPECT_EQ(window->view()->fieldText(QStringLiteral("Gaps")), QStringLiteral("2"));
    EXPECT_EQ(window->view()->fieldText(QStringLiteral("Records")), QStringLiteral("5"));
    const struct {
        const char *name;
        double from, to;
    } views[] = {
        {"the whole run", NAN, NAN},
        {"a day, every record in one pixel column", T0 - 43200.0, T0 + 43200.0},
        {"the reading at the view's left edge", LONE_READING_TIME, LONE_READING_TIME + 10},
        {"the reading at the view's right edge", LONE_READING_TIME - 10, LONE_READING_TIME},
    };
    for (const auto &view : views) {
        if (!std::isnan(view.from))
            chart->setView(view.from, view.to);
        EXPECT_TRUE(Drawn_As_A_Dot(*chart, LONE_READING_TIME, 30.0)) << view.name;
        EXPECT_GT(Trace_Pixels_Above(chart, 26.75), 0) << view.name;
    }
}

class SavedLogOnTheMainPanel : public ProgramPanels {
  protected:
    void TearDown() override {
        CloseLogWindows();
        ProgramPanels::TearDown();
    }

    static std::vector<LogWindow *> Log_Windows() {
        std::vector<LogWindow *> windows;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<LogWindow *>(top); window && window->isVisible())
                windows.push_back(window);
        return windows;
    }
};

// A log dropped on the main panel opens in a window of its own, as Open Log... opens it.
TEST_F(SavedLogOnTheMainPanel, ADroppedLogOpensInAWindowOfItsOwn) {
    TempFolder folder;
    const std::string path = folder.path("temp_log.txt");
    Write_File(path, CLASSIC_HEADER + Classic_Record(T0, 0, 23.5));
    QWidget *main = engine::FindPanel(panelHandle)->window;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &drop);
    ASSERT_TRUE(RunEventsUntil([] { return Log_Windows().size() == 1; }, 5000));
    LogWindow *window = Log_Windows().front();
    EXPECT_EQ(window->path().toStdString(), path);
    ASSERT_TRUE(RunEventsUntil([window] { return !window->busy(); }, 5000));
    EXPECT_EQ(window->history().size(), 1u);
}

// What is no local file (a web address) is not taken.
TEST_F(SavedLogOnTheMainPanel, ADropOfNoLocalFileIsRefused) {
    QWidget *main = engine::FindPanel(panelHandle)->window;
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.org/temp_log.txt"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(main, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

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
                                environment + " " +
                                std::string(LOGGER_PATH) + " " + arguments + " >" + folder.path("out") + " 2>" +
                                folder.path("err");
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(folder.path("out")),
            ReadFileBytes(folder.path("err"))};
}

std::string Local_Option(std::time_t time) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::localtime(&time));
    return text;
}

// The pixels of a colour, not a grey: only the trace has one (the axes, grid and titles are grey).
int Pixels_Of_The_Trace(const QImage &picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            count += colour.hsvSaturation() > 100 && colour.value() > 60;
        }
    return count;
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
         "has a date that reads neither as the C locale nor as this system's locale writes dates: \"?2J?H now\""},
        {"dates as Latin-1", std::string(CLASSIC_HEADER) + "  \x9B" "2J\x9BH j\xE4hrlich; 0; 20.0;\r\n", 3,
         "\"?2J?H j\xC3\xA4hrlich\""},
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
        const Ran ran = Run_Logger(folder_, "--plot " + log() + " --output " + output, "", "trap '' XFSZ; ulimit -f 1; ");
        EXPECT_EQ(ran.exitCode, 4);
        EXPECT_NE(ran.err.find(output + " cannot be written: File too large."), std::string::npos) << ran.err;
        EXPECT_EQ(ReadFileBytes(output), "the report of yesterday\n");
        for (const auto &entry : std::filesystem::directory_iterator(folder_.path()))
            EXPECT_TRUE(entry.path().filename() == "temp_log.txt" || entry.path().filename() == "out" ||
                        entry.path().filename() == "err" || entry.path().filename().string().rfind("old.", 0) == 0)
                << entry.path() << " is left behind";
    }
}

// zek640_logger LOG: the main window, and the log in a window of its own.
TEST(LogOnTheCommandLine, OpensInAWindowOfItsOwnBesideTheMainPanel) {
    TempFolder folder;
    Write_File(folder.path("yesterday.txt"), CLASSIC_HEADER + Classic_Record(T0, 0, 23.5));
    // The value of a broker option is no log (the box about the broker is answered).
    ProbedProgram program(LOGGER_PROBE_PATH, {folder.path("yesterday.txt"), "--mqtt-client-id", "lab"}, folder.path(),
                          "", {"ZEK_PROBE_ANSWER=1", "XDG_CONFIG_HOME=" + folder.path("config")});
    EXPECT_TRUE(program.WaitForReport("window yesterday.txt \u2014 ZEK640 Logger", 30000))
        << ReadFileBytes(folder.path("stderr.txt"));
    EXPECT_FALSE(program.WaitForReport("window lab", 2000));
}

} // namespace

namespace {

constexpr int kPort = 12;

QWidget *Control_Widget(int control) {
    int error = 0;
    return engine::FindControl(panelHandle, control, &error);
}

void Click(int control) { qobject_cast<QAbstractButton *>(Control_Widget(control))->click(); }

template <typename Window> Window *Shown_Window() {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<Window *>(top); window && window->isVisible())
            return window;
    return nullptr;
}

// An acquisition with a sensor that sends a reading every half second.
class SavedLogBesideAnAcquisition : public SavedLogOnTheMainPanel {
  protected:
    void SetUp() override {
        SavedLogOnTheMainPanel::SetUp();
        engine::SetComDevice(kPort, sensor.path());
        SetCtrlVal(panelHandle, NUMERIC_COM_PORT, kPort);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, log.c_str());
        QObject::connect(&feeder, &QTimer::timeout, [this] { sensor.send(ValueFrame(21.5)); });
        feeder.start(500);
        Click(BTN_START);
        ASSERT_TRUE(Timer_Enabled);
    }
    void TearDown() override {
        feeder.stop();
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(top); dialog && dialog->isVisible())
                dialog->reject();
        SavedLogOnTheMainPanel::TearDown();
    }
    bool Records_Grow_By(int more) {
        const int64_t until = time_counter + more;
        return RunEventsUntil([until] { return time_counter >= until; }, 10000);
    }

    SensorPty sensor;
    TempFolder folder;
    std::string log = folder.path("run.txt");
    QTimer feeder;
};

// Open Log... and the log's window hold the acquisition up in nothing: its own log, still being
// written, opens beside it while the readings go on being logged.
TEST_F(SavedLogBesideAnAcquisition, OpeningALogNeitherStopsNorHoldsUpTheRun) {
    ASSERT_TRUE(Records_Grow_By(2));
    Click(BTN_OPEN_LOG);
    auto *dialog = Shown_Window<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_TRUE(Records_Grow_By(2)) << "readings are logged while the dialog is up";
    // As a person types the name into the dialog and confirms it.
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(log));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(RunEventsUntil([] { return Log_Windows().size() == 1; }, 5000));
    LogWindow *window = Log_Windows().front();
    ASSERT_TRUE(RunEventsUntil([window] { return !window->busy(); }, 5000));
    EXPECT_FALSE(window->statusIsError()) << window->statusText().toStdString();
    EXPECT_GE(window->history().size(), 3u);
    EXPECT_TRUE(Records_Grow_By(2));
    EXPECT_TRUE(Timer_Enabled);
    EXPECT_EQ(Dimmed(BTN_STOP), 0);
}

// Export View... of the live run: its records as CSV come from the run's own log, all of them for
// the whole run in view, while the run goes on.
TEST_F(SavedLogBesideAnAcquisition, ExportOfTheLiveViewWritesTheRunsOwnRecords) {
    ASSERT_TRUE(Records_Grow_By(4));
    feeder.stop();
    RunEventsFor(1200); // the last frame is in
    Click(BTN_EXPORT_VIEW);
    auto *dialog = Shown_Window<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    const std::string csv = folder.path("run.csv");
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(csv));
    QMetaObject::invokeMethod(dialog, "accept");
    QMessageBox *box = nullptr;
    ASSERT_TRUE(RunEventsUntil([&] { return (box = Shown_Window<QMessageBox>()) != nullptr; }, 10000));
    EXPECT_TRUE(
        box->text().endsWith(QStringLiteral("records of the view are saved in %1.").arg(QString::fromStdString(csv))))
        << box->text().toStdString();
    EXPECT_EQ(static_cast<int>(Lines_Of(csv).size()) - 1, RecordCount(log));
    EXPECT_TRUE(Timer_Enabled);
}

// Export View... as CSV onto the running acquisition's own CSV log, by its name or a link to it, is
// refused in a box: the log keeps its header, its start row and every record, and goes on.
TEST_F(SavedLogBesideAnAcquisition, ExportOfTheLiveViewOntoTheRunsOwnLogIsRefused) {
    Click(BTN_STOP);
    const std::string csvLog = folder.path("run.csv");
    SetCtrlVal(panelHandle, STRING_FILE_NAME, csvLog.c_str());
    Click(BTN_START);
    ASSERT_TRUE(Timer_Enabled);
    ASSERT_TRUE(Records_Grow_By(3));
    ASSERT_EQ(::symlink(csvLog.c_str(), folder.path("link.csv").c_str()), 0);
    ASSERT_EQ(::symlink(csvLog.c_str(), folder.path("<b>link.csv").c_str()), 0); // a name that looks like markup
    for (const std::string &target : {csvLog, folder.path("link.csv"), folder.path("<b>link.csv")}) {
        SCOPED_TRACE(target);
        Click(BTN_EXPORT_VIEW);
        auto *dialog = Shown_Window<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        emit dialog->fileSelected(QString::fromStdString(target)); // as the dialog does once the name is confirmed
        dialog->reject();
        QMessageBox *box = nullptr;
        ASSERT_TRUE(RunEventsUntil([&] { return (box = Shown_Window<QMessageBox>()) != nullptr; }, 10000));
        EXPECT_EQ(box->text().toStdString(),
                  target + " is the log that the export reads: an export is not written over it.");
        EXPECT_EQ(ReadAs(box->text(), box->textFormat()), box->text().toStdString());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->close();
        RunEventsFor(50);
    }
    const int64_t logged = time_counter;
    EXPECT_TRUE(Records_Grow_By(2));
    feeder.stop();
    RunEventsFor(1200); // the last frame is in
    const std::vector<std::string> lines = Lines_Of(csvLog);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time,sample,celsius,error,text,event");
    EXPECT_NE(lines[1].find("\"start\""), std::string::npos) << lines[1];
    EXPECT_EQ(static_cast<int64_t>(lines.size()) - 2, time_counter) << "the header, the start row and every reading";
    EXPECT_GE(time_counter, logged + 2);
    EXPECT_TRUE(Timer_Enabled);
}

// The live whole run of a run and the same run's log opened afterwards: one set of records, the
// times and samples the log holds, broken where the log's errors are, with the lone reading as a
// dot; the fields say the same in both views, and an export of the live view writes the log's rows.
// A run of the window's own into a log of the given name, with its whole run in view; the frames
// are sent one a poll.
class ARunAndItsLog : public SavedLogOnTheMainPanel {
  protected:
    void Start_Run(const std::string &name) {
        log = folder.path(name);
        engine::SetComDevice(kPort, sensor.path());
        SetCtrlVal(panelHandle, NUMERIC_COM_PORT, kPort);
        SetCtrlVal(panelHandle, STRING_FILE_NAME, log.c_str());
        Click(BTN_START);
        ASSERT_TRUE(Timer_Enabled);
        engine::FindPanel(panelHandle)->window->findChild<QTabWidget *>()->setCurrentIndex(1);
    }
    void Send(const std::vector<std::string> &frames) {
        for (const std::string &frame : frames) {
            const int64_t before = time_counter;
            sensor.send(frame);
            RunEventsUntil([before] { return time_counter > before; }, 700); // a poll, or a reading
        }
    }
    // Export View... of the live view as CSV, once its box says it is done.
    std::vector<std::string> Exported_Rows() {
        Click(BTN_EXPORT_VIEW);
        auto *dialog = Shown_Window<QFileDialog>();
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return {};
        const std::string csv = folder.path("view.csv");
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(csv));
        QMetaObject::invokeMethod(dialog, "accept");
        EXPECT_TRUE(RunEventsUntil([] { return Shown_Window<QMessageBox>() != nullptr; }, 10000));
        if (QMessageBox *box = Shown_Window<QMessageBox>())
            box->close();
        return Lines_Of(csv);
    }
    // The log's readings (JSON lines or CSV) as the export writes them, those of [from, to].
    std::vector<std::string> Logged_Rows(double from, double to) {
        std::vector<std::string> rows = {"time,celsius"};
        const std::regex json("^\\{\"time\":\"([^\"]+)\",\"sample\":\\d+,\"celsius\":([0-9.]+)\\}$");
        const std::regex csv("^([^,]+),\\d+,([0-9.]+),,,$");
        for (const std::string &row : Lines_Of(log)) {
            std::smatch found;
            if (!std::regex_match(row, found, json) && !std::regex_match(row, found, csv))
                continue;
            const QDateTime at = QDateTime::fromString(QString::fromStdString(found[1].str()), Qt::ISODateWithMs);
            const double time = static_cast<double>(at.toMSecsSinceEpoch()) / 1000;
            if (time >= from && time <= to)
                rows.push_back(found[1].str() + "," + found[2].str());
        }
        return rows;
    }

    SensorPty sensor;
    TempFolder folder;
    std::string log;
};

TEST_F(ARunAndItsLog, TheLiveWholeRunHoldsExactlyWhatItsLogHolds) {
    Start_Run("run.jsonl");
    Send({ValueFrame(23.5), ValueFrame(23.5), ErrorFrame('2'), ValueFrame(30.0), ErrorFrame('2'), ValueFrame(23.5),
          ValueFrame(23.5)});
    ASSERT_TRUE(RunEventsUntil([] { return time_counter == 5; }, 5000));
    Click(BTN_STOP);
    const std::vector<std::string> rows = Lines_Of(log);
    ASSERT_EQ(rows.size(), 9u) << ReadFileBytes(log);

    auto *live = qobject_cast<RunView *>(Control_Widget(CHART_RUN));
    const History &logged = live->liveHistory();
    auto saved = Opened(log);
    const History &read = saved->history();
    ASSERT_EQ(logged.size(), 5u);
    ASSERT_EQ(read.size(), 5u);
    const double whole = std::numeric_limits<double>::infinity();
    const HistoryStats a = logged.statsFor(-whole, whole), b = read.statsFor(-whole, whole);
    EXPECT_EQ(a.gaps, 2u);
    EXPECT_EQ(std::tie(a.count, a.firstTime, a.lastTime, a.min, a.minTime, a.max, a.maxTime, a.mean, a.gaps),
              std::tie(b.count, b.firstTime, b.lastTime, b.min, b.minTime, b.max, b.maxTime, b.mean, b.gaps));
    for (const int columns : {1, 3, 700}) {
        std::vector<HistoryPoint> fromLive, fromLog;
        logged.pointsForView(a.firstTime, a.lastTime, columns, &fromLive);
        read.pointsForView(a.firstTime, a.lastTime, columns, &fromLog);
        ASSERT_EQ(fromLive.size(), fromLog.size()) << columns << " columns";
        for (std::size_t at = 0; at < fromLive.size(); ++at) {
            EXPECT_EQ(fromLive[at].time, fromLog[at].time) << columns << " columns, point " << at;
            EXPECT_EQ(std::isnan(fromLive[at].celsius), std::isnan(fromLog[at].celsius));
            if (!std::isnan(fromLog[at].celsius)) {
                EXPECT_EQ(fromLive[at].celsius, fromLog[at].celsius);
            }
        }
    }
    for (const char *field : {"In view", "Records", "Minimum", "Maximum", "Mean", "Gaps"})
        EXPECT_EQ(live->fieldText(QString::fromLatin1(field)), saved->view()->fieldText(QString::fromLatin1(field)))
            << field;
    EXPECT_TRUE(Drawn_As_A_Dot(*live->chart(), a.maxTime, 30.0));
    EXPECT_TRUE(Drawn_As_A_Dot(*saved->chart(), a.maxTime, 30.0));

    const std::vector<std::string> readings = Logged_Rows(-whole, whole);
    EXPECT_EQ(readings.size(), 6u);
    EXPECT_EQ(Exported_Rows(), readings);
}

// A zoomed view of the live run exports the records in view and no other, where a log of UTC
// milliseconds knows exactly which those are: its edges cut through a second.
TEST_F(ARunAndItsLog, ExportOfAZoomedLiveViewHoldsExactlyTheRecordsInView) {
    Start_Run("run.csv");
    ASSERT_EQ(log.substr(log.size() - 4), ".csv");
    const std::vector<std::string> frames(24, ValueFrame(21.5));
    Send(frames);
    ASSERT_TRUE(RunEventsUntil([] { return time_counter == 24; }, 5000));
    Click(BTN_STOP);
    const History &live = qobject_cast<RunView *>(Control_Widget(CHART_RUN))->liveHistory();
    ASSERT_GT(live.lastTime() - live.firstTime(), RunChart::kMinimumSpanSeconds + 1);
    // Just after a record that is not its second's last millisecond, and the view's least span on.
    HistoryPoint edge;
    ASSERT_TRUE(live.nearest(live.firstTime() + 0.6, &edge));
    if (edge.time - std::floor(edge.time) > 0.99) {
        ASSERT_TRUE(live.nearest(edge.time + 0.5, &edge));
    }
    RunChart *chart = qobject_cast<RunView *>(Control_Widget(CHART_RUN))->chart();
    chart->setView(edge.time + 0.001, edge.time + 0.001 + RunChart::kMinimumSpanSeconds);
    const std::vector<std::string> expected = Logged_Rows(chart->viewFrom(), chart->viewTo());
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(Exported_Rows(), expected);
}

} // namespace
