// Panels and their controls, built from a panel description in Qt Designer's format that is
// carried inside the program as a Qt resource. Each panel of the description is a top-level
// child widget with a "panel" number; each control has a "ctrlId", and a "callback" name
// where it calls the program.
#include "platform/ui/display_field.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/path_field.h"
#include "platform/ui/run_view.h"
#include "platform/ui/strip_chart.h"
#include "platform/ui/timer_control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcutEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QThread>
#include <QUiLoader>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>

using engine::Panel;

namespace {

std::map<int, Panel> g_panels;
int g_nextHandle = 1;
int g_firstShown = 0; // the panel the others are placed over
// Each description is parsed once; its panels are taken out of it one by one as they are loaded.
// Never destroyed: what is left of it at exit has no application to be deleted with.
auto *g_parsed = new std::map<std::string, std::unique_ptr<QWidget>>;

class PanelLoader : public QUiLoader {
  public:
    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override {
        QWidget *widget = nullptr;
        if (className == QLatin1String("TimerControl"))
            widget = new TimerControl(parent);
        else if (className == QLatin1String("StripChart"))
            widget = new StripChart(parent);
        else if (className == QLatin1String("RunView"))
            widget = new RunView(parent);
        else if (className == QLatin1String("PathField"))
            widget = new PathField(parent);
        else if (className == QLatin1String("DisplayField"))
            widget = new DisplayField(parent);
        else if (className == QLatin1String("GroupFrame"))
            widget = new GroupFrame(parent);
        else
            return QUiLoader::createWidget(className, parent, name);
        widget->setObjectName(name);
        return widget;
    }
};

// The window's close control never closes a panel by itself: it becomes an event for the program.
class CloseToEvent : public QObject {
  public:
    CloseToEvent(int handle, QObject *parent) : QObject(parent), handle_(handle) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Close || watched != parent())
            return QObject::eventFilter(watched, event);
        event->ignore();
        const int handle = handle_;
        engine::DeliverEvent([handle] { DeliverClose(handle); });
        return true;
    }

  private:
    static void DeliverClose(int handle) {
        Panel *panel = engine::FindPanel(handle);
        if (!panel)
            return;
        if (panel->callback) {
            panel->callback(handle, EVT_CLOSE, nullptr, 0, 0);
            return;
        }
        int error = 0;
        QWidget *control = panel->closeControl ? engine::FindControl(handle, panel->closeControl, &error) : nullptr;
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->click();
    }

    int handle_;
};

// Files dropped on a panel that has a panel callback become an event for the program, with their paths.
class DropToEvent : public QObject {
  public:
    DropToEvent(int handle, QWidget *window) : QObject(window), handle_(handle) { window->setAcceptDrops(true); }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != parent())
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto *drag = static_cast<QDropEvent *>(event);
            if (!LocalFiles(drag->mimeData()).empty())
                drag->acceptProposedAction();
            return true;
        }
        if (event->type() != QEvent::Drop)
            return QObject::eventFilter(watched, event);
        auto *drop = static_cast<QDropEvent *>(event);
        std::vector<std::string> files = LocalFiles(drop->mimeData());
        if (files.empty())
            return true;
        drop->acceptProposedAction();
        const int handle = handle_;
        engine::DeliverEvent([handle, files] {
            Panel *panel = engine::FindPanel(handle);
            if (!panel || !panel->callback)
                return;
            panel->droppedFiles = files;
            panel->callback(handle, EVT_FILES_DROPPED, nullptr, static_cast<int>(files.size()), 0);
        });
        return true;
    }

  private:
    // Only files of this machine: a URL of elsewhere names nothing the program could open.
    static std::vector<std::string> LocalFiles(const QMimeData *data) {
        std::vector<std::string> files;
        if (!data || !data->hasUrls())
            return files;
        const QList<QUrl> urls = data->urls();
        for (const QUrl &url : urls)
            if (url.isLocalFile())
                files.push_back(url.toLocalFile().toStdString());
        return files;
    }

    int handle_;
};

