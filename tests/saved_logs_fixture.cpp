#include "saved_logs_fixture.h"

std::string Classic_Record(std::time_t time, int sample, double celsius) {
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", std::localtime(&time));
    char record[128];
    std::snprintf(record, sizeof record, "%20s; %19d; %7.1f;\r\n", date, sample, celsius);
    return record;
}

std::string Utc_Time(std::time_t time, int milliseconds) {
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&time));
    char whole[80];
    std::snprintf(whole, sizeof whole, "%s.%03dZ", text, milliseconds);
    return whole;
}

void Write_File(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::unique_ptr<LogWindow> Opened(const std::string &path) {
    auto window = std::make_unique<LogWindow>(QString::fromStdString(path));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    EXPECT_TRUE(RunEventsUntil([&] { return !window->busy(); }, 20000)) << path;
    return window;
}

std::vector<Format_Case> Format_Cases() {
    const std::string csv = "time,sample,celsius,error,text,event\n"
                            "\"" +
                            Utc_Time(T0, 0) + "\",,,,,\"start\"\n" + Utc_Time(T0, 500) + ",0,23.5,,,\n" +
                            Utc_Time(T0 + 1, 0) + ",1,23.6,,,\n" + Utc_Time(T0 + 1, 500) +
                            ",,,2,\"No sensor is connected\",\n" + Utc_Time(T0 + 2, 0) + ",2,23.7,,,\n";
    const std::string jsonl = "{\"time\":\"" + Utc_Time(T0, 0) + "\",\"event\":\"start\"}\n" + "{\"time\":\"" +
                              Utc_Time(T0, 500) + "\",\"sample\":0,\"celsius\":23.5}\n" + "{\"time\":\"" +
                              Utc_Time(T0 + 1, 0) + "\",\"sample\":1,\"celsius\":23.6}\n" + "{\"time\":\"" +
                              Utc_Time(T0 + 2, 0) + "\",\"sample\":2,\"celsius\":23.7}\n";
    return {
        {"classic", "temp_log.txt",
         CLASSIC_HEADER + Classic_Record(T0, 0, 23.5) + Classic_Record(T0 + 1, 1, 23.6) +
             Classic_Record(T0 + 2, 2, 23.7)},
        {"CSV", "log.csv", csv},
        {"JSON lines", "log.jsonl", jsonl},
    };
}

std::string Lone_Reading_Log() {
    const auto row = [](int halfSeconds, const std::string &fields) {
        return "{\"time\":\"" + Utc_Time(T0 + halfSeconds / 2, halfSeconds % 2 * 500) + "\"," + fields + "}\n";
    };
    const std::string error = "\"error\":2,\"text\":\"No sensor is connected\"";
    return row(0, "\"event\":\"start\"") + row(1, "\"sample\":0,\"celsius\":23.5") +
           row(2, "\"sample\":1,\"celsius\":23.5") + row(3, error) + row(4, "\"sample\":2,\"celsius\":30.0") +
           row(5, error) + row(6, "\"sample\":3,\"celsius\":23.5") + row(7, "\"sample\":4,\"celsius\":23.5") +
           row(8, "\"event\":\"stop\"");
}

bool Drawn_As_A_Dot(const RunChart &chart, double time, double celsius) {
    const std::vector<HistoryPoint> &dots = chart.dots();
    return std::any_of(dots.begin(), dots.end(),
                       [&](const HistoryPoint &dot) { return dot.time == time && dot.celsius == celsius; });
}

std::vector<std::string> Lines_Of(const std::string &path) {
    std::istringstream in(ReadFileBytes(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int Pixels_Of_The_Trace(const QImage &picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            count += colour.hsvSaturation() > 100 && colour.value() > 60;
        }
    return count;
}
