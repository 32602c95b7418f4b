// Panels, controls, the event loop and popups, with real widgets on the offscreen platform.
#include "platform/ui/display_field.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/run_view.h"
#include "platform/ui/strip_chart.h"
#include "platform/ui/timer_control.h"
#include "support/support.h"
#include "zek640_logger.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QThreadPool>

#include <algorithm>
#include <vector>

namespace {

// One callback call as the recorders saw it. Panel events carry control 0, which is how
// EventsOf(0, EVT_CLOSE) finds them, and atMs is read from g_clock, so it can be compared with
// times a test takes itself.
struct Event {
    int panel;
    int control;
    int event;
    qint64 atMs;
};

// Started once for the suite and not restarted per test, so only differences and the order of
// times mean anything, not the values themselves.
QElapsedTimer g_clock;
std::vector<Event> g_events;
// Runs inside the recorder while the control's callback is still in progress, which lets a test
// open a modal box or end the event loop from within a callback.
std::function<void(int control)> g_onCommit;

// The event is stored before the hook runs, so atMs is the moment of the click even when the hook
// then blocks for seconds in a message box.
int RecordControl(int panel, int control, int event, void *, int, int) {
    g_events.push_back({panel, control, event, g_clock.elapsed()});
    if (event == EVT_COMMIT && g_onCommit)
        g_onCommit(control);
    return 0;
}

int RecordPanel(int panel, int event, void *, int, int) {
    g_events.push_back({panel, 0, event, g_clock.elapsed()});
    return 0;
}

const CallbackBinding kRecorders[] = {
    {"panelCB", nullptr, RecordPanel},        {"cbStart", RecordControl, nullptr},
    {"cbStop", RecordControl, nullptr},       {"cbExit", RecordControl, nullptr},
    {"cbTimer", RecordControl, nullptr},      {"btn_Select_Output_File", RecordControl, nullptr},
    {"cbComPort", RecordControl, nullptr},    {"btn_Choose_Device", RecordControl, nullptr},
    {"btn_Open_Log", RecordControl, nullptr}, {"btn_Export_View", RecordControl, nullptr},
};

// The error code is dropped, so a test learns of a failed lookup only from the pointer it gets
// back.
QWidget *Control(int panel, int control) {
    int error = 0;
    return engine::FindControl(panel, control, &error);
}

// A reading as the acquisition hands it to the window: its value, sample number and logged time.
int PlotRecord(int panel, float value, int64_t sample, double secondsSinceEpoch) {
    char time[UTC_TIME_SIZE];
    FormatUtcDateTime(secondsSinceEpoch, time, sizeof time);
    return PlotStripChartRecord(panel, CHART_T, value, sample, time);
}

double Now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Returns copies in the order they were recorded, so neighbouring entries can be subtracted to get
// the time between ticks. It does not filter by panel; a test that cares checks the panel field
// itself.
std::vector<Event> EventsOf(int control, int event) {
    std::vector<Event> found;
    for (const Event &e : g_events)
        if (e.control == control && e.event == event)
            found.push_back(e);
    return found;
}

// Every test gets freshly loaded panels and discards them afterwards, so a dimmed button, a
// changed text or a plotted point cannot carry over into the next test.
class Panels : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Done before the first SetUp, because loading a panel needs its callback names to be
        // known already.
        RegisterCallbacks(kRecorders, sizeof kRecorders / sizeof kRecorders[0]);
        g_clock.start();
    }

    void SetUp() override {
        main = LoadPanel(0, "zek640_logger.uir", PANEL);
        wait = LoadPanel(0, "zek640_logger.uir", PANEL_WAIT);
        // LoadPanel returns a handle or an error code in the same int, and a handle is above zero.
        // A fatal failure here skips the test body, though TearDown still runs.
        ASSERT_GT(main, 0);
        ASSERT_GT(wait, 0);
        // Cleared after loading, so anything recorded by an earlier test or during the load is not
        // counted in this one.
        g_events.clear();
        // An old hook may hold references to the local variables of a test that has returned, so
        // it must not be called again.
        g_onCommit = nullptr;
    }

    void TearDown() override {
        DiscardPanel(main);
        DiscardPanel(wait);
    }

    int main = 0;
    int wait = 0;
};

// What one control must look like right after loading. A null initialText means the text is not
// compared; an empty one means the control must show nothing.
struct ExpectedControl {
    int id;
    const char *caption; // the accessible name, shown by the control or by the label beside it
    // Compared through inherits(), so a subclass of the named class passes as well.
    const char *kind;
    const char *initialText;
};