std::unique_ptr<QWidget> ParseDescription(const char *resource, int *error) {
    QFile file(QStringLiteral(":/") + QString::fromUtf8(resource));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = UI_ERR_NO_RESOURCE;
        return nullptr;
    }
    // A loader looks for every Qt Designer plugin on the machine as it is made (on Debian one of
    // them brings in Qt Quick and Qml); our panels use only the classes PanelLoader makes itself.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    PanelLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    std::unique_ptr<QWidget> root(loader.load(&file));
    if (!root)
        *error = UI_ERR_BAD_RESOURCE;
    return root;
}

// A top-level window that the window manager places, as it places any new window.
QWidget *TakePanel(QWidget *root, int panelNumber) {
    const QList<QWidget *> children = root->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->property("panel").toInt() == panelNumber) {
            child->setParent(nullptr, Qt::Window);
            child->setAttribute(Qt::WA_Moved, false);
            return child;
        }
    }
    return nullptr;
}

// The panel from the parse kept for its description, or from a new parse once it was taken.
std::unique_ptr<QWidget> LoadPanelWindow(const char *resource, int panelNumber, int *error) {
    std::unique_ptr<QWidget> &parsed = (*g_parsed)[resource];
    QWidget *window = parsed ? TakePanel(parsed.get(), panelNumber) : nullptr;
    if (!window) {
        parsed = ParseDescription(resource, error);
        if (!parsed)
            return nullptr;
        window = TakePanel(parsed.get(), panelNumber);
    }
    if (!window) {
        *error = UI_ERR_NO_SUCH_PANEL;
        parsed.reset();
    } else if (parsed->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
        parsed.reset(); // every panel is out
    }
    return std::unique_ptr<QWidget>(window);
}

void ReportUnknownCallback(const QString &name) {
    std::fprintf(stderr, "The panel description names the callback %s, which the program does not have.\n",
                 LineForTerminal(name.toStdString()).c_str());
}

// What a control does for the user reaches the program as an event, once the callback before it is
// done, and only while the control's panel is still loaded and the control not dimmed: a Start
// pressed while a box was open is void once the acquisition it asked for has begun.
std::function<void()> EventFor(int handle, int control, ControlCallback callback, int event) {
    return [=] {
        engine::DeliverEvent([=] {
            int error = 0;
            QWidget *widget = engine::FindControl(handle, control, &error);
            if (widget && widget->isEnabled())
                callback(handle, control, event, nullptr, 0, 0);
        });
    };
}

// A button's key (Alt+S) presses it at once, as Return and Space do. Qt's own way shows the button
// down for a tenth of a second and clicks it then, even when it has been dimmed meanwhile, and the
// keys typed in that tenth went to the control that had the focus before the press took effect.
class ShortcutClicksAtOnce : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Shortcut || static_cast<QShortcutEvent *>(event)->isAmbiguous())
            return QObject::eventFilter(watched, event);
        static_cast<QAbstractButton *>(watched)->click(); // does nothing while dimmed
        return true;
    }
};

bool BindControlCallback(int handle, int control, QWidget *widget, const QString &name) {
    ControlCallback callback = engine::FindControlCallback(name.toStdString());
    if (!callback) {
        ReportUnknownCallback(name);
        return false;
    }
    if (auto *timer = qobject_cast<TimerControl *>(widget)) {
        QObject::connect(timer, &TimerControl::tick, timer, [=] {
            engine::DeliverTick([=] { callback(handle, control, EVT_TIMER_TICK, nullptr, 0, 0); });
        });
        return true;
    }
    if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        QObject::connect(spin, &QSpinBox::valueChanged, spin, EventFor(handle, control, callback, EVT_VAL_CHANGED));
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->installEventFilter(new ShortcutClicksAtOnce(button));
        QObject::connect(button, &QAbstractButton::clicked, button, EventFor(handle, control, callback, EVT_COMMIT));
        return true;
    }
    std::fprintf(stderr, "Control %d cannot call %s: only buttons, numeric fields and timers call the program.\n",
                 control, LineForTerminal(name.toStdString()).c_str());
    return false;
}

