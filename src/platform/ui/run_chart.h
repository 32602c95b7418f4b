// The whole run on one chart: any stretch of a History, from the whole month down to a minute,
// drawn from at most four points a pixel column (a spike stays visible at every zoom, a gap in time
// stays a gap). Zoomed and panned with the mouse (wheel, drag, Shift and drag out a range) and with
// the keyboard when it has the focus (+ and -, Left and Right, Home for the whole run, End to follow
// the live edge). A cursor follows the mouse or moves with Shift and Left or Right; M or a right
// click puts a mark there, two marks measure the time and the change between them, Escape takes
// cursor and marks away.
#pragma once

#include "runlog/history.h"
#include "platform/ui/time_chart.h"

#include <optional>
#include <vector>

class RunChart : public TimeChart {
    Q_OBJECT

  public:
    static constexpr double kMinimumSpanSeconds = 10;
    // The paint buffers held: none while the chart is out of sight.
    int paintBufferCount() const { return static_cast<int>(mPaintBuffers.size()); }

    explicit RunChart(QWidget *parent = nullptr);

    // Not owned; null shows nothing. Call historyChanged() after records were added to it.
    void setHistory(const History *history);
    const History *history() const { return history_; }
    void historyChanged();
    // The raw records of [from, to] (not owned; null for none) for a history of summaries: a view
    // inside that stretch is drawn, pointed at and measured from them, any other from the history.
    void setDetail(const History *detail, double from, double to);
    bool detailCovers(double from, double to) const;
    // What the view is drawn from: the detail when it covers the view, else the history.
    const History *drawnHistory() const;

    // The view in seconds since 1970 UTC; setting it turns following the live edge off.
    void setView(double from, double to);
    double viewFrom() const { return xAxis->range().lower; }
    double viewTo() const { return xAxis->range().upper; }
    void showWholeRun();
    void zoomBy(double factor); // above 1 zooms in, about the cursor or else the view's middle
    void panBy(double fractionOfView);

    bool followsLive() const { return followLive_; }
    bool showsWholeRun() const { return wholeRun_; }
    void setFollowLive(bool follow);
    bool valueAxisFixed() const { return valueAxisFixed_; }
    void setValueAxisFixed(bool fixed);

    std::optional<HistoryPoint> cursor() const {
        return hasCursor_ ? std::optional<HistoryPoint>(cursorPoint_) : std::nullopt;
    }
    void setCursorAt(double time); // on the record nearest that time
    void clearCursorAndMarks();
    void markCursor();
    const std::vector<HistoryPoint> &marks() const { return marks_; }

    // What was last handed to the plot, for the view at the plot's width (while it is shown), and
    // of it the readings with a break on each side, drawn as dots.
    const std::vector<HistoryPoint> &handedPoints() const { return points_; }
    const std::vector<HistoryPoint> &dots() const { return dots_; }
    int columns() const;

  signals:
    void viewChanged(double from, double to);
    void detailChanged();
    void followLiveChanged(bool follow);
    void cursorChanged();
    void marksChanged();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void traceColourChanged() override;

  private:
    void userMovedView(const QCPRange &range);
    void applyView(const QCPRange &wanted);
    void redraw();
    void findDots();
    void fitValueAxis();
    void showCursorAndMarks();
    void moveCursorBy(int columnsToGo);
    bool nearestRecord(double time, HistoryPoint *point) const;
    void describe();

    const History *history_ = nullptr;
    const History *detail_ = nullptr;
    double detailFrom_ = 0;
    double detailTo_ = 0;
    std::vector<HistoryPoint> points_;
    std::vector<HistoryPoint> dots_;
    QCPGraph *dotTrace_;
    bool wholeRun_ = true; // the view spans the whole run as it grows
    bool followLive_ = false;
    bool valueAxisFixed_ = false;
    bool settingView_ = false;
    bool hasCursor_ = false;
    HistoryPoint cursorPoint_;
    std::vector<HistoryPoint> marks_;
    QCPItemStraightLine *cursorLine_;
    QCPItemStraightLine *markLines_[2];
};
