#pragma once
// The weather pictures named by winfo.txt, drawn in the skin's palette.

#include <QImage>
#include <QString>

constexpr int kWeatherSize = 30;

// The picture for a file name of winfo.txt ("qing.png", ...), or a null image for a
// name this generator does not know.
QImage DrawWeather(const QString& fileName);
