#include "platform/ui/log_window.h"

#include "platform/ui/chart_export.h"
#include "platform/ui/display_field.h"
#include "platform/ui/run_chart.h"
#include "platform/ui/run_view.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// What a followed log added since the last look is read on the window's thread when it is this
// small (a few milliseconds of parsing); more, or a file read again from its start, goes to the worker.
constexpr qint64 kReadInPlaceBytes = 1 << 20;
constexpr int kLookAtJobMs = 50;
constexpr int kLookAtFileMs = 1000;

// A view of at most this many records (about three days at two a second, 6 MiB) is drawn from its
// raw records; a wider one from the summaries, four points to a column of thousands of records.
constexpr std::size_t kDetailRecords = std::size_t{1} << 19;
constexpr int kLookAtDetailMs = 10;

bool SummariesOnlyAtStart() {
    const char *said = std::getenv("ZEK640_LOG_SUMMARIES");
    return said && std::strcmp(said, "1") == 0;
}

bool g_summariesOnly = SummariesOnlyAtStart();

QString Records(std::uint64_t count) { return Grouped_Count(count) + (count == 1 ? " record" : " records"); }

QString LocalTime(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

LogWindow::LogWindow(const QString &path, QWidget *parent)
    : QWidget(parent, Qt::Window), path_(path), reader_(path.toStdString()),
      history_(std::make_shared<History>(g_summariesOnly ? History::SUMMARIES : History::KEEP_ALL)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%1 \u2014 ZEK640 Logger").arg(QFileInfo(path).fileName()));
    setAccessibleName(windowTitle());
    buildControls();
    jobTimer_.setInterval(kLookAtJobMs);
    connect(&jobTimer_, &QTimer::timeout, this, &LogWindow::lookAtJob);
    followTimer_.setInterval(kLookAtFileMs);
    connect(&followTimer_, &QTimer::timeout, this, &LogWindow::readMore);
    detailTimer_.setInterval(kLookAtDetailMs);
    connect(&detailTimer_, &QTimer::timeout, this, &LogWindow::lookAtDetail);
    connect(view_->chart(), &RunChart::viewChanged, this, &LogWindow::wantDetail);
    readAll();
}

LogWindow::~LogWindow() = default; // the workers, if any, are cancelled and waited for first

void LogWindow::setSummariesOnly(bool on) { g_summariesOnly = on; }

void LogWindow::buildControls() {
    view_ = new RunView(this);
    view_->chart()->setAccessibleName(QStringLiteral("Chart of %1").arg(QFileInfo(path_).fileName()));
    view_->chart()->setMinimumSize(480, 280);

    status_ = new DisplayField(this);
    status_->setAccessibleName(QStringLiteral("Log Status"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setAccessibleName(QStringLiteral("Reading progress"));
    cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton_, &QPushButton::clicked, this, &LogWindow::cancel);

    follow_ = new QCheckBox(QStringLiteral("Read on as the &file grows"), this);
    follow_->setObjectName(QStringLiteral("followToggle"));
    follow_->setToolTip(QStringLiteral("Read the records that a logger still adds to this file, every second"));
    connect(follow_, &QCheckBox::toggled, this, &LogWindow::setFollowing);
    exportButton_ = new QPushButton(QStringLiteral("&Export\u2026"), this);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    exportButton_->setAccessibleDescription(
        QStringLiteral("Save the view as a PNG or SVG picture, or its records as CSV"));
    connect(exportButton_, &QPushButton::clicked, this, &LogWindow::chooseExportFile);
    auto *closeButton = new QPushButton(QStringLiteral("C&lose"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto *busyRow = new QHBoxLayout;
    busyRow->addWidget(progress_, 1);
    busyRow->addWidget(cancelButton_);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(follow_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(exportButton_);
    buttonRow->addWidget(closeButton);
    auto *column = new QVBoxLayout(this);
    column->addWidget(view_, 1);
    column->addLayout(busyRow);
    column->addWidget(status_);
    column->addLayout(buttonRow);
    resize(960, 680);
}

RunChart *LogWindow::chart() const { return view_->chart(); }

QString LogWindow::statusText() const { return status_->text(); }

void LogWindow::showStatus(const QString &text, bool error) {
    statusIsError_ = error;
    status_->setText(text);
    status_->setStyleSheet(error ? QStringLiteral("color: #c00000") : QString());
}

void LogWindow::startJob(const QString &doing, Touches touches, LogJob::Work work, Done done) {
    dropDetail();
    historyAway_ = touches == READER_AND_HISTORY;
    if (historyAway_)
        view_->showLive(); // the window's own, empty: nothing is drawn from what the worker changes
    progress_->setValue(0);
    progress_->setFormat(doing + QStringLiteral(" %p %"));
    progress_->setVisible(true);
    cancelButton_->setVisible(historyAway_); // a read can stop where it is; an export is whole or nothing
    exportButton_->setEnabled(false);
    jobDone_ = std::move(done);
    job_ = std::make_unique<LogJob>(std::move(work));
    jobTimer_.start();
}

void LogWindow::lookAtJob() {
    progress_->setValue(static_cast<int>(job_->fraction() * 1000.0));
    if (!job_->finished())
        return;
    jobTimer_.stop();
    const LogReadReport report = job_->report();
    job_.reset(); // joins the worker, which has ended
    progress_->setVisible(false);
    cancelButton_->setVisible(false);
    exportButton_->setEnabled(true);
    const bool historyBack = historyAway_;
    historyAway_ = false;
    const Done done = std::move(jobDone_);
    done(report);
    if (historyBack) {
        // The window's new layout (no progress bar, the outcome's text) is settled while the chart is
        // still empty: a month is drawn once, at its final size, not again at each step of the layout.
        layout()->activate();
        view_->showHistory(history_);
    }
    wantDetail();
    emit workDone();
}

void LogWindow::cancel() {
    if (job_)
        job_->cancel();
}

void LogWindow::readAll() {
    sizeRead_ = QFileInfo(path_).size();
    startJob(
        QStringLiteral("Reading %1").arg(QFileInfo(path_).fileName()), READER_AND_HISTORY,
        [this](const LogReadProgress &progress) { return reader_.readInto(history_.get(), progress); },
        [this](const LogReadReport &report) { showRead(report); });
}

// A followed name that held no log when it was read: read from its start by a new reader, as a
// log may be written there now.
void LogWindow::readAgain() {
    dropDetail();
    reader_ = LogReader(path_.toStdString());
    reader_.setFollowing(following_);
    refused_ = false;
    skipped_ = 0;
    firstSkippedLine_ = 0;
    sizeRead_ = QFileInfo(path_).size();
    startJob(
        QStringLiteral("Reading %1").arg(QFileInfo(path_).fileName()), READER_AND_HISTORY,
        [this](const LogReadProgress &progress) {
            history_->clear();
            return reader_.readInto(history_.get(), progress);
        },
        [this](const LogReadReport &report) { showRead(report); });
}

// A followed log: what it added is read where that is quick, on the worker where it is not.
void LogWindow::readMore() {
    if (job_)
        return;
    if (refused_) {
        const QFileInfo file(path_);
        if (following_ && (file.size() != refusedSize_ || file.lastModified() != refusedModified_))
            readAgain();
        return;
    }
    const qint64 size = QFileInfo(path_).size();
    if (size == sizeRead_ && following_)
        return;
    if (size < sizeRead_ || size - sizeRead_ > kReadInPlaceBytes) {
        readAll();
        return;
    }
    sizeRead_ = size;
    dropDetail();
    const LogReadReport report = reader_.readInto(history_.get());
    if (report.records > 0 || report.restarted)
        chart()->historyChanged();
    wantDetail();
    showRead(report);
    emit workDone();
}

void LogWindow::setFollowing(bool following) {
    if (following == following_)
        return;
    following_ = following;
    follow_->setChecked(following);
    if (job_) // the reader is the worker's: it follows from the next read on
        return;
    reader_.setFollowing(following);
    if (following) {
        followTimer_.start();
    } else {
        followTimer_.stop();
        readMore(); // what was held back for more of its second comes in now
    }
}

void LogWindow::showRead(const LogReadReport &report) {
    if (report.restarted) {
        skipped_ = 0;
        firstSkippedLine_ = 0;
        restartedAt_ = QDateTime::currentDateTime();
    }
    // Said for as long as the window is open: the records from before are no longer shown.
    const QString restarted =
        restartedAt_.isValid()
            ? QStringLiteral(" The file became shorter at %1 (emptied or rotated) and was read again from its start.")
                  .arg(restartedAt_.toString(QStringLiteral("HH:mm:ss")))
            : QString();
    // A torn last line is counted among the skipped ones, and read again once it is whole: it is said apart.
    const std::uint64_t skipped = report.skipped - (report.tornLastLine && report.skipped > 0 ? 1 : 0);
    skipped_ += skipped;
    if (firstSkippedLine_ == 0 && skipped > 0)
        firstSkippedLine_ = report.firstSkippedLine;
    if (report.result < 0) {
        refused_ = true;
        const QFileInfo file(path_);
        refusedSize_ = file.size();
        refusedModified_ = file.lastModified();
        if (!following_)
            followTimer_.stop();
        showStatus(QStringLiteral("Not opened: ") + QString::fromStdString(report.message) + restarted, true);
        return;
    }
    cancelled_ = report.result == LOG_READ_CANCELLED;
    reader_.setFollowing(following_);
    if (following_ && !followTimer_.isActive() && !cancelled_)
        followTimer_.start();
    QString text;
    if (cancelled_)
        text = QStringLiteral("Reading cancelled: the %1 read before are shown. ").arg(Records(history_->size()));
    if (history_->size() == 0)
        text += QStringLiteral("No records in it.");
    else
        text += QStringLiteral("%1 from %2 to %3.")
                    .arg(Records(history_->size()), LocalTime(history_->firstTime()), LocalTime(history_->lastTime()));
    if (!report.dateNote.empty()) { // dates that another locale reads otherwise
        QString note = QString::fromStdString(report.dateNote);
        text += QStringLiteral(" ") + note.left(1).toUpper() + note.mid(1) + QStringLiteral(".");
    }
    if (skipped_ > 0)
        text +=
            QStringLiteral(" %1 %2 no record and skipped, the first is line %3.")
                .arg(Grouped_Count(skipped_), skipped_ == 1 ? QStringLiteral("line is") : QStringLiteral("lines are"),
                     Grouped_Count(firstSkippedLine_));
    if (report.tornLastLine && !following_)
        text += QStringLiteral(" The last line has no line end yet (cut off, or still being written) and is left "
                               "out; Read on as the file grows takes it in once it is whole.");
    showStatus(text + restarted, false);
}

// A view of few enough records, not covered by the raw records read before, has them read: the
// summaries are drawn meanwhile. A margin of half a view on each side lets a pan or a zoom out by
// two stay on the records read.
void LogWindow::wantDetail() {
    if (history_->mode() != History::SUMMARIES || job_ || historyAway_ || history_->size() == 0)
        return;
    const double from = chart()->viewFrom(), to = chart()->viewTo();
    if (chart()->detailCovers(from, to))
        return;
    const double margin = (to - from) / 2;
    const double wantedFrom = from - margin, wantedTo = to + margin;
    if (detailJob_ && detailFrom_ <= from && detailTo_ >= std::min(to, history_->lastTime()))
        return; // on its way
    if (history_->statsFor(wantedFrom, wantedTo).count > kDetailRecords)
        return;
    dropDetail();
    detailFrom_ = wantedFrom;
    detailTo_ = std::min(wantedTo, history_->lastTime());
    detailComing_ = std::make_shared<History>(History::KEEP_ALL);
    History *coming = detailComing_.get();
    detailJob_ = std::make_unique<LogJob>([this, coming, wantedFrom, wantedTo](const LogReadProgress &progress) {
        LogReadReport report;
        std::size_t taken = 0;
        const long long records =
            reader_.readRecords(wantedFrom, wantedTo, [&](double time, float celsius, bool breakBefore) {
                if (breakBefore)
                    coming->breakLine();
                coming->append(time, celsius);
                return ++taken % LogReader::kIndexStep != 0 || progress(0);
            });
        report.result = records < 0 ? LOG_READ_OPEN_FAILED : LOG_READ_OK;
        report.records = records < 0 ? 0 : static_cast<std::uint64_t>(records);
        return report;
    });
    detailTimer_.start();
}

void LogWindow::lookAtDetail() {
    if (!detailJob_ || !detailJob_->finished())
        return;
    detailTimer_.stop();
    const bool read = detailJob_->report().result == LOG_READ_OK;
    detailJob_.reset();
    if (!read) { // the file went away or cannot be read: the summaries stay in view, as the status says
        detailComing_.reset();
        showStatus(QStringLiteral("The records of this stretch cannot be read again from the file: its summaries "
                                  "are shown."),
                   true);
        return;
    }
    detail_ = std::move(detailComing_);
    chart()->setDetail(detail_.get(), detailFrom_, detailTo_);
}

// Whatever reads the reader or changes the History first stops the detail's worker and lets its
// records go: they are read again for the view afterwards.
void LogWindow::dropDetail() {
    detailTimer_.stop();
    detailJob_.reset();
    detailComing_.reset();
    if (detail_)
        chart()->setDetail(nullptr, 0, 0);
    detail_.reset();
}

void LogWindow::chooseExportFile() {
    QFileDialog *dialog = ExportDialog(this, QFileInfo(path_).absolutePath());
    connect(dialog, &QFileDialog::fileSelected, this, &LogWindow::exportView);
    dialog->show();
}

void LogWindow::exportView(const QString &path) {
    if (job_)
        return;
    const char kind = ExportKind(path);
    if (kind == 'c')
        exportCsv(path);
    else if (kind)
        exportPicture(path);
    else
        showStatus(QStringLiteral("%1 is not exported: the name must end in .png, .svg or .csv.").arg(path), true);
}

void LogWindow::exportPicture(const QString &path) {
    const PictureFormat format = ExportKind(path) == 's' ? PICTURE_SVG : PICTURE_PNG;
    const QString problem = SaveChartPicture(chart(), path, format, chart()->width(), chart()->height(), path_);
    showStatus(problem.isEmpty() ? QStringLiteral("The view is saved as %1.").arg(path) : problem, !problem.isEmpty());
    emit workDone();
}

// The raw records between the two marks, or else of the view, read again from the file on the worker.
void LogWindow::exportCsv(const QString &path) {
    const std::vector<HistoryPoint> &marks = chart()->marks();
    const bool marked = marks.size() == 2;
    const double from = marked ? std::min(marks[0].time, marks[1].time) : chart()->viewFrom();
    const double to = marked ? std::max(marks[0].time, marks[1].time) : chart()->viewTo();
    const std::string output = path.toStdString();
    startJob(
        QStringLiteral("Exporting"), READER,
        [this, from, to, output](const LogReadProgress &) {
            LogReadReport report;
            const long long rows = reader_.exportCsv(from, to, output, &report.message);
            if (rows < 0) {
                report.result = LOG_READ_OPEN_FAILED;
            } else {
                report.records = static_cast<std::uint64_t>(rows);
            }
            return report;
        },
        [this, path, marked](const LogReadReport &report) {
            if (report.result < 0)
                showStatus(QString::fromStdString(report.message), true);
            else
                showStatus(QStringLiteral("%1 %2 are saved in %3.")
                               .arg(Records(report.records),
                                    marked ? QStringLiteral("between the marks") : QStringLiteral("of the view"), path),
                           false);
        });
}