// A view of the whole run names the strip chart whose readings it keeps ("liveChart").
void FollowStripCharts(const Panel &panel) {
    for (const auto &[control, widget] : panel.controls) {
        auto *view = qobject_cast<RunView *>(widget);
        const auto strip = view ? panel.controls.find(view->property("liveChart").toInt()) : panel.controls.end();
        auto *chart = strip != panel.controls.end() ? qobject_cast<StripChart *>(strip->second) : nullptr;
        if (!chart)
            continue;
        QObject::connect(chart, &StripChart::recorded, view, &RunView::appendLive);
        QObject::connect(chart, &StripChart::lineBroken, view, &RunView::breakLive);
        QObject::connect(chart, &StripChart::cleared, view, &RunView::clearLive);
    }
}

int BindPanel(int handle, QWidget *window, Panel *panel) {
    const QString panelCallback = window->property("callback").toString();
    if (!panelCallback.isEmpty()) {
        panel->callback = engine::FindPanelCallback(panelCallback.toStdString());
        if (!panel->callback) {
            ReportUnknownCallback(panelCallback);
            return UI_ERR_UNKNOWN_CALLBACK;
        }
        window->installEventFilter(new DropToEvent(handle, window));
    }
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        const QVariant id = widget->property("ctrlId");
        if (!id.isValid())
            continue;
        const int control = id.toInt();
        panel->controls[control] = widget;
        const QString callback = widget->property("callback").toString();
        if (!callback.isEmpty() && !BindControlCallback(handle, control, widget, callback))
            return UI_ERR_UNKNOWN_CALLBACK;
    }
    FollowStripCharts(*panel);
    window->installEventFilter(new CloseToEvent(handle, window));
    return 0;
}