// Drives both the caption test and the dimming test, so a control added to the main panel is
// covered by them only once it has a row here.
const ExpectedControl kMainControls[] = {
    {BTN_START, "Start", "QPushButton", "Start"},
    {BTN_STOP, "Stop", "QPushButton", "Stop"},
    {BTN_EXIT, "Exit", "QPushButton", "Exit"},
    {TIMER_1, "Interval Timer", "TimerControl", nullptr},
    {STRING_FILE_NAME, "Output Log File", "QLineEdit", "temp_log.txt"},
    {NUMERIC_COM_PORT, "Com Port", "QSpinBox", nullptr},
    {STRING_T_VALUE, "Temperature, °C", "QLabel", "--"},
    {STRING_ERR_MSG, "Error", "QLabel", ""},
    {DECORATION, "Setting", "QFrame", nullptr},
    {TEXTMSG, "Setting", "QLabel", "Setting"},
    {CHART_T, "Temperature chart", "StripChart", nullptr},
    {BTN_OUTPUT_FILE, "Select or Create Output Log File", "QPushButton", "Select or Create Output Log File"},
    {STRING_STATUS, "Broker Status", "QLabel", ""},
    {STRING_DEVICE, "Device", "QLabel", ""},
    {BTN_DEVICE, "Device…", "QPushButton", nullptr},
    {STRING_STALE, "Reading age", "QLabel", ""},
    {STRING_RUN_STATUS, "Acquisition Status", "QLabel", ""},
    {BTN_OPEN_LOG, "Open Log…", "QPushButton", "Open Log…"},
    {BTN_EXPORT_VIEW, "Export View…", "QPushButton", "Export View…"},
};

// The caption as the user reads it: without the '&' that marks its key.
QString ShownCaption(QWidget *control) {
    // A button carries its own caption, so it is asked first. text() returns a copy, and removing
    // the '&' leaves the button and its shortcut untouched.
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return button->text().remove(QLatin1Char('&'));
    // A field's caption stands in a separate label tied to it as its buddy. Where no label has the
    // control as buddy, the accessible name is returned instead, so for such a control this adds
    // nothing to the direct check of that name.
    const QList<QLabel *> labels = control->window()->findChildren<QLabel *>();
    for (QLabel *label : labels)
        if (label->buddy() == control)
            return label->text().remove(QLatin1Char('&'));
    return control->accessibleName();
}

TEST_F(Panels, MainPanelHasEveryControlWithItsCaptionAndInitialValue) {
    EXPECT_EQ(engine::FindPanel(main)->window->windowTitle(), QStringLiteral("ZEK640 Logger v1.0, Korvane, 2016"));
    for (const ExpectedControl &want : kMainControls) {
        SCOPED_TRACE(want.id);
        QWidget *control = Control(main, want.id);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->inherits(want.kind)) << control->metaObject()->className();
        EXPECT_EQ(control->accessibleName().toStdString(), want.caption);
        if (*want.caption) {
            EXPECT_EQ(ShownCaption(control).toStdString(), want.caption);
        }
        std::string text;
        // The text is compared only when the control can be read as a string; a non-zero return
        // leaves it out.
        if (want.initialText && GetCtrlVal(main, want.id, &text) == 0) {
            EXPECT_EQ(text, want.initialText);
        }
    }
    int port = 0;
    ASSERT_EQ(GetCtrlVal(main, NUMERIC_COM_PORT, &port), 0);
    EXPECT_EQ(port, 1);
    EXPECT_DOUBLE_EQ(qobject_cast<TimerControl *>(Control(main, TIMER_1))->interval(), 0.5);
    auto *chart = qobject_cast<StripChart *>(Control(main, CHART_T));
    EXPECT_EQ(chart->xAxisTitle(), QStringLiteral("time, hh:mm:ss"));
    EXPECT_EQ(chart->yAxisTitle(), QStringLiteral("Temperature, °C"));
    EXPECT_EQ(chart->timeFormat(), QStringLiteral("hh:mm:ss"));
    EXPECT_EQ(chart->pointCount(), 0);
}

TEST_F(Panels, OnlyStopIsDimmedAtLoad) {
    for (const ExpectedControl &want : kMainControls) {
        // Starts at -1, which is neither state, so a getter that reports success without writing
        // the value fails the comparison.
        int dimmed = -1;
        ASSERT_EQ(GetCtrlAttribute(main, want.id, CTRL_ATTR_DIMMED, &dimmed), 0);
        EXPECT_EQ(dimmed, want.id == BTN_STOP ? 1 : 0) << want.id;
    }
}

TEST_F(Panels, WaitPanelSaysTheComportIsClosing) {
    EXPECT_EQ(engine::FindPanel(wait)->window->windowTitle(), QStringLiteral("Wait"));
    std::string text;
    ASSERT_EQ(GetCtrlVal(wait, PANEL_WAIT_TEXTMSG, &text), 0);
    EXPECT_EQ(text, "Closing of the comport...");
    // Loading only builds the window; it stays hidden until DisplayPanel is called.
    EXPECT_FALSE(engine::FindPanel(wait)->window->isVisible());
}

