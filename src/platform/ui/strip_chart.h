// A strip chart with one trace over clock time. It keeps only a window of recent points,
// and never more than kMaxPoints of them, so memory stays flat however long an acquisition
// runs and however the clock is set meanwhile. It takes its colours from the palette, paints
// nothing but the plain background, axes and trace, and tells a screen reader what it shows.
#pragma once

#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

class StripChart : public QChartView {
    Q_OBJECT
    Q_PROPERTY(QString xAxisTitle READ xAxisTitle WRITE setXAxisTitle)
    Q_PROPERTY(QString yAxisTitle READ yAxisTitle WRITE setYAxisTitle)
    Q_PROPERTY(double windowSeconds READ windowSeconds WRITE setWindowSeconds)

  public:
    explicit StripChart(QWidget *parent = nullptr);

    QString xAxisTitle() const;
    void setXAxisTitle(const QString &title);
    QString yAxisTitle() const;
    void setYAxisTitle(const QString &title);
    double windowSeconds() const;
    void setWindowSeconds(double seconds);
    static constexpr int kMaxPoints = 1200; // ten minutes of half-second polls

    void clear();
    void append(double value, qint64 msecsSinceEpoch);
    int pointCount() const;
    QPointF point(int index) const;
    QDateTimeAxis *timeAxis() const { return timeAxis_; }
    QValueAxis *valueAxis() const { return valueAxis_; }
    QColor traceColor() const;

  protected:
    void changeEvent(QEvent *event) override;

  private:
    void fitAxes();
    void fitValueAxis();
    void fitTimeTicks(const QRectF &plotArea);
    void roundTimeTicks();
    void followPalette();
    void describe();

    QList<QPointF> points_; // what the series shows, kept here to hand over in one go
    QLineSeries *series_;
    QDateTimeAxis *timeAxis_;
    QValueAxis *valueAxis_;
    QValueAxis rounding_; // not shown: works out the y axis's round range
    double windowSeconds_ = 600.0;
    int fittingTimeTicks_ = 7; // as many as the plot's width has room for
};