QColor ColourFromRgb(int rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// A style sheet draws its own colours over a widget's palette (a dark one's "QWidget{color:...}"
// turned the red of an error white), so under one the colour goes into the widget's own sheet,
// which comes before any other. The background is the one the style has polished in, a style
// sheet's too.
void SetLegibleTextColour(QWidget *widget, const QColor &wanted) {
    widget->ensurePolished();
    QPalette palette = widget->palette();
    const QColor colour = engine::LegibleOn(wanted, palette.color(widget->backgroundRole()));
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
    const bool styleSheeted = !qApp->styleSheet().isEmpty() || widget->style()->inherits("QStyleSheetStyle");
    const QString sheet = styleSheeted ? QStringLiteral("color: %1").arg(colour.name()) : QString();
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

StripChart *FindChart(int panel, int control, int *error) {
    QWidget *widget = engine::FindControl(panel, control, error);
    auto *chart = qobject_cast<StripChart *>(widget);
    if (widget && !chart)
        *error = UI_ERR_WRONG_TYPE;
    return chart;
}

} // namespace

namespace engine {

Panel *FindPanel(int handle) {
    auto it = g_panels.find(handle);
    return it == g_panels.end() || !it->second.window ? nullptr : &it->second;
}

QWidget *FindControl(int panel, int control, int *error) {
    Panel *found = FindPanel(panel);
    if (!found) {
        *error = UI_ERR_BAD_PANEL;
        return nullptr;
    }
    auto it = found->controls.find(control);
    if (it == found->controls.end() || !it->second) {
        *error = UI_ERR_BAD_CONTROL;
        return nullptr;
    }
    return it->second;
}

} // namespace engine

int LoadPanel(int parent, const char *resource, int panelNumber) {
    if (!qApp)
        return UI_ERR_NOT_INITIALISED;
    if (parent != 0)
        return UI_ERR_BAD_PANEL;
    if (!resource)
        return UI_ERR_NO_RESOURCE;
    int error = 0;
    std::unique_ptr<QWidget> window = LoadPanelWindow(resource, panelNumber, &error);
    if (!window)
        return error;

    const int handle = g_nextHandle++;
    Panel panel;
    panel.window = window.get();
    error = BindPanel(handle, window.get(), &panel);
    if (error < 0)
        return error;
    g_panels[handle] = panel;
    window.release();
    return handle;
}

namespace {

// A window larger than the screen it comes up on (the program's usual size at twice the scale)
// is made to fit, keeping its minimum, so that its buttons stay in reach.
void FitOnScreen(QWidget *window) {
    if (!window->screen() || window->property("fitted").toBool())
        return;
    window->setProperty("fitted", true);
    const QSize room = window->screen()->availableGeometry().size() - QSize(16, 48); // the frame
    window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
}

// A second panel (the wait panel) comes up in the middle of the first, where the user looks.
void PlaceOverFirstPanel(int panel, QWidget *window) {
    if (g_firstShown == 0 || !engine::FindPanel(g_firstShown))
        g_firstShown = panel;
    if (g_firstShown == panel)
        return;
    const QRect over = engine::FindPanel(g_firstShown)->window->frameGeometry();
    window->adjustSize();
    window->move(over.center() - QPoint(window->width() / 2, window->height() / 2));
}

// Inside a callback the event loop is not running, and what the callback does next may block
// (closing a port can take seconds): a window that appears is shown and painted before it returns.
void PaintNow(QWidget *window) {
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    while (window->windowHandle() && !window->windowHandle()->isExposed() && waited.elapsed() < 500) {
        QThread::msleep(2);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    window->repaint();
    QGuiApplication::sync();
}

} // namespace

int DisplayPanel(int panel) {
    Panel *found = engine::FindPanel(panel);
    if (!found)
        return UI_ERR_BAD_PANEL;
    const bool appearing = !found->window->isVisible();
    FitOnScreen(found->window);
    PlaceOverFirstPanel(panel, found->window);
    found->window->show();
    found->window->raise();
    found->window->activateWindow();
    if (!engine::IsBusy())
        return 0;
    if (appearing)
        PaintNow(found->window);
    else // already on screen: the event loop repaints what changed
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return 0;
}

int GetDroppedFiles(int panel, std::vector<std::string> *paths) {
    Panel *found = engine::FindPanel(panel);
    if (!found)
        return UI_ERR_BAD_PANEL;
    if (!paths)
        return UI_ERR_BAD_ARGUMENT;
    *paths = std::move(found->droppedFiles);
    found->droppedFiles.clear();
    return 0;
}

int SetActiveCtrl(int panel, int control) {
    int error = 0;
    QWidget *widget = engine::FindControl(panel, control, &error);
    if (!widget)
        return error;
    widget->setFocus(Qt::OtherFocusReason);
    return 0;
}

int HidePanel(int panel) {
    Panel *found = engine::FindPanel(panel);
    if (!found)
        return UI_ERR_BAD_PANEL;
    found->window->hide();
    return 0;
}

int DiscardPanel(int panel) {
    Panel *found = engine::FindPanel(panel);
    if (!found)
        return UI_ERR_BAD_PANEL;
    QWidget *window = found->window;
    g_panels.erase(panel);
    window->hide();
    // A callback of this very panel may still be on the stack.
    if (engine::IsBusy())
        window->deleteLater();
    else
        delete window;
    return 0;
}

int GetCtrlVal(int panel, int control, int *value) {
    int error = 0;
    QWidget *widget = engine::FindControl(panel, control, &error);
    if (!widget)
        return error;
    if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        *value = spin->value();
        return 0;
    }
    return UI_ERR_WRONG_TYPE;
}

int GetCtrlVal(int panel, int control, std::string *text) {
    int error = 0;
    QWidget *widget = engine::FindControl(panel, control, &error);
    if (!widget)
        return error;
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        *text = edit->text().toStdString();
        return 0;
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        *text = label->text().toStdString();
        return 0;
    }
    return UI_ERR_WRONG_TYPE;
}

int SetCtrlVal(int panel, int control, int value) {
    int error = 0;
    QWidget *widget = engine::FindControl(panel, control, &error);
    if (!widget)
        return error;
    if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        const QSignalBlocker quiet(spin); // the user changes it, not the program
        spin->setValue(value);
        return 0;
    }
    return UI_ERR_WRONG_TYPE;
}