// At its smallest the window fits a 1280x800 screen at twice the size (640x400 less a title
// bar), and still shows every caption whole.
TEST_F(Panels, MainWindowAtItsSmallestFitsASmallScreenWithEveryCaptionWhole) {
    QWidget *window = engine::FindPanel(main)->window;
    // A window of fixed size has equal limits, so this shows that the user can resize it.
    EXPECT_GT(window->maximumWidth(), window->minimumWidth());
    ASSERT_EQ(DisplayPanel(main), 0);
    // Long texts go in before the window is shrunk, so the smallest size is measured with the
    // fields filled rather than empty.
    SetCtrlVal(main, STRING_ERR_MSG, "There was a short-circuit in the sensor detected");
    SetCtrlVal(main, STRING_T_VALUE, "-199.9");
    // Qt does not go below a window's minimum size, so asking for 1x1 gives the smallest size the
    // layout allows.
    window->resize(1, 1);
    RunEventsFor(50);
    EXPECT_LE(window->width(), 620);
    EXPECT_LE(window->height(), 370) << window->width() << "x" << window->height();
    const QList<QWidget *> parts = window->findChildren<QWidget *>();
    for (QWidget *part : parts) {
        // Widgets on a tab page that is not in front are not visible and may not have been laid
        // out, so their sizes say nothing.
        if (!part->isVisible() || !(qobject_cast<QLabel *>(part) || qobject_cast<QAbstractButton *>(part)))
            continue;
        SCOPED_TRACE(part->objectName().toStdString());
        // A label or button smaller than its minimum size hint would have its text cut off.
        EXPECT_GE(part->width(), part->minimumSizeHint().width());
        EXPECT_GE(part->height(), part->minimumSizeHint().height());
    }
    window->resize(1400, 900);
    RunEventsFor(50);
    EXPECT_GT(Control(main, CHART_T)->width(), 800) << "the chart takes the free space";
}

// What a screen reader finds: the window by its title, the settings as a named group, and each
// field the program writes by its caption, with what it shows as its text. (That a change is
// announced cannot be seen here: without a screen reader's bridge Qt drops the events.)
TEST_F(Panels, ScreenReadersFindTheWindowTheGroupAndWhatEachFieldShows) {
    QWidget *window = engine::FindPanel(main)->window;
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("ZEK640 Logger v1.0, Korvane, 2016"));
    QAccessibleInterface *group = QAccessible::queryAccessibleInterface(Control(main, DECORATION));
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Setting"));

    struct Field {
        int id;
        const char *caption;
        const char *shown;
    };
    for (const Field &field :
         {Field{STRING_T_VALUE, "Temperature, °C", "23.5"}, Field{STRING_ERR_MSG, "Error", "No sensor is connected"},
          Field{STRING_RUN_STATUS, "Acquisition Status", "Stopped, 3 records in a.txt."}}) {
        SCOPED_TRACE(field.caption);
        SetCtrlVal(main, field.id, field.shown);
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(Control(main, field.id));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->text(QAccessible::Name), QString::fromUtf8(field.caption));
        EXPECT_EQ(reader->text(QAccessible::Value), QString::fromUtf8(field.shown));
        ASSERT_NE(reader->textInterface(), nullptr);
        EXPECT_EQ(reader->textInterface()->text(0, reader->textInterface()->characterCount()),
                  QString::fromUtf8(field.shown));
        EXPECT_TRUE(reader->state().readOnly);
    }
}

// A window manager places the main panel (no position of its own), and it comes up no larger than
// the screen; the wait panel comes up in the middle of it.
TEST_F(Panels, MainPanelFitsTheScreenAndTheWaitPanelComesUpOverIt) {
    QWidget *window = engine::FindPanel(main)->window;
    // Qt sets this attribute once a position is given to a window explicitly, and the window
    // manager may then no longer choose the place.
    EXPECT_FALSE(window->testAttribute(Qt::WA_Moved)) << "placed by the window manager";
    ASSERT_EQ(DisplayPanel(main), 0);
    const QRect screen = window->screen()->availableGeometry();
    // A precondition of the size checks below: on a screen wider than the panel they would pass
    // even if nothing were made to fit.
    ASSERT_LT(screen.width(), 980) << "the offscreen screen is smaller than the panel's usual size";
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());
    // Shown after the main panel, which must already be in place for the wait panel to be centred
    // over it.
    ASSERT_EQ(DisplayPanel(wait), 0);
    QWidget *waitWindow = engine::FindPanel(wait)->window;
    // manhattanLength adds the horizontal and vertical distances, so centres 2 pixels apart each
    // way give 4 and still pass, which leaves room for rounding.
    EXPECT_LE((waitWindow->frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 4);
}

// Red and dark green are kept in their hue but drawn dark or light enough to be read on the
// field's background, in a light and in a dark theme.
TEST_F(Panels, TextColoursStayLegibleInALightAndADarkTheme) {
    // The palette belongs to the whole application, so it is put back at the end; otherwise later
    // tests would run in the dark theme.
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    for (const QPalette &theme : {original, dark}) {
        QApplication::setPalette(theme);
        QWidget *field = Control(main, STRING_ERR_MSG);
        // Colours are packed as 0xRRGGBB: 0x008000 unpacks below to red 0, green 128, blue 0.
        for (int asked : {0xFF0000, 0x008000}) {
            SCOPED_TRACE(asked);
            SetCtrlAttribute(main, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, asked);
            const QColor drawn = field->palette().color(QPalette::WindowText);
            // This measures the palette the field was given, not its pixels; the style sheet test
            // further down looks at what is really drawn.
            EXPECT_GE(engine::ContrastRatio(drawn, field->palette().color(field->backgroundRole())), 4.5);
            const QColor wanted((asked >> 16) & 0xFF, (asked >> 8) & 0xFF, asked & 0xFF);
            // Making a colour lighter or darker leaves its hue alone: pure red is at 0 degrees and
            // 0x008000 at 120, so a shift of 10 degrees or more means the colour itself was
            // changed.
            EXPECT_NEAR(drawn.hsvHue(), wanted.hsvHue(), 10) << "still red or green";
        }
    }
    QApplication::setPalette(original);
}

