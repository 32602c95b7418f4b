#include "platform/ui/display_field.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <climits>

namespace {

constexpr int kShortestShownChars = 12; // of a word cut short: enough to tell its start and end
constexpr int kUsualWidthChars = 60;

} // namespace

// Text that Qt would take as plain stays as it is; the rest is escaped, its blanks kept and never broken.
QString PlainTextToolTip(const QString &text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

bool DisplayField::elides() const { return property("elideMiddle").toBool() || property("elideEnd").toBool(); }

int DisplayField::sideMargins() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin();
}

QString DisplayField::shownAt(int textWidth) const {
    const QFontMetrics metrics = fontMetrics();
    if (property("elideEnd").toBool())
        return metrics.elidedText(text(), Qt::ElideRight, textWidth);
    QStringList words = text().split(QLatin1Char(' '));
    for (QString &word : words)
        if (metrics.horizontalAdvance(word) > textWidth)
            word = metrics.elidedText(word, Qt::ElideMiddle, textWidth);
    return words.join(QLatin1Char(' '));
}

QString DisplayField::shownText() const { return elides() ? shownAt(contentsRect().width() - 2 * margin()) : text(); }

int DisplayField::textHeightAt(int textWidth) const {
    const int flags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, INT_MAX / 2), flags, shownAt(textWidth)).height();
}

int DisplayField::heightForWidth(int width) const {
    if (!elides())
        return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    return textHeightAt(std::max(1, width - sideMargins())) + margins.top() + margins.bottom() + 2 * margin();
}

QSize DisplayField::sizeHint() const {
    if (!elides())
        return QLabel::sizeHint();
    const int usual = fontMetrics().averageCharWidth() * kUsualWidthChars;
    const int width = std::min(fontMetrics().horizontalAdvance(text()), usual) + sideMargins();
    return QSize(width, heightForWidth(width));
}

QSize DisplayField::minimumSizeHint() const {
    if (!elides())
        return QLabel::minimumSizeHint();
    const int width = fontMetrics().averageCharWidth() * kShortestShownChars + sideMargins();
    return QSize(width, heightForWidth(width));
}

void DisplayField::paintEvent(QPaintEvent *event) {
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const int flags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    style()->drawItemText(&painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()), flags, palette(),
                          isEnabled(), shown, foregroundRole());
}
