// Saved logs opened in their windows: each format the logger writes, torn and foreign lines, a
// refused file, Cancel, Follow, Export, and a lone reading drawn as a dot.
#include "saved_logs_fixture.h"

namespace {

void Append_File(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

QString Local(std::time_t time) {
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

const double LONE_READING_TIME = T0 + 2.0;

// Pixels of the trace's colour drawn above a value: of the lone reading, the only one up there.
int Trace_Pixels_Above(RunChart *chart, double celsius) {
    chart->replot(QCustomPlot::rpImmediateRefresh);
    const QImage picture = chart->grab().toImage();
    const int top = static_cast<int>(chart->valueAxis()->coordToPixel(celsius));
    return Pixels_Of_The_Trace(picture.copy(0, 0, picture.width(), top));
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
         "no locale known here writes"},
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

} // namespace