// The colour a field's text is drawn in, as it lands on the screen: of the pixels of its
// rendering, the one that stands out most from its background (a corner), with that background.
struct DrawnText {
    QColor text;
    QColor background;
};
// Rendering the widget catches the effect of a style sheet, which can override the palette. The
// strongest contrast is taken because the smoothed edges of letters are blends of text and
// background, and only the core of a stroke has the real text colour.
DrawnText Drawn(QWidget *field) {
    const QImage image = field->grab().toImage();
    DrawnText drawn{QColor(), image.pixelColor(0, 0)};
    double most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const double contrast = engine::ContrastRatio(image.pixelColor(x, y), drawn.background);
                contrast > most) {
                most = contrast;
                drawn.text = image.pixelColor(x, y);
            }
    return drawn;
}

// A dark style sheet (its own text colour for every widget) or a dark palette under Fusion: an
// error is still drawn red and "No Error" green, each legible on the background it is drawn on.
TEST_F(Panels, StatusColoursStayRedAndGreenUnderADarkStyleSheetAndADarkPalette) {
    // Kept by name, because QApplication deletes the old style object when another is set and a
    // saved pointer would dangle.
    const QString styleBefore = QApplication::style()->name();
    const QPalette paletteBefore = QApplication::palette();
    // Fusion takes its colours from the palette, so the dark palette really reaches the widgets
    // whatever the desktop's own style would do.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette dark = QApplication::style()->standardPalette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(0x20, 0x21, 0x24));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xe8, 0xea, 0xed));
    struct Theme {
        const char *name;
        QString styleSheet;
        QPalette palette;
    };
    // Each theme darkens the field in one way only: the first has no style sheet, and the second
    // keeps the original palette, so its darkness comes from the sheet alone.
    const Theme themes[] = {
        {"dark palette", QString(), dark},
        {"dark style sheet", QStringLiteral("QWidget{color:#e8eaed; background-color:#202124}"), paletteBefore},
    };
    struct Status {
        int colour;
        const char *text;
    };
    ASSERT_EQ(DisplayPanel(main), 0);
    QWidget *field = Control(main, STRING_ERR_MSG);
    for (const Theme &theme : themes) {
        qApp->setStyleSheet(theme.styleSheet);
        QApplication::setPalette(theme.palette);
        RunEventsFor(20); // the widgets take the theme in
        for (const Status &status : {Status{0xFF0000, "No sensor is connected"}, Status{0x008000, "No Error"}}) {
            SCOPED_TRACE(std::string(theme.name) + ", " + status.text);
            SetCtrlAttribute(main, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, status.colour);
            SetCtrlVal(main, STRING_ERR_MSG, status.text);
            RunEventsFor(20);
            const DrawnText drawn = Drawn(field);
            // Makes sure the theme has taken effect, as good contrast on a light background would
            // prove nothing here. The sheet's #202124 has a lightness of (36 + 32) / 2 = 34.
            EXPECT_LT(drawn.background.lightness(), 60) << "a dark background";
            EXPECT_GE(engine::ContrastRatio(drawn.text, drawn.background), 4.5) << drawn.text.name().toStdString();
            const QColor wanted((status.colour >> 16) & 0xFF, (status.colour >> 8) & 0xFF, status.colour & 0xFF);
            EXPECT_NEAR(drawn.text.hsvHue(), wanted.hsvHue(), 10) << drawn.text.name().toStdString();
            // Qt gives a grey the hue -1, which is within 10 of red's 0, so the hue check alone
            // would accept grey text for an error.
            EXPECT_GT(drawn.text.hsvSaturation(), 80) << "a colour, not a grey: " << drawn.text.name().toStdString();
        }
    }
    // All three settings reach every widget of the application and would change colours and sizes
    // in the tests that follow.
    qApp->setStyleSheet(QString());
    QApplication::setPalette(paletteBefore);
    QApplication::setStyle(styleBefore);
}

TEST(PanelLoading, UnknownPanelOrResourceIsRefusedAndShowsNothing) {
    // The list includes hidden windows, so a half-built panel left behind by a refused load would
    // raise the count.
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    EXPECT_EQ(LoadPanel(0, "zek640_logger.uir", 3), UI_ERR_NO_SUCH_PANEL);
    EXPECT_EQ(LoadPanel(0, "no_such_panels.uir", PANEL), UI_ERR_NO_RESOURCE);
    EXPECT_EQ(LoadPanel(0, "unknown_callback.uir", 1), UI_ERR_UNKNOWN_CALLBACK);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
    EXPECT_EQ(DisplayPanel(12345), UI_ERR_BAD_PANEL);
}

