// The floor the logger is measured against: a bare Qt window holding one chart view.
// With --repaint it adds a point and repaints twice a second, as a strip chart must.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QTimer>

#include <cmath>
#include <cstring>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    auto *series = new QLineSeries;
    auto *chart = new QChart;
    chart->addSeries(series);
    chart->createDefaultAxes();
    chart->axes(Qt::Vertical).first()->setRange(18, 22);
    QChartView view(chart);
    view.resize(980, 580);
    view.show();

    QTimer timer;
    int points = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        series->append(points, 20.0 + std::sin(points / 20.0));
        ++points;
        chart->axes(Qt::Horizontal).first()->setRange(0, points);
        view.viewport()->repaint();
    });
    if (argc > 1 && std::strcmp(argv[1], "--repaint") == 0)
        timer.start(500);
    return app.exec();
}
