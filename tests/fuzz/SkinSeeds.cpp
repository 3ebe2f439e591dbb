// Writes seed skin packages for the skin fuzzer into the folder given as argument: tiny
// images in the formats the parser names by signature, and a package whose entries share
// one payload.

#include "SkinPack.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

QByteArray Encoded(int k, const char* format) {
    QImage img(1 + k % 3, 1 + k % 2, QImage::Format_RGB32);
    img.fill(QColor::fromRgb(0x0a0b0cu * static_cast<unsigned>(k)));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

bool Write(const QString& file, const QByteArray& data) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (const char* format : {"PNG", "BMP"}) {
        std::vector<QByteArray> payloads;
        for (int k = 0; k < 26; ++k)
            payloads.push_back(Encoded(k, format));
        ok = Write(dir + "/" + QString::fromLatin1(format).toLower() + ".dat", PackSkin(payloads)) && ok;
    }
    // A JPEG costs more than half a kilobyte even when tiny: one, among PNG files.
    std::vector<QByteArray> mixed{Encoded(0, "JPEG"), Encoded(1, "BMP")};
    for (int k = 2; k < 26; ++k)
        mixed.push_back(Encoded(k, "PNG"));
    ok = Write(dir + "/mixed.dat", PackSkin(mixed)) && ok;
    // One payload for every slot: the index need not follow the payloads.
    const QByteArray png = Encoded(0, "PNG");
    QByteArray shared;
    const auto put = [&shared](std::int32_t v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        shared.append(bytes, 4);
    };
    put(26);
    for (int k = 0; k < 26; ++k) {
        put(4 + 26 * 8);
        put(static_cast<std::int32_t>(png.size()));
    }
    ok = Write(dir + "/shared.dat", shared + png) && ok;
    return ok ? 0 : 1;
}
