// kestrel-skin OUTPUT [--dump FOLDER]
// kestrel-skin --icons FOLDER
// Draws the skin images and writes the package; --dump also saves each image as
// a numbered PNG for looking at. --icons draws the program's icon set instead, as
// FOLDER/hicolor/NxN/apps/ID.png.

#include "SkinArt.h"
#include "SkinPack.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

namespace {
bool IsOpaque(const QImage& img) {
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}
}  // namespace

int WriteIcons(const QString& folder) {
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QString("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
        const QString file = dir + "/org.kestrel.Kestrel.png";
        if (!QDir().mkpath(dir) || !LogoIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "kestrel-skin: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--icons")
        return WriteIcons(args[2]);
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--dump")) {
        std::fprintf(stderr, "usage: kestrel-skin OUTPUT [--dump FOLDER] | --icons FOLDER\n");
        return 2;
    }

    std::vector<QImage> images = DrawSkin();
    // Opaque pictures are stored without alpha: they decode and convert faster at start-up.
    for (QImage& img : images)
        if (IsOpaque(img))
            img = img.convertToFormat(QImage::Format_RGB32);
    std::vector<QByteArray> payloads;
    for (const QImage& img : images) {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (img.isNull() || !img.save(&buf, "PNG")) {
            std::fprintf(stderr, "kestrel-skin: cannot encode an image\n");
            return 1;
        }
        payloads.push_back(png);
    }

    QSaveFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(PackSkin(payloads)) < 0 || !out.commit()) {
        std::fprintf(stderr, "kestrel-skin: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }

    if (args.size() == 4) {
        QDir().mkpath(args[3]);
        for (std::size_t k = 0; k < images.size(); ++k)
            images[k].save(QDir(args[3]).filePath(QString("%1.png").arg(k, 2, 10, QChar('0'))));
    }
    return 0;
}
