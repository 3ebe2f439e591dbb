// Arbitrary bytes as the skin package "WinImg.dat", through the parser the main window
// uses. Besides the sanitizers' findings, an accepted package without 26 images or a
// refused one that keeps images or names no entry is a failure.

#include "FuzzSupport.h"

#include "ui/Skin.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SkinPackage pkg = ParseSkinPackage(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    switch (pkg.nError) {
    case SkinError::None:
        if (pkg.images.size() != KS_SKIN_COUNT)
            FuzzFail("an accepted package without 26 images");
        for (const QImage& img : pkg.images)
            if (img.isNull())
                FuzzFail("an accepted package with an empty image");
        break;
    case SkinError::BadEntry:
        if (pkg.nBadEntry < 0 || pkg.nBadEntry >= KS_SKIN_COUNT)
            FuzzFail("a bad entry outside the index");
        [[fallthrough]];
    case SkinError::BadCount:
        if (!pkg.images.empty())
            FuzzFail("a refused package kept its images");
        break;
    case SkinError::Missing:
    case SkinError::Unreadable:
        FuzzFail("a file error from bytes in memory");
    }
    return 0;
}
