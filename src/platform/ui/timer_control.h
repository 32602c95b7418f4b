// The timer control of a panel: invisible, it ticks at its interval for the life of the panel.
#pragma once

#include <QTimer>
#include <QWidget>

class TimerControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double interval READ interval WRITE setInterval)

  public:
    explicit TimerControl(QWidget *parent = nullptr);

    double interval() const; // seconds
    void setInterval(double seconds);

  signals:
    void tick();

  private:
    QTimer timer_;
};
