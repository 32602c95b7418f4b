// What a chart shows, as a picture file: PNG, or SVG through Qt's SVG generator, with its titles
// and axes, at the size asked for.
#pragma once

#include <QString>

class QCustomPlot;
class QFileDialog;
class QWidget;

enum PictureFormat { PICTURE_PNG, PICTURE_SVG };

// "" when written, else why not, in a sentence naming the file. Written as every export is
// (OpenExportFile): whole or not at all, and never over source, the log the chart shows ("" for none).
QString SaveChartPicture(QCustomPlot *chart, const QString &path, PictureFormat format, int width, int height,
                         const QString &source = QString());

// The dialog that names an export: a PNG or SVG picture, or CSV records, with the ending of the
// kind chosen; not modal, deleted when closed. Opened by the caller, who takes fileSelected.
QFileDialog *ExportDialog(QWidget *parent, const QString &folder);
// By the name's ending, case aside: 'p' PNG, 's' SVG, 'c' CSV, 0 for none of them.
char ExportKind(const QString &path);
// 1234567 as "1,234,567", as the program writes counts.
QString Grouped_Count(unsigned long long count);
