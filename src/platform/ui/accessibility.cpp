// What the program's windows tell a screen reader. Qt names most controls well by itself; three
// things it cannot know are given here: a panel is a window named by its title, the framed group
// of settings is a group named by its caption, and a field the program writes (the temperature,
// the sensor's state) is read-only text whose name is its caption and whose text is what it shows.
#include "platform/ui/display_field.h"
#include "platform/ui/engine_internal.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// A label the program writes, offered as a read-only text field: Qt's own label interface gives
// its caption only, so the reading itself would never reach the screen reader.
class ReadOnlyText : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit ReadOnlyText(QLabel *label) : QAccessibleWidget(label, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this)
                                                  : QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? shown() : QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    // Read-only text: no selection of its own, the caret at the start.
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override {
        *start = *end = offset;
        return QString();
    }

  private:
    QString shown() const { return static_cast<QLabel *>(widget())->text(); }
};

// Asked for each class of an object from the most derived one up, until one answers; the fields
// and the group have classes of their own, or Qt's answers for labels and frames would come first.
QAccessibleInterface *ProgramAccessibles(const QString &className, QObject *object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("DisplayField"))
        return new ReadOnlyText(static_cast<DisplayField *>(widget));
    if (widget->isWindow() && widget->property("panel").isValid())
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("GroupFrame"))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    return nullptr;
}

} // namespace

namespace engine {

void InstallAccessibility() { QAccessible::installFactory(ProgramAccessibles); }

// A screen reader reads out what changed in a field it is watching.
void AnnounceTextChange(QWidget *control, const QString &before, const QString &after) {
    if (!QAccessible::isActive() || before == after || !qobject_cast<DisplayField *>(control))
        return;
    QAccessibleTextUpdateEvent update(control, 0, before, after);
    QAccessible::updateAccessibility(&update);
    QAccessibleValueChangeEvent value(control, after);
    QAccessible::updateAccessibility(&value);
}

} // namespace engine