TEST_F(Panels, ValuesAndAttributesReachTheWidgets) {
    ASSERT_EQ(SetCtrlVal(main, STRING_T_VALUE, "23.5"), 0);
    EXPECT_EQ(qobject_cast<QLabel *>(Control(main, STRING_T_VALUE))->text(), QStringLiteral("23.5"));
    // The space and the two-byte letter check that a path goes through the widget's text and back
    // as UTF-8 without loss.
    ASSERT_EQ(SetCtrlVal(main, STRING_FILE_NAME, "/tmp/a b/é.txt"), 0);
    std::string path;
    GetCtrlVal(main, STRING_FILE_NAME, &path);
    EXPECT_EQ(path, "/tmp/a b/é.txt");

    ASSERT_EQ(SetCtrlAttribute(main, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, 0xFF0000), 0);
    int colour = 0;
    GetCtrlAttribute(main, STRING_ERR_MSG, CTRL_ATTR_TEXT_COLOUR, &colour);
    EXPECT_EQ(colour, 0xFF0000) << "the colour asked for, however it is drawn";

    // Stop is dimmed after loading and the others are not, so both values are set on each control
    // to be sure that at least one of them is a real change.
    for (int id : {BTN_START, BTN_STOP, NUMERIC_COM_PORT, STRING_FILE_NAME, BTN_OUTPUT_FILE}) {
        SetCtrlAttribute(main, id, CTRL_ATTR_DIMMED, 1);
        EXPECT_FALSE(Control(main, id)->isEnabled()) << id;
        SetCtrlAttribute(main, id, CTRL_ATTR_DIMMED, 0);
        EXPECT_TRUE(Control(main, id)->isEnabled()) << id;
    }
    EXPECT_EQ(SetCtrlVal(main, NUMERIC_COM_PORT, "3"), UI_ERR_WRONG_TYPE);
    EXPECT_EQ(SetCtrlVal(main, 99, "x"), UI_ERR_BAD_CONTROL);
    EXPECT_EQ(SetCtrlAttribute(main, BTN_START, 12345, 1), UI_ERR_BAD_ATTRIBUTE);
    EXPECT_EQ(SetPanelAttribute(wait, PANEL_ATTR_CLOSE_CONTROL, 0), 0);
}

// What the fields show comes from outside too (an adapter's product string, a path, a broker's
// answer): a '<' in it is a character, never the start of markup that changes what is shown.
TEST_F(Panels, FieldsShowTextAsItIsWithoutReadingItAsMarkup) {
    const char text[] = "/dev/ttyUSB0 \u2014 <b>Acme</b> <img src=\"/usr/share/pixmaps/debian-logo.png\"><br>x";
    for (int id : {STRING_T_VALUE, STRING_ERR_MSG, STRING_STATUS, STRING_DEVICE, STRING_STALE, STRING_RUN_STATUS}) {
        SCOPED_TRACE(id);
        auto *label = qobject_cast<QLabel *>(Control(main, id));
        ASSERT_NE(label, nullptr);
        label->setWordWrap(false);                // the whole text on one line, to measure
        label->setProperty("elideMiddle", false); // and none of it cut short (the device line's way)
        SetCtrlVal(main, id, "x");
        const int oneLine = label->sizeHint().height();
        ASSERT_EQ(SetCtrlVal(main, id, text), 0);
        EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(QString::fromUtf8(text)))
            << "the whole text is drawn, tags and all";
        EXPECT_EQ(label->sizeHint().height(), oneLine) << "<br> breaks no line";
    }
}

TEST_F(Panels, ButtonsCallTheirCallbacksByName) {
    // click() calls the connected slots before it returns, so the events are recorded without
    // running the event loop.
    for (int id : {BTN_START, BTN_EXIT, BTN_OUTPUT_FILE, BTN_OPEN_LOG, BTN_EXPORT_VIEW})
        qobject_cast<QAbstractButton *>(Control(main, id))->click();
    ASSERT_EQ(EventsOf(BTN_START, EVT_COMMIT).size(), 1u);
    EXPECT_EQ(EventsOf(BTN_START, EVT_COMMIT)[0].panel, main);
    EXPECT_EQ(EventsOf(BTN_EXIT, EVT_COMMIT).size(), 1u);
    EXPECT_EQ(EventsOf(BTN_OUTPUT_FILE, EVT_COMMIT).size(), 1u);
    EXPECT_EQ(EventsOf(BTN_OPEN_LOG, EVT_COMMIT).size(), 1u);
    EXPECT_EQ(EventsOf(BTN_EXPORT_VIEW, EVT_COMMIT).size(), 1u);
    // Qt ignores click() on a disabled button, so no callback may be recorded.
    qobject_cast<QAbstractButton *>(Control(main, BTN_STOP))->click(); // dimmed
    EXPECT_TRUE(EventsOf(BTN_STOP, EVT_COMMIT).empty());
}

