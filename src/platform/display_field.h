// Widgets that are what they look like but tell a screen reader more.
//
// A field the program writes and the user only reads (the temperature, the sensor's state): a
// label that a screen reader is offered as read-only text, with what it shows as its text.
#pragma once

#include <QFrame>
#include <QLabel>

class DisplayField : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;
};

// A frame around controls that belong together, offered to a screen reader as a named group.
class GroupFrame : public QFrame {
    Q_OBJECT

  public:
    using QFrame::QFrame;
};
