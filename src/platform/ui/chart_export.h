// What a chart shows, as a picture file: PNG, or SVG through Qt's SVG generator, with its titles
// and axes, at the size asked for.
#pragma once

#include <QString>

class QCustomPlot;

enum PictureFormat { PICTURE_PNG, PICTURE_SVG };

// "" when written, else why not, in a sentence naming the file.
QString SaveChartPicture(QCustomPlot *chart, const QString &path, PictureFormat format, int width, int height);
