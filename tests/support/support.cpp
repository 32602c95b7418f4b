#include "support/support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

std::string ReadAs(const QString &text, Qt::TextFormat format) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text.toStdString();
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText().toStdString();
}

void RunEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunEventsUntil(const std::function<bool()> &done, int timeoutMilliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct PopupAnswerer::State {
    QTimer timer;
    std::vector<SeenPopup> seen;
    QMessageBox *current = nullptr;
    QElapsedTimer shownFor;
    int delay = 0;
    QString answer;
};

namespace {

std::string WhatTheBoxSays(const QMessageBox *box) {
    const QString more = box->informativeText();
    return (more.isEmpty() ? box->text() : box->text() + QStringLiteral("\n\n") + more).toStdString();
}

void Answer(QMessageBox *box, const QString &caption) {
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons)
        if (!caption.isEmpty() && QString(button->text()).remove(QLatin1Char('&')) == caption) {
            button->click();
            return;
        }
    if (QPushButton *preferred = box->defaultButton())
        preferred->click();
    else
        box->accept();
}

} // namespace

PopupAnswerer::PopupAnswerer(int delayMilliseconds) : state_(new State) {
    state_->delay = delayMilliseconds;
    QObject::connect(&state_->timer, &QTimer::timeout, [s = state_] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box != s->current) {
            s->current = box;
            s->shownFor.start();
            s->seen.push_back({box->windowTitle().toStdString(), WhatTheBoxSays(box)});
        }
        if (s->shownFor.elapsed() >= s->delay) {
            s->current = nullptr;
            Answer(box, s->answer);
        }
    });
    state_->timer.start(20);
}

PopupAnswerer::~PopupAnswerer() { delete state_; }

const std::vector<SeenPopup> &PopupAnswerer::seen() const { return state_->seen; }

void PopupAnswerer::answerWith(const std::string &caption) { state_->answer = QString::fromStdString(caption); }

int PooledThreads() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    if (!tasks.exists())
        return -1;
    int pooled = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Thread (pooled)")
            ++pooled;
    }
    return pooled;
}
