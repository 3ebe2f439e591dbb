#pragma once
// The one palette of every generated picture, built around the title strip's
// RGB(59, 163, 221).

#include <QColor>

inline const QColor kBlue(59, 163, 221);
inline const QColor kEdge(28, 100, 156);
inline const QColor kPaneTop(247, 251, 254);
inline const QColor kPaneBottom(226, 239, 249);
inline const QColor kBody(226, 238, 247);
inline const QColor kLine(185, 212, 233);
inline const QColor kInk(51, 62, 74);
inline const QColor kInkSoft(104, 130, 152);
inline const QColor kAccent(255, 190, 64);
// weather: sun, rain and ice, sand
inline const QColor kAccentEdge(214, 128, 16);
inline const QColor kRain(120, 202, 246);
inline const QColor kSand(222, 178, 104);
inline const QColor kSandEdge(140, 96, 40);
