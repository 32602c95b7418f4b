// A strip chart with one trace over clock time. It keeps only a window of recent points,
// so memory stays flat however long an acquisition runs.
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

    void clear();
    void append(double value, qint64 msecsSinceEpoch);
    int pointCount() const;
    QPointF point(int index) const;
    QDateTimeAxis *timeAxis() const { return timeAxis_; }
    QValueAxis *valueAxis() const { return valueAxis_; }

  private:
    void dropPointsBefore(qreal msecs);
    void fitAxes();

    QLineSeries *series_;
    QDateTimeAxis *timeAxis_;
    QValueAxis *valueAxis_;
    double windowSeconds_ = 600.0;
};
