#pragma once
// The skin image store: 26 images from "WinImg.dat", loaded once while the main window
// is built and shared by every window until the program ends.

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <vector>

constexpr int KS_SKIN_COUNT = 26;

// The desktop program's one skin. imgPic is empty until a package's count was accepted;
// afterwards always 26 slots, which the engine's FreePic empties.
struct SkinStore {
    std::vector<QPixmap> imgPic;
    QIcon icoLogo;
};
extern SkinStore g_skin;

// The picture of slot k, or an empty one (never throws, also after FreePic).
const QPixmap& SkinImage(int k);

enum class SkinError { None, Missing, Unreadable, BadCount, BadEntry };

struct SkinPackage {
    SkinError nError = SkinError::None;
    int nBadEntry = -1;          // the entry that points outside or does not decode
    std::vector<QImage> images;  // 26 images when nError is None
};

// Reads and checks a package held in memory / in a file.
SkinPackage ParseSkinPackage(const QByteArray& data);
SkinPackage ReadSkinPackage(const QString& fsPath);

// The text the plain message box shows for a failure; fileName as given to LoadPic.
QString SkinErrorText(const SkinPackage& pkg, const QString& fileName);
