/*
 * Loads the skin package and hands out its pictures. The data starts with a 32-bit image count,
 * followed by one 8-byte entry per image holding offset and length, all little-endian.
 * ReadSkinPackage fetches the file and ParseSkinPackage decodes it all or nothing: the first bad
 * entry drops the images already decoded. Failures travel as a SkinError inside the result, which
 * SkinErrorText turns into the user's message.
 */
#include "ui/Skin.h"

#include <QFile>
#include <QtEndian>
#include <cstdint>
#include <string_view>

SkinStore g_skin;

namespace {
constexpr qsizetype kIndexStart = 4;
constexpr qsizetype kEntrySize = 8;

// Does no bounds check: the caller must know that four bytes follow pos.
std::int32_t Int32At(const QByteArray& data, qsizetype pos) {
    return qFromLittleEndian<std::int32_t>(data.constData() + pos);
}

// The format named by a payload's signature; null leaves it to Qt's probing, which
// loads every image plugin and costs most of the start-up time.
const char* FormatOf(const char* p, qsizetype n) {
    const auto starts = [p, n](std::string_view sig) {
        // The length is compared first, so a payload shorter than the signature is not read past
        // its end.
        return n >= static_cast<qsizetype>(sig.size()) && std::string_view(p, sig.size()) == sig;
    };
    if (starts("\x89PNG\r\n\x1a\n"))
        return "PNG";
    if (starts("\xff\xd8\xff"))
        return "JPEG";
    if (starts("GIF87a") || starts("GIF89a"))
        return "GIF";
    if (starts("BM"))
        return "BMP";
    return nullptr;
}
}  // namespace

const QPixmap& SkinImage(int k) {
    static const QPixmap none;
    // An index outside the store, which includes every index while imgPic is empty, gives the
    // shared empty pixmap, so callers can draw without testing.
    if (k < 0 || k >= static_cast<int>(g_skin.imgPic.size()))
        return none;
    return g_skin.imgPic[static_cast<std::size_t>(k)];
}

SkinPackage ParseSkinPackage(const QByteArray& data) {
    SkinPackage pkg;
    if (data.size() < kIndexStart || Int32At(data, 0) != KS_SKIN_COUNT) {
        pkg.nError = SkinError::BadCount;
        return pkg;
    }
    pkg.images.reserve(KS_SKIN_COUNT);
    for (int k = 0; k < KS_SKIN_COUNT; ++k) {
        // Slot 25, the last, has its entry at 4 + 25 * 8 = 204 and needs the data to reach byte
        // 212.
        const qsizetype entry = kIndexStart + k * kEntrySize;
        QImage img;
        if (entry + kEntrySize <= data.size()) {
            // Held in 64 bits so that offset + length cannot overflow for two large 32-bit values
            // and slip under the size test.
            const std::int64_t offset = Int32At(data, entry);
            const std::int64_t length = Int32At(data, entry + 4);
            if (offset >= 0 && length > 0 && offset + length <= data.size()) {
                const char* bytes = data.constData() + offset;
                img.loadFromData(reinterpret_cast<const uchar*>(bytes), static_cast<int>(length),
                                 FormatOf(bytes, length));
            }
        }
        if (img.isNull()) {
            pkg.nError = SkinError::BadEntry;
            pkg.nBadEntry = k;
            pkg.images.clear();
            return pkg;
        }
        pkg.images.push_back(std::move(img));
    }
    return pkg;
}

SkinPackage ReadSkinPackage(const QString& fsPath) {
    QFile file(fsPath);
    // Tested before open so that an absent file gets a different message from one that exists but
    // cannot be read.
    if (!file.exists())
        return SkinPackage{SkinError::Missing, -1, {}};
    if (!file.open(QIODevice::ReadOnly))
        return SkinPackage{SkinError::Unreadable, -1, {}};
    return ParseSkinPackage(file.readAll());
}

QString SkinErrorText(const SkinPackage& pkg, const QString& fileName) {
    switch (pkg.nError) {
    case SkinError::Missing:
        return QStringLiteral("图片资源包") + fileName + QStringLiteral("不存在，请确认程序是否完整！");
    case SkinError::Unreadable:
        return QStringLiteral("图片资源包") + fileName + QStringLiteral("无法读取，请确认程序是否完整！");
    case SkinError::BadCount:
        return fileName + QStringLiteral("的图片数目不对！");
    case SkinError::BadEntry:
        return fileName + QStringLiteral("中的第%1张图片已损坏，请确认程序是否完整！").arg(pkg.nBadEntry);
    case SkinError::None:
        break;
    }
    return {};
}
