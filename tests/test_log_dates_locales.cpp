// Classic logs written under other locales, read on a machine that has the C locale alone (this test
// runs under C.UTF-8, in Berlin's zone): their dates are read as the table's locales write them.
#include "platform/core/engine_core.h"
#include "platform/ui/engine.h"
#include "platform/ui/log_window.h"
#include "runlog/locale_dates.h"
#include "runlog/log_dates.h"
#include "runlog/log_reader.h"
#include "support/saved_log_samples.h"
#include "sensor_pty.h"
#include "support/support.h"
#include "support/child_process.h"

#include "frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The local clock of Berlin, where winter dates name CET and summer ones CEST.
class BerlinLogs : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *zone = std::getenv("TZ");
        hadZone_ = zone != nullptr;
        zone_ = zone ? zone : "";
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone_)
            setenv("TZ", zone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool hadZone_ = false;
    std::string zone_;
};

// LC_TIME set to a locale for as long as it lives.
class UnderLocale {
  public:
    explicit UnderLocale(const std::string &name) : saved_(std::setlocale(LC_TIME, nullptr)) {
        ok_ = std::setlocale(LC_TIME, name.c_str()) != nullptr;
    }
    ~UnderLocale() { std::setlocale(LC_TIME, saved_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

// The date as the logger writes it under a locale: its %c, in Latin-1.
std::string DateUnder(const std::string &locale, double time) {
    const UnderLocale under(locale);
    EXPECT_TRUE(under.ok()) << "no locale " << locale;
    return RunningLocaleDate(time);
}

LogReadReport ReadLog(const std::string &path, History *history) {
    LogReader reader(path);
    return reader.readInto(history);
}

// Readings of a year in Berlin: winter and summer time, morning and afternoon, March (März, mars),
// a Wednesday (Polish "śr.", which Latin-1 cannot hold), the last hour of a year.
const std::vector<Reading> kYear = {
    {1767600243.0, 20.5f},  // 2026-01-05T08:04:03Z, a Monday
    {1773241198.0, -3.5f},  // 2026-03-11T14:59:58Z, a Wednesday
    {1783164609.0, 31.0f},  // 2026-07-04T11:30:09Z, 13:30:09 summer time
    {1792703265.0, 8.5f},   // 2026-10-22T21:07:45Z
    {1798415999.0, -12.0f}, // 2026-12-20T00:59:59Z, 01:59:59 of a Sunday
};

TEST_F(BerlinLogs, LogsWrittenUnderForeignLocalesOpenWithTheirTimes) {
    TempFolder folder;
    for (const char *locale :
         {"de_DE", "de_AT", "fr_FR", "fr_CA", "es_ES", "it_IT", "pt_BR", "nl_NL", "sv_SE", "pl_PL",
          "fi_FI", "da_DK", "en_US", "en_GB", "en_CA", "cs_CZ", "hu_HU", "ro_RO", "sq_AL", "lg_UG"}) {
        SCOPED_TRACE(locale);
        std::string log = kClassicHeader;
        for (std::size_t at = 0; at < kYear.size(); ++at)
            log += ClassicRecord(DateUnder(std::string(locale) + ".UTF-8", kYear[at].time), static_cast<long long>(at),
                                 kYear[at].celsius);
        WriteFile(folder.path("year.txt"), log);
        History history;
        const LogReadReport report = ReadLog(folder.path("year.txt"), &history);
        ASSERT_EQ(report.result, LOG_READ_OK) << report.message << "\n" << log;
        EXPECT_EQ(report.skipped, 0u) << log;
        EXPECT_EQ(report.dateNote, "");
        ExpectRecords(history, kYear);

        // Each date alone, with nothing learnt of the log before it.
        for (const Reading &reading : kYear) {
            const std::string date = DateUnder(std::string(locale) + ".UTF-8", reading.time);
            ClassicDates dates = ClassicDates::OfRunningLocale();
            double time = 0;
            EXPECT_TRUE(dates.read(date.data(), date.size(), -1e300, &time)) << date;
            EXPECT_EQ(time, reading.time) << date;
            EXPECT_EQ(dates.note(), "") << date;
        }
    }
}

// zek640-log itself under de_DE and fr_FR, three readings from the simulator; the log is read under C.
TEST_F(BerlinLogs, TheLoggersOwnLogUnderAForeignLocaleOpens) {
    for (const char *locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(locale);
        TempFolder folder;
        const std::string log = folder.path("log.txt");
        SensorPty sensor;
        ChildSetup setup;
        setup.command = {LOG_COMMAND_PATH, "--device", sensor.path(), "--log", log, "--count", "3"};
        setup.environment = {std::string("LC_ALL=") + locale, "TZ=Europe/Berlin"};
        const double before = std::floor(static_cast<double>(std::time(nullptr)));
        ChildProcess logger(setup);
        ASSERT_TRUE(logger.Started());
        for (int waited = 0; ReadFileBytes(log).size() < kClassicHeader.size() && waited < 10000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(sensor.send(ValueFrame(1.5) + ValueFrame(-2.0) + ValueFrame(3.0)));
        ASSERT_EQ(logger.Wait(20000), 0);
        const double after = static_cast<double>(std::time(nullptr)) + 1;

        History history;
        const LogReadReport report = ReadLog(log, &history);
        ASSERT_EQ(report.result, LOG_READ_OK) << report.message << "\n" << ReadFileBytes(log);
        EXPECT_EQ(report.skipped, 0u);
        const std::vector<Reading> records = Records(history);
        ASSERT_EQ(records.size(), 3u) << ReadFileBytes(log);
        EXPECT_NE(ReadFileBytes(log).find(DateUnder(locale, records[0].time)), std::string::npos) << "not its %c";
        for (std::size_t at = 0; at < records.size(); ++at) {
            EXPECT_GE(records[at].time, before);
            EXPECT_LE(records[at].time, after);
            EXPECT_EQ(records[at].celsius, (std::vector<float>{1.5f, -2.0f, 3.0f}[at]));
        }
    }
}

// Southern Sotho's "Ne 4 Jan" (Thursday 4 June) is a Thursday in January in Southern Ndebele, which
// comes first in the table: a machine of neither takes Ndebele's and says so; one that runs Sotho
// takes its own.
TEST_F(BerlinLogs, ADateTwoLocalesReadDifferentlyIsReadInTheRunningLocalesFavourOrNoted) {
    const double june = 1780563907.0; // 2026-06-04T09:05:07Z, 11:05:07 summer time
    const std::string date = DateUnder("st_ZA.UTF-8", june);
    ASSERT_EQ(date, "Ne 4 Jan 2026 11:05:07 CEST");
    TempFolder folder;
    WriteFile(folder.path("st.txt"), kClassicHeader + ClassicRecord(date, 0, 4.5f));

    History history;
    const LogReadReport report = ReadLog(folder.path("st.txt"), &history);
    ASSERT_EQ(report.result, LOG_READ_OK) << report.message;
    EXPECT_EQ(report.dateNote, "dates read as nr_ZA writes them (not as st_ZA does)");
    ExpectRecords(history, {{1767521107.0, 4.5f}}); // 2026-01-04T10:05:07Z, 11:05:07 winter time

    const UnderLocale sotho("st_ZA.UTF-8");
    ASSERT_TRUE(sotho.ok());
    History own;
    const LogReadReport ownReport = ReadLog(folder.path("st.txt"), &own);
    ASSERT_EQ(ownReport.result, LOG_READ_OK) << ownReport.message;
    EXPECT_EQ(ownReport.dateNote, "");
    ExpectRecords(own, {{june, 4.5f}});
}

// The same log in the saved-log window and through --plot: the note beside the records, no error.
TEST_F(BerlinLogs, TheWindowAndPlotSayHowTheDatesWereRead) {
    TempFolder folder;
    const std::string path = folder.path("st.txt");
    WriteFile(path, kClassicHeader + ClassicRecord(DateUnder("st_ZA.UTF-8", 1780563907.0), 0, 4.5f) +
                        ClassicRecord(DateUnder("st_ZA.UTF-8", 1780563908.0), 1, 4.0f));
    LogWindow window(QString::fromStdString(path));
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    ASSERT_TRUE(RunEventsUntil([&] { return !window.busy(); }, 20000));
    EXPECT_FALSE(window.statusIsError());
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("2 records from ")));
    EXPECT_TRUE(window.statusText().endsWith(QStringLiteral(". Dates read as nr_ZA writes them (not as st_ZA does).")))
        << window.statusText().toStdString();

    for (const int format : {PLOT_CSV, PLOT_PNG}) {
        SCOPED_TRACE(format);
        LogPlot plot;
        plot.log = path;
        plot.output = folder.path(format == PLOT_CSV ? "back.csv" : "back.png");
        plot.format = format;
        plot.from = plot.to = std::nan("");
        plot.width = 400;
        plot.height = 300;
        std::string said;
        EXPECT_EQ(PlotLog(&plot, &said), PLOT_DONE);
        EXPECT_EQ(said, path + ": dates read as nr_ZA writes them (not as st_ZA does).");
    }
}

TEST_F(BerlinLogs, TheTablesLocalesAreLearntOnlyForDatesTheCLocaleDoesNotRead) {
    ClassicDates dates = ClassicDates::OfRunningLocale();
    double time = 0;
    for (const Reading &reading : kYear) {
        const std::string date = CLocaleDate(reading.time);
        ASSERT_TRUE(dates.read(date.data(), date.size(), -1e300, &time)) << date;
        EXPECT_EQ(time, reading.time);
    }
    EXPECT_EQ(dates.learntLocales(), 0u);

    // What a copy learns (another thread's), the original has not learnt.
    ClassicDates copy = dates;
    const std::string german = DateUnder("de_DE.UTF-8", kYear[2].time);
    ASSERT_TRUE(copy.read(german.data(), german.size(), -1e300, &time)) << german;
    EXPECT_EQ(time, kYear[2].time);
    EXPECT_GT(copy.learntLocales(), 0u);
    EXPECT_LE(copy.learntLocales(), LocaleDatesCount());
    EXPECT_EQ(copy.note(), "");
    EXPECT_EQ(dates.learntLocales(), 0u);
}

// Dates no locale writes are refused, named as before.
TEST_F(BerlinLogs, ALogWhoseDatesNoLocaleReadsIsStillRefused) {
    TempFolder folder;
    WriteFile(folder.path("x.txt"), kClassicHeader + ClassicRecord("Sa 32 Feb 2026 10:00:00", 0, 1.0f) +
                                        ClassicRecord("sam. 03 f\xE9vr. 2026 24:00:00", 1, 1.0f));
    History history;
    const LogReadReport report = ReadLog(folder.path("x.txt"), &history);
    EXPECT_EQ(report.result, LOG_READ_UNREADABLE_DATES);
    EXPECT_NE(report.message.find("line 3 "), std::string::npos) << report.message;
    EXPECT_EQ(history.size(), 0u);
}

} // namespace
