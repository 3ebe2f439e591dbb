/*
 * Builds a font from a preferred family plus fallbacks, sized in pixels so the screen's dpi does
 * not change it.
 */
#include "ui/UiFont.h"

#include <QStringList>
#include <cmath>

QFont KsFont(qreal pt, bool bold, const QString& family) {
    QStringList families{family};
    for (const char* f : {"SimSun", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC"})
        if (!families.contains(QLatin1String(f)))
            families << QLatin1String(f);
    QFont font;
    font.setFamilies(families);
    // 14.25 pt gives 14.25 * 96 / 72 = 19 pixels.
    font.setPixelSize(static_cast<int>(std::lround(pt * 96.0 / 72.0)));
    font.setBold(bold);
    return font;
}
