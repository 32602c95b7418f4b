#include "platform/ui/path_field.h"

#include "platform/ui/display_field.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

PathField::PathField(QWidget *parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this](const QString &path) { setToolTip(PlainTextToolTip(path)); });
}

QRect PathField::textArea() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    return area.marginsRemoved(margins).adjusted(2, 0, -2, 0); // the line edit's own inner margin
}

// The file's name whole, and as much of its folder as fits with its middle left out; a name too
// long for the field keeps its end.
QString PathField::shownText() const {
    const QString path = text();
    const QFontMetrics metrics = fontMetrics();
    const int width = textArea().width();
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash);
    const int room = width - metrics.horizontalAdvance(name);
    if (slash <= 0 || room < metrics.horizontalAdvance(QStringLiteral("/\u2026")))
        return metrics.elidedText(path, Qt::ElideLeft, width);
    return metrics.elidedText(path.left(slash), Qt::ElideMiddle, room) + name;
}

// While the field has the focus it is an ordinary line edit, with the caret and all of the text.
void PathField::paintEvent(QPaintEvent *event) {
    if (hasFocus() || shownText() == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textArea(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}
