#pragma once
// Fonts of the skinned windows. The Windows families come first; the CJK families
// after them make Qt draw Chinese with Simplified Chinese glyphs where those are absent.

#include <QFont>

// pt is the size at 96 dpi, as the window layouts were drawn; it becomes a pixel size.
QFont KsFont(qreal pt, bool bold = false, const QString& family = QStringLiteral("SimSun"));
