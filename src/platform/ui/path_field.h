// The log path field: a line edit that, while the user is not typing in it, shows a path too long
// for it with the middle of its folder left out ("/home/lab/…/temp_log.txt"), so that both the
// folder it starts in and the file's name stay in sight; the whole path is its tooltip.
#pragma once

#include <QLineEdit>

class PathField : public QLineEdit {
    Q_OBJECT

  public:
    explicit PathField(QWidget *parent = nullptr);
    QString shownText() const; // what is drawn when the field has no focus

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QRect textArea() const;
};