TEST_F(Panels, ClosingTheWindowOnlyTellsThePanelCallback) {
    DisplayPanel(main);
    DisplayPanel(wait);
    QWidget *mainWindow = engine::FindPanel(main)->window;
    QWidget *waitWindow = engine::FindPanel(wait)->window;
    // close() returns false when the window refuses the close event. It then stays up until the
    // program itself takes it away.
    EXPECT_FALSE(mainWindow->close());
    EXPECT_FALSE(waitWindow->close());
    // Both windows were asked to close, yet only the main panel reports it.
    ASSERT_EQ(EventsOf(0, EVT_CLOSE).size(), 1u);
    EXPECT_EQ(EventsOf(0, EVT_CLOSE)[0].panel, main);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_TRUE(waitWindow->isVisible());
}

TEST_F(Panels, TimerTicksAtItsInterval) {
    // At 0.5 s a tick, 2300 ms hold four ticks (2300 / 500 = 4.6). Three to five are accepted, and
    // gaps down to 450 ms, to allow for a busy machine and coarse timers.
    RunEventsFor(2300);
    const std::vector<Event> ticks = EventsOf(TIMER_1, EVT_TIMER_TICK);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_LE(ticks.size(), 5u);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i].atMs - ticks[i - 1].atMs, 450);
}

TEST_F(Panels, NoTickArrivesWhileAMessageBoxIsOpen) {
    qint64 shownAt = 0;
    qint64 closedAt = 0;
    // MessagePopup returns only when the box is closed, so the two clock readings enclose the time
    // it was open.
    g_onCommit = [&](int) {
        shownAt = g_clock.elapsed();
        MessagePopup("ComPort Error", "a message");
        closedAt = g_clock.elapsed();
    };
    // Must exist before the box opens, since the test cannot go on until something answers it. The
    // delay keeps the box up for about three timer intervals, in which ticks would come if they
    // were not held back.
    PopupAnswerer answerer(1600);
    // Clicked from the event loop rather than directly, so the box opens inside a running loop as
    // it does in the program.
    QTimer::singleShot(100, [&] { qobject_cast<QAbstractButton *>(Control(main, BTN_START))->click(); });
    RunEventsUntil([&] { return closedAt > 0; }, 5000);
    // Long enough for at least two more ticks once the box has gone.
    RunEventsFor(1200);

    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "ComPort Error");
    // Shows that the box really stayed open; had it closed at once, the absence of ticks would
    // mean nothing.
    EXPECT_GE(closedAt - shownAt, 1500);
    const std::vector<Event> ticks = EventsOf(TIMER_1, EVT_TIMER_TICK);
    for (const Event &tick : ticks)
        EXPECT_TRUE(tick.atMs < shownAt || tick.atMs > closedAt) << "tick at " << tick.atMs;
    // The loop above also passes with no ticks at all, so this one demands that some came after
    // the box.
    EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [&](const Event &t) { return t.atMs > closedAt; }))
        << "ticks resume after the box";
}

TEST_F(Panels, EventLoopRunsUntilACallbackAsksItToEnd) {
    g_onCommit = [](int control) {
        if (control == BTN_EXIT)
            QuitUserInterface(0);
    };
    // The click comes at 600 ms, after the first tick is due at 500 ms, so the loop has a tick to
    // deliver before it ends.
    QTimer::singleShot(600, [&] { qobject_cast<QAbstractButton *>(Control(main, BTN_EXIT))->click(); });
    // Blocks until the hook calls QuitUserInterface, and returns the code given there.
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_FALSE(EventsOf(TIMER_1, EVT_TIMER_TICK).empty()) << "ticks were delivered by the loop";
}

