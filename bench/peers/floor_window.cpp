// The floor the logger is measured against: the least a program on the same stack can be while doing the
// logger's job. A main window with a label and one chart view of the last 240 points; with a device it reads
// the sensor at 1200 8N1 every half second and, for each frame, shows the reading, plots it (the chart
// repaints as the logger's does, once a frame) and appends one flushed line to the log. Without one it is a
// bare window that waits.
//
//   floor_window [--device DEVICE --log FILE]
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMainWindow>
#include <QSerialPort>
#include <QTimer>
#include <QValueAxis>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kShownPoints = 240;

struct Options {
    const char *device = nullptr;
    const char *log = nullptr;
};

Options ParseOptions(int argc, char *argv[]) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--device") == 0)
            options.device = argv[i + 1];
        else if (std::strcmp(argv[i], "--log") == 0)
            options.log = argv[i + 1];
    }
    return options;
}

[[noreturn]] void Fail(const char *why) {
    std::fprintf(stderr, "floor_window: %s\n", why);
    std::exit(1);
}

class FloorWindow : public QMainWindow {
  public:
    FloorWindow() : series_(new QLineSeries), timeAxis_(new QValueAxis), valueAxis_(new QValueAxis) {
        auto *chart = new QChart;
        chart->legend()->hide();
        chart->addSeries(series_);
        chart->addAxis(timeAxis_, Qt::AlignBottom);
        chart->addAxis(valueAxis_, Qt::AlignLeft);
        series_->attachAxis(timeAxis_);
        series_->attachAxis(valueAxis_);
        timeAxis_->setRange(0, kShownPoints);
        valueAxis_->setRange(0, 40);
        auto *central = new QWidget;
        auto *layout = new QHBoxLayout(central);
        layout->addWidget(reading_);
        layout->addWidget(new QChartView(chart), 1);
        reading_->setText(QStringLiteral("--"));
        setCentralWidget(central);
        resize(980, 580);
    }

    void Acquire(const Options &options) {
        log_ = std::fopen(options.log, "a");
        if (!log_)
            Fail("cannot open the log");
        port_.setPortName(QString::fromLocal8Bit(options.device));
        port_.setBaudRate(QSerialPort::Baud1200);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        if (!port_.open(QIODevice::ReadOnly))
            Fail("cannot open the device");
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_.start(500);
    }

  private:
    // A frame is a line: five places of number, CR LF; a line that holds no number is no reading.
    void Poll() {
        input_ += port_.readAll();
        for (qsizetype end; (end = input_.indexOf('\n')) >= 0; input_.remove(0, end + 1))
            Take(input_.left(end));
    }

    void Take(const QByteArray &line) {
        bool isNumber = false;
        const double value = line.trimmed().toDouble(&isNumber);
        if (!isNumber)
            return;
        reading_->setText(QString::number(value, 'f', 1));
        series_->append(frames_, value);
        if (series_->count() > kShownPoints)
            series_->remove(0);
        timeAxis_->setRange(frames_ - kShownPoints, frames_);
        ++frames_;
        Log(value);
    }

    void Log(double value) {
        char date[64];
        const std::time_t now = std::time(nullptr);
        std::strftime(date, sizeof date, "%c", std::localtime(&now));
        std::fprintf(log_, "%20s; %19d; %7.1f;\r\n", date, frames_, value);
        std::fflush(log_);
    }

    QLabel *reading_ = new QLabel;
    QLineSeries *series_;
    QValueAxis *timeAxis_;
    QValueAxis *valueAxis_;
    QSerialPort port_;
    QTimer poll_;
    QByteArray input_;
    std::FILE *log_ = nullptr;
    int frames_ = 0;
};

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);
    FloorWindow window;
    window.show();
    if (options.device && options.log)
        window.Acquire(options);
    return app.exec();
}
