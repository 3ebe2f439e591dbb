#pragma once
// The 26 skin images, drawn in one palette around the title strip's blue.

#include <QImage>
#include <vector>

constexpr int kSkinImageCount = 26;

// Image k of the skin, for k = 0 .. kSkinImageCount - 1.
std::vector<QImage> DrawSkin();

// The logo alone, size x size pixels on a transparent ground: the program's icon.
QImage LogoIcon(int size);
