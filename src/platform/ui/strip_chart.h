// A strip chart with one trace over clock time. It keeps only a window of recent points,
// and never more than kMaxPoints of them, so memory stays flat however long an acquisition
// runs and however the clock is set meanwhile. It takes its colours from the palette, paints
// nothing but the plain background, axes and trace, and tells a screen reader what it shows.
#pragma once

#include "platform/ui/time_chart.h"

#include <QList>
#include <QPointF>

class StripChart : public TimeChart {
    Q_OBJECT
    Q_PROPERTY(double windowSeconds READ windowSeconds WRITE setWindowSeconds)

  public:
    explicit StripChart(QWidget *parent = nullptr);

    double windowSeconds() const;
    void setWindowSeconds(double seconds);
    static constexpr int kMaxPoints = 1200; // ten minutes of half-second polls

    void clear();
    void append(double value, qint64 msecsSinceEpoch);
    // A reading as it was logged: drawn at its own time, and handed on with its sample number.
    void appendRecord(double value, qint64 sample, qint64 msecsSinceEpoch);
    // A sensor error or an event row came between the last reading and the next.
    void breakLine();
    int pointCount() const;
    QPointF point(int index) const; // x in milliseconds since the epoch, y the reading

  signals:
    // Every record appended, every break between two and every clearing, for a view of the whole
    // run to follow.
    void recorded(double value, qint64 sample, qint64 msecsSinceEpoch);
    void lineBroken();
    void cleared();

  private:
    void fitAxes();
    void describe();

    QList<QPointF> points_; // x in milliseconds since the epoch
    double windowSeconds_ = 600.0;
};
