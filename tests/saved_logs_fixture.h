// Saved logs end to end, in their windows and through zek640_logger --plot. What their tests
// share: logs of each format written as the logger writes them, opened in a window, and the trace
// counted on a picture.
#pragma once

#include "frames.h"
#include "platform/ui/engine_internal.h"
#include "platform/ui/log_window.h"
#include "platform/ui/run_chart.h"
#include "platform/ui/run_view.h"
#include "support/probed_program.h"
#include "support/program_fixture.h"
#include "sensor_pty.h"
#include "support/support.h"
#include "support/log_bytes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

const char *const CLASSIC_HEADER = kClassicLogHeader;

// A record as the logger writes it, its date as the C locale's %c of a local time.
std::string Classic_Record(std::time_t time, int sample, double celsius);

std::string Utc_Time(std::time_t time, int milliseconds);

void Write_File(const std::string &path, const std::string &bytes);

// A log window's work ended; the window itself goes with the test.
std::unique_ptr<LogWindow> Opened(const std::string &path);

const std::time_t T0 = 1'763'020'800; // 2025-11-13 08:00:00 UTC

struct Format_Case {
    const char *name;
    const char *file;
    std::string bytes;
};

std::vector<Format_Case> Format_Cases();

// A lone reading between two sensor errors, in the nine rows a run of the logger writes in JSON
// lines, half a second apart: start, 23.5, 23.5, error, 30.0, error, 23.5, 23.5, stop.
std::string Lone_Reading_Log();

bool Drawn_As_A_Dot(const RunChart &chart, double time, double celsius);

std::vector<std::string> Lines_Of(const std::string &path);

// The pixels of a colour, not a grey: only the trace has one (the axes, grid and titles are grey).
int Pixels_Of_The_Trace(const QImage &picture);
