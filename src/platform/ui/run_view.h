// The whole run beside the ten-minute strip: the run's chart, whether it follows the live edge and
// whether its value axis stays fixed, and in fields a screen reader reads what the cursor points
// at, what two marks measure and the statistics of the stretch in view. During an acquisition it
// keeps the run's own history (live mode, bounded memory); it can show another history instead,
// such as a saved log's.
#pragma once

#include "runlog/history.h"
#include "platform/ui/run_chart.h"

#include <QWidget>

#include <memory>

class DisplayField;
class QCheckBox;
class QGridLayout;

class RunView : public QWidget {
    Q_OBJECT

  public:
    explicit RunView(QWidget *parent = nullptr);

    RunChart *chart() const { return chart_; }
    const History &liveHistory() const { return live_; }
    // Shows this history instead of the live run's; showLive() goes back to it.
    void showHistory(std::shared_ptr<const History> history);
    void showLive();
    bool showsLive() const { return !shown_; }

    // The fields' texts, by the name a screen reader reads.
    QString fieldText(const QString &accessibleName) const;

  public slots:
    // A record of the live run with the sample number and the time it was logged with.
    void appendLive(double value, qint64 sample, qint64 msecsSinceEpoch);
    // A sensor error or an event row: the line breaks before the next record.
    void breakLive();
    void clearLive();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    DisplayField *addField(QGridLayout *grid, int row, int column, const QString &caption);
    void showFields();
    void showCursor();
    void showMarks();
    void showStatistics();

    History live_{History::LIVE};
    qint64 lastSample_ = -1; // of the live run's last record; -1 before its first
    std::shared_ptr<const History> shown_;
    RunChart *chart_;
    QCheckBox *follow_;
    QCheckBox *fixValues_;
    DisplayField *cursor_;
    DisplayField *marks_;
    DisplayField *range_;
    DisplayField *count_;
    DisplayField *min_;
    DisplayField *max_;
    DisplayField *mean_;
    DisplayField *gaps_;
};
