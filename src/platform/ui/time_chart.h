// One trace of temperatures over clock time, drawn by QCustomPlot: the look both of the window's charts
// share. The time axis carries clock-time labels, as many as the plot's width has room for whole;
// the value axis carries round values with one decimal, the sensor's resolution. Both axes and the
// trace take their colours from the palette. What is drawn, and what a screen reader is told of it,
// is up to the chart built on this one.
#pragma once

#include <qcustomplot.h>

#include <QString>

#include <cmath>

class TimeChart : public QCustomPlot {
    Q_OBJECT
    Q_PROPERTY(QString xAxisTitle READ xAxisTitle WRITE setXAxisTitle)
    Q_PROPERTY(QString yAxisTitle READ yAxisTitle WRITE setYAxisTitle)

  public:
    explicit TimeChart(QWidget *parent = nullptr);

    QString xAxisTitle() const;
    void setXAxisTitle(const QString &title);
    QString yAxisTitle() const;
    void setYAxisTitle(const QString &title);
    QString timeFormat() const;
    QCPAxis *timeAxis() const { return xAxis; }
    QCPAxis *valueAxis() const { return yAxis; }
    QCPGraph *trace() const { return trace_; }
    QColor traceColor() const;

    // Times in milliseconds since the epoch; the axis itself counts seconds, as QCustomPlot's clock ticker does.
    void setTimeRange(double fromMs, double toMs);
    qint64 timeFromMs() const { return std::llround(xAxis->range().lower * 1000.0); }
    qint64 timeToMs() const { return std::llround(xAxis->range().upper * 1000.0); }
    // The value axis on round values around low..high, with a margin; without data, 0 to 40.
    void fitValueRange(double low, double high);

  protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Time labels in this format; the ticks fall on whole steps of ten seconds from the axis's end.
    void setTimeFormat(const QString &format);
    // Ticks anchored at the end of the axis, as the strip moves on: otherwise on the clock's round steps.
    void setTicksFromEnd(bool fromEnd);
    // The trace has taken a colour of the palette; what is drawn in its colour follows it.
    virtual void traceColourChanged() {}

  private:
    void fitTimeMargins();
    void followPalette();
    qreal widestLabelIn(const QString &format) const;

    QCPGraph *trace_;
    QSharedPointer<class ClockTicker> timeTicker_;
    QSharedPointer<QCPAxisTickerFixed> valueTicker_;
    bool paletteChanged_ = false;
};
