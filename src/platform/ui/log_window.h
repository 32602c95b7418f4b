// A saved log in a window of its own, beside the main panel: the whole run on a chart with the
// statistics of the view, read on a worker thread with its progress and a Cancel; what the reading
// found (the records, the lines that were skipped, or why the file was refused) in a field a screen
// reader reads; a Follow toggle for a log that is still being written; and Export... of the view as
// a PNG or SVG picture or of its raw records as CSV. The main panel and any acquisition go on
// undisturbed meanwhile: nothing here is modal and nothing waits for the worker but the window's close.
#pragma once

#include "runlog/history.h"
#include "runlog/log_reader.h"
#include "platform/ui/log_job.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class DisplayField;
class QCheckBox;
class QProgressBar;
class QPushButton;
class RunChart;
class RunView;

class LogWindow : public QWidget {
    Q_OBJECT

  public:
    // Starts reading the log at once.
    explicit LogWindow(const QString &path, QWidget *parent = nullptr);
    ~LogWindow() override;

    QString path() const { return path_; }
    bool busy() const { return job_ != nullptr; }
    // Export of the view, by the file's extension (.png, .svg, .csv); the outcome lands in the status field.
    void exportView(const QString &path);
    void cancel();
    void setFollowing(bool following);

    // A saved log kept in memory as summaries alone, its raw records read again from the file for a
    // view of a few days or less (off unless ZEK640_LOG_SUMMARIES=1 is in the environment); for the
    // windows opened after the call.
    static void setSummariesOnly(bool on);
    bool detailBusy() const { return detailJob_ != nullptr; }

    // What the window shows, for whoever looks at it from outside (a test, a screenshot).
    RunView *view() const { return view_; }
    RunChart *chart() const;
    const History &history() const { return *history_; }
    QString statusText() const;
    bool statusIsError() const { return statusIsError_; }
    QProgressBar *progressBar() const { return progress_; }
    QPushButton *cancelButton() const { return cancelButton_; }
    QPushButton *exportButton() const { return exportButton_; }
    QCheckBox *followToggle() const { return follow_; }

  signals:
    void workDone(); // each read or export has ended, its outcome shown

  private:
    using Done = std::function<void(const LogReadReport &report)>;

    void buildControls();
    // A read takes the History to the worker (the chart draws nothing meanwhile); an export only the reader.
    enum Touches { READER, READER_AND_HISTORY };
    void startJob(const QString &doing, Touches touches, LogJob::Work work, Done done);
    void lookAtJob();
    void readAll();
    void readAgain();
    void readMore();
    void showRead(const LogReadReport &report);
    void showStatus(const QString &text, bool error);
    void chooseExportFile();
    void exportCsv(const QString &path);
    void exportPicture(const QString &path);
    void wantDetail();
    void lookAtDetail();
    void dropDetail();

    QString path_;
    LogReader reader_;
    std::shared_ptr<History> history_;
    bool historyAway_ = false; // the worker has it
    std::unique_ptr<LogJob> job_;
    Done jobDone_;
    QTimer jobTimer_;    // looks at the worker while it runs
    QTimer followTimer_; // looks at the file's size while it is followed
    qint64 sizeRead_ = 0;
    bool following_ = false;

    // What all reads of the file found together.
    std::uint64_t skipped_ = 0;
    std::uint64_t firstSkippedLine_ = 0;
    bool cancelled_ = false;
    bool refused_ = false;
    qint64 refusedSize_ = 0; // the file as it was refused: a followed name is read again once it changes
    QDateTime refusedModified_;
    QDateTime restartedAt_; // when the file was last found shorter and read again from its start

    RunView *view_;
    DisplayField *status_;
    QProgressBar *progress_;
    QPushButton *cancelButton_;
    QPushButton *exportButton_;
    QCheckBox *follow_;
    bool statusIsError_ = false;

    // The raw records of a stretch of a log kept as summaries, read on a worker of their own.
    std::shared_ptr<History> detailComing_; // the worker's until it has finished
    std::unique_ptr<LogJob> detailJob_;     // after what it fills: it ends first
    std::shared_ptr<History> detail_;
    double detailFrom_ = 0;
    double detailTo_ = 0;
    QTimer detailTimer_;
};
