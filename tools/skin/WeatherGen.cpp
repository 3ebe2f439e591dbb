// kestrel-weather WINFO OUTDIR [--sheet FILE]
// Draws the picture of every file name the phrase table winfo.txt names into OUTDIR;
// --sheet also saves all of them enlarged on the header blue and on white, for looking at.

#include "SkinPalette.h"
#include "WeatherArt.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <cstdio>

namespace {

// The picture names of the table in order, each once. The table is GBK; a picture name
// is plain ASCII after the first comma, and no GBK trail byte is a comma.
QStringList PictureNames(const QByteArray& table) {
    QStringList names;
    for (QByteArray line : table.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() < 2)
            continue;
        const QString name = QString::fromLatin1(fields[1].trimmed());
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QImage Sheet(const QStringList& names, const std::vector<QImage>& pictures) {
    constexpr int kZoom = 4, kCell = kWeatherSize * kZoom + 16;
    const int cols = 6, rows = (static_cast<int>(names.size()) + cols - 1) / cols;
    QImage sheet(cols * kCell * 2, rows * (kCell + 14), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        const int x = (i % cols) * kCell * 2, y = (i / cols) * (kCell + 14);
        p.fillRect(x, y, kCell, kCell, QColor(44, 138, 202));
        const QImage big =
            pictures[static_cast<std::size_t>(i)].scaled(kWeatherSize * kZoom, kWeatherSize * kZoom);
        p.drawImage(x + 8, y + 8, big);
        p.drawImage(x + kCell + 8, y + 8, pictures[static_cast<std::size_t>(i)]);
        p.fillRect(x + kCell + 8, y + 48, kWeatherSize, kWeatherSize, QColor(44, 138, 202));
        p.drawImage(x + kCell + 8, y + 48, pictures[static_cast<std::size_t>(i)]);
        p.setPen(kInk);
        p.drawText(QRect(x, y + kCell, kCell * 2, 14), Qt::AlignCenter, names[i]);
    }
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && !(args.size() == 5 && args[3] == "--sheet")) {
        std::fprintf(stderr, "usage: kestrel-weather WINFO OUTDIR [--sheet FILE]\n");
        return 2;
    }
    QFile table(args[1]);
    if (!table.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kestrel-weather: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    const QStringList names = PictureNames(table.readAll());
    const QDir out(args[2]);
    if (!out.mkpath(".")) {
        std::fprintf(stderr, "kestrel-weather: cannot create %s\n", qPrintable(args[2]));
        return 1;
    }
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9_]+\\.png$"));
    std::vector<QImage> pictures;
    for (const QString& name : names) {
        // Every name the table uses must have its picture, and stay inside OUTDIR.
        const QImage img = plain.match(name).hasMatch() ? DrawWeather(name) : QImage();
        if (img.isNull()) {
            std::fprintf(stderr, "kestrel-weather: no picture for \"%s\"\n", qPrintable(name));
            return 1;
        }
        QSaveFile file(out.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || !img.save(&file, "PNG") || !file.commit()) {
            std::fprintf(stderr, "kestrel-weather: cannot write %s\n", qPrintable(out.filePath(name)));
            return 1;
        }
        pictures.push_back(img);
    }
    if (args.size() == 5 && !Sheet(names, pictures).save(args[4])) {
        std::fprintf(stderr, "kestrel-weather: cannot write %s\n", qPrintable(args[4]));
        return 1;
    }
    return 0;
}
