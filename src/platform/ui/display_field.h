// Widgets that are what they look like but tell a screen reader more.
//
// A field the program writes and the user only reads (the temperature, the sensor's state): a
// label that a screen reader is offered as read-only text, with what it shows as its text. What
// it shows may come from outside (an adapter's product string, a path), so it is plain text: a
// label would take text that looks like markup for markup.
#pragma once

#include <QFrame>
#include <QLabel>

//
// With the property elideMiddle set, a word too long for the field (a device's path of any
// length) is shown with its middle left out ("/dev/serial/by-id/usb-…-port0"); with elideEnd, a
// line too long for it is shown cut at its end ("24.4 °C at 2026-11-10 12:5…"). The text itself,
// its tooltip and what a screen reader reads stay whole.
class DisplayField : public QLabel {
    Q_OBJECT

  public:
    explicit DisplayField(QWidget *parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    QString shownText() const; // what is drawn at the field's width

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    bool elides() const;
    QString shownAt(int textWidth) const;
    int textHeightAt(int textWidth) const;
    int sideMargins() const;
};

// A tooltip that shows text as it is, markup and all: Qt takes a tooltip that looks like markup
// (a product string "<b>USB</b>") for markup, and a tooltip cannot be told otherwise.
QString PlainTextToolTip(const QString &text);

// A frame around controls that belong together, offered to a screen reader as a named group.
class GroupFrame : public QFrame {
    Q_OBJECT

  public:
    using QFrame::QFrame;
};