TEST(StripChartWindow, KeepsOnlyRecentPointsAndFollowsTheData) {
    StripChart chart;
    chart.setWindowSeconds(600);
    const qint64 start = 1'800'000'000'000;
    // One point a second for an hour, with values running from 20.0 to 29.9 and starting over
    // every 100 seconds.
    for (int second = 0; second < 3600; ++second)
        chart.append(20.0 + (second % 100) / 10.0, start + second * 1000LL);
    // A 600-second window at one point a second holds 601 points when both of its ends count.
    EXPECT_LE(chart.pointCount(), 601);
    EXPECT_EQ(chart.point(chart.pointCount() - 1).x(), start + 3599 * 1000.0);
    EXPECT_LE(chart.valueAxis()->range().lower, 20.0);
    EXPECT_GE(chart.valueAxis()->range().upper, 29.9);
    const qint64 last = start + 3599 * 1000LL;
    // Together the next three checks leave one possible value: the last point is at start +
    // 3,599,000 ms, and the only multiple of 10,000 within the ten seconds after it is start +
    // 3,600,000.
    EXPECT_GE(chart.timeToMs(), last) << "the newest point is in view";
    EXPECT_LE(chart.timeToMs(), last + 10'000);
    EXPECT_EQ(chart.timeToMs() % 10'000, 0) << "the axis moves in ten-second steps";
    EXPECT_EQ(chart.timeToMs() - chart.timeFromMs(), 600'000);
    chart.clear();
    EXPECT_EQ(chart.pointCount(), 0);
}

TEST(StripChartWindow, StaysBoundedWhenPointsComeFasterOrTheClockGoesBack) {
    StripChart chart;
    const qint64 start = 1'800'000'000'000;
    for (int i = 0; i < 5000; ++i) // all at one instant: only the point limit holds them
        chart.append(i, start);
    EXPECT_EQ(chart.pointCount(), StripChart::kMaxPoints);
    EXPECT_EQ(chart.point(chart.pointCount() - 1).y(), 4999.0) << "the newest points are kept";

    chart.clear();
    for (int second = 0; second < 100; ++second)
        chart.append(20.0, start + second * 1000LL);
    const qint64 hourEarlier = start - 3600 * 1000LL;
    chart.append(21.0, hourEarlier); // the clock was set back an hour
    ASSERT_EQ(chart.pointCount(), 1) << "no point stays that lies after the new one";
    EXPECT_EQ(chart.point(0).x(), hourEarlier);
    EXPECT_EQ(chart.timeToMs(), hourEarlier) << "the axis follows the clock back";
    EXPECT_EQ(chart.timeToMs() - chart.timeFromMs(), 600'000) << "and shows its ten minutes from the first reading";
}

TEST_F(Panels, PlotStripChartAppendsPointsAtTheCurrentTime) {
    const float values[3] = {21.5f, 22.5f, 23.5f};
    // Taken before the plot call, so it is a lower bound for the time the point is given.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // One value is read starting at index 2, so 21.5 and 22.5 are passed over and the single point
    // is 23.5.
    ASSERT_EQ(PlotStripChart(main, CHART_T, values, 1, 2, 0, PLOT_FLOAT), 0);
    auto *chart = qobject_cast<StripChart *>(Control(main, CHART_T));
    ASSERT_EQ(chart->pointCount(), 1);
    EXPECT_DOUBLE_EQ(chart->point(0).y(), 23.5);
    EXPECT_GE(chart->point(0).x(), before);
    ASSERT_EQ(ClearStripChart(main, CHART_T), 0);
    EXPECT_EQ(chart->pointCount(), 0);
    EXPECT_EQ(ClearStripChart(main, STRING_T_VALUE), UI_ERR_WRONG_TYPE);
}

// Qt's raster engine hands a fill as large as a framed tab page to its pool of threads, which then
// stay awake: the window, either chart in view, paints without them.
TEST_F(Panels, WindowWithBothChartsStartsNoPoolThreads) {
    QThreadPool::globalInstance()->waitForDone();
    if (PooledThreads() < 0)
        GTEST_SKIP() << "the system does not name its threads";
    ASSERT_EQ(PooledThreads(), 0);
    QWidget *window = engine::FindPanel(main)->window;
    window->resize(1400, 900);
    ASSERT_EQ(DisplayPanel(main), 0);
    auto *views = window->findChild<QTabWidget *>();
    ASSERT_NE(views, nullptr);
    int64_t sample = 0;
    for (int page = 0; page < views->count(); ++page) {
        views->setCurrentIndex(page);
        for (int i = 0; i < 3; ++i) {
            PlotRecord(main, 22.5f, sample, Now() + static_cast<double>(sample) / 1000);
            ++sample;
            window->repaint();
            RunEventsFor(20);
        }
    }
    EXPECT_EQ(PooledThreads(), 0);
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

// Out of sight, the whole run holds no picture of itself (a widget's worth of pixels) and draws
// nothing; shown, it draws what came meanwhile.
TEST_F(Panels, TheWholeRunOutOfSightHoldsNoPicture) {
    QWidget *window = engine::FindPanel(main)->window;
    ASSERT_EQ(DisplayPanel(main), 0);
    RunChart *run = qobject_cast<RunView *>(Control(main, CHART_RUN))->chart();
    const double start = Now();
    for (int i = 0; i < 3; ++i)
        PlotRecord(main, 22.5f, i, start + i * 0.5);
    window->resize(1400, 900);
    RunEventsFor(50);
    EXPECT_EQ(run->paintBufferCount(), 0);
    EXPECT_TRUE(run->handedPoints().empty());
    auto *views = window->findChild<QTabWidget *>();
    views->setCurrentIndex(1);
    RunEventsFor(50);
    EXPECT_GT(run->paintBufferCount(), 0);
    EXPECT_FALSE(run->handedPoints().empty()) << "the readings plotted while it was out of sight";
    views->setCurrentIndex(0);
    EXPECT_EQ(run->paintBufferCount(), 0);
}

// The whole run keeps every record the strip is given, long after the strip has let it go, and
// starts again with the strip at the next Start.
TEST_F(Panels, TheWholeRunKeepsWhatTheStripIsGiven) {
    auto *strip = qobject_cast<StripChart *>(Control(main, CHART_T));
    auto *run = qobject_cast<RunView *>(Control(main, CHART_RUN));
    ASSERT_NE(run, nullptr);
    const double first = Now();
    ASSERT_EQ(PlotRecord(main, 22.5f, 0, first), 0);
    ASSERT_EQ(run->liveHistory().size(), 1u);
    HistoryPoint newest;
    ASSERT_TRUE(run->liveHistory().nearest(run->liveHistory().lastTime(), &newest));
    EXPECT_DOUBLE_EQ(newest.celsius, 22.5);
    EXPECT_DOUBLE_EQ(newest.time * 1000, strip->point(0).x());
    const qint64 start = static_cast<qint64>(strip->point(0).x()) + 1000;
    for (int i = 0; i < 3 * StripChart::kMaxPoints; ++i)
        strip->appendRecord(20.0 + i % 10, i + 1, start + i * 500LL);
    EXPECT_EQ(strip->pointCount(), StripChart::kMaxPoints);
    EXPECT_EQ(run->liveHistory().size(), 1u + 3 * StripChart::kMaxPoints);
    ASSERT_EQ(ClearStripChart(main, CHART_T), 0);
    EXPECT_EQ(run->liveHistory().size(), 0u);
}

// The whole run holds each record at the time the log has it, to the millisecond, whatever the
// window's clock says meanwhile; points that are no record (PlotStripChart) are the strip's alone.
// Its line breaks where a sensor error or an event row came, and where a sample number does not
// follow the one before.
TEST_F(Panels, TheWholeRunTakesEachRecordsOwnTimeAndBreaksWhereTheLogDoes) {
    auto *strip = qobject_cast<StripChart *>(Control(main, CHART_T));
    const History &live = qobject_cast<RunView *>(Control(main, CHART_RUN))->liveHistory();
    ASSERT_EQ(PlotStripChartRecord(main, CHART_T, 23.5f, 7, "2026-12-19T01:04:59.712Z"), 0);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live.lastTime(), 1'797'642'299.712);
    EXPECT_EQ(strip->point(0).x(), 1'797'642'299'712.0);
    const float value = 24.0f;
    ASSERT_EQ(PlotStripChart(main, CHART_T, &value, 1, 0, 0, PLOT_FLOAT), 0);
    EXPECT_EQ(live.size(), 1u) << "a point of no record";

    for (const char *wrong : {"", "2026-12-19 01:04:59.712", "2026-12-19T01:04:59Z", "2026-12-19T01:04:59.712+01:00",
                              "2026-13-19T01:04:59.712Z"})
        EXPECT_EQ(PlotStripChartRecord(main, CHART_T, 23.5f, 8, wrong), UI_ERR_BAD_ARGUMENT) << wrong;
    EXPECT_EQ(PlotStripChartRecord(main, CHART_T, 23.5f, 8, nullptr), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(live.size(), 1u);
    EXPECT_EQ(PlotStripChartRecord(main, STRING_T_VALUE, 23.5f, 8, "2026-12-19T01:05:00.212Z"), UI_ERR_WRONG_TYPE);
    EXPECT_EQ(BreakStripChartLine(main, STRING_T_VALUE), UI_ERR_WRONG_TYPE);

    const double at = live.lastTime();
    ASSERT_EQ(PlotRecord(main, 23.5f, 8, at + 0.5), 0);
    ASSERT_EQ(PlotRecord(main, 23.5f, 9, at + 1.0), 0);
    EXPECT_EQ(live.statsFor(at, at + 10).gaps, 0u);
    ASSERT_EQ(BreakStripChartLine(main, CHART_T), 0); // a sensor error
    ASSERT_EQ(PlotRecord(main, 30.0f, 10, at + 1.5), 0);
    EXPECT_EQ(live.statsFor(at, at + 10).gaps, 1u);
    ASSERT_EQ(PlotRecord(main, 23.5f, 12, at + 2.5), 0); // sample 11 never came
    EXPECT_EQ(live.statsFor(at, at + 10).gaps, 2u);
    EXPECT_EQ(live.size(), 5u);
}

// In the smallest window the whole run's fields have not room for a reading with its date: what
// does not fit is cut at its end with an ellipsis, never in the middle of a letter, and the whole
// text is in the field's tooltip and what a screen reader reads.
TEST_F(Panels, TheWholeRunsFieldsAreCutWithAnEllipsisInTheSmallestWindow) {
    QWidget *window = engine::FindPanel(main)->window;
    window->resize(window->minimumSize());
    ASSERT_EQ(window->size(), QSize(600, 360));
    ASSERT_EQ(DisplayPanel(main), 0);
    window->findChild<QTabWidget *>()->setCurrentIndex(1);
    const double start = Now();
    for (int i = 0; i < 6; ++i)
        PlotRecord(main, 24.4f - static_cast<float>(i) / 10, i, start + i * 0.5);
    RunEventsFor(50);
    auto *view = qobject_cast<RunView *>(Control(main, CHART_RUN));
    int cut = 0;
    for (DisplayField *field : view->findChildren<DisplayField *>()) {
        SCOPED_TRACE(field->accessibleName().toStdString());
        const QString shown = field->shownText();
        EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->contentsRect().width());
        if (shown != field->text()) {
            ++cut;
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(field->text().startsWith(shown.chopped(1))) << shown.toStdString();
        }
        EXPECT_EQ(field->toolTip(), field->text());
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->text(QAccessible::Value), field->text());
    }
    EXPECT_GT(cut, 0) << "the minimum and maximum with their dates do not fit";
}

} // namespace