int SetCtrlVal(int panel, int control, const char *text) {
    int error = 0;
    QWidget *widget = engine::FindControl(panel, control, &error);
    if (!widget)
        return error;
    const QString value = QString::fromUtf8(text ? text : "");
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        edit->setText(value);
        edit->setCursorPosition(0);
        return 0;
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        const QString before = label->text();
        label->setText(value);
        if (label->property("elideMiddle").toBool()) // what may be drawn cut short is there whole
            label->setToolTip(PlainTextToolTip(value));
        engine::AnnounceTextChange(label, before, value);
        return 0;
    }
    return UI_ERR_WRONG_TYPE;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    int error = 0;
    QWidget *widget = engine::FindControl(panel, control, &error);
    if (!widget)
        return error;
    switch (attribute) {
    case CTRL_ATTR_DIMMED:
        widget->setEnabled(value == 0);
        return 0;
    case CTRL_ATTR_TEXT_COLOUR:
        widget->setProperty("textColour", value);
        SetLegibleTextColour(widget, ColourFromRgb(value));
        return 0;
    default:
        return UI_ERR_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    int error = 0;
    QWidget *widget = engine::FindControl(panel, control, &error);
    if (!widget)
        return error;
    switch (attribute) {
    case CTRL_ATTR_DIMMED:
        *value = widget->isEnabled() ? 0 : 1;
        return 0;
    case CTRL_ATTR_TEXT_COLOUR: // the colour asked for, which may be drawn darker or lighter
        *value = widget->property("textColour").isValid()
                     ? widget->property("textColour").toInt()
                     : static_cast<int>(widget->palette().color(QPalette::Text).rgb() & 0xFFFFFF);
        return 0;
    default:
        return UI_ERR_BAD_ATTRIBUTE;
    }
}

int SetPanelAttribute(int panel, int attribute, int value) {
    Panel *found = engine::FindPanel(panel);
    if (!found)
        return UI_ERR_BAD_PANEL;
    if (attribute != PANEL_ATTR_CLOSE_CONTROL)
        return UI_ERR_BAD_ATTRIBUTE;
    if (value != 0 && !found->controls.count(value))
        return UI_ERR_BAD_CONTROL;
    found->closeControl = value;
    return 0;
}

int ClearStripChart(int panel, int control) {
    int error = 0;
    StripChart *chart = FindChart(panel, control, &error);
    if (!chart)
        return error;
    chart->clear();
    return 0;
}

int PlotStripChart(int panel, int control, const void *points, int count, int start, int skip, int type) {
    int error = 0;
    StripChart *chart = FindChart(panel, control, &error);
    if (!chart)
        return error;
    if (type != PLOT_FLOAT)
        return UI_ERR_WRONG_TYPE;
    if (!points || count < 0 || start < 0 || skip < 0)
        return UI_ERR_BAD_ARGUMENT;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        const int index = start + i * (skip + 1);
        chart->append(static_cast<const float *>(points)[index], now);
    }
    return 0;
}

int PlotStripChartRecord(int panel, int control, float T, int64_t sample, const char *time) {
    int error = 0;
    StripChart *chart = FindChart(panel, control, &error);
    if (!chart)
        return error;
    // The time exactly as the log has it, "2026-12-19T01:04:59.712Z": UTC to the millisecond.
    const QString text = QString::fromLatin1(time ? time : "");
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (text.size() != 24 || !text.endsWith(QLatin1Char('Z')) || !at.isValid())
        return UI_ERR_BAD_ARGUMENT;
    chart->appendRecord(static_cast<double>(T), sample, at.toMSecsSinceEpoch());
    return 0;
}

int BreakStripChartLine(int panel, int control) {
    int error = 0;
    StripChart *chart = FindChart(panel, control, &error);
    if (!chart)
        return error;
    chart->breakLine();
    return 0;
}
