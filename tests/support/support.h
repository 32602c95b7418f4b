// What the tests share: running the event loop, answering popups, and the files' helpers.
#pragma once

#include "support/files.h"
#include "support/terminal_text.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// Runs the event loop for the given time, or until done() holds.
void RunEventsFor(int milliseconds);
bool RunEventsUntil(const std::function<bool()> &done, int timeoutMilliseconds);

// The threads of Qt's pool, by the name Qt gives them; -1 where the system does not tell.
int PooledThreads();

// What a person reads in a label or a tooltip of this text: Qt shows Qt::AutoText (a tooltip's
// always) that looks like markup as markup.
std::string ReadAs(const QString &text, Qt::TextFormat format = Qt::AutoText);

struct SeenPopup {
    std::string title;
    std::string text;
};

// Answers every message box as a person would, after a pause, and remembers what it said (its
// message, and after a blank line what explains it). A question is answered with its default
// button, or with the button whose caption (without its '&') is given to answerWith.
class PopupAnswerer {
  public:
    explicit PopupAnswerer(int delayMilliseconds = 0);
    ~PopupAnswerer();
    const std::vector<SeenPopup> &seen() const;
    void answerWith(const std::string &caption);

  private:
    struct State;
    State *state_;
};
