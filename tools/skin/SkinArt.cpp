/*
 * Paints the skin's pictures with QPainter at fixed pixel sizes. DrawSkin calls one builder per
 * slot and returns the images in index order, while LogoIcon draws the emblem alone at a size the
 * caller picks. The slot builders start from a transparent Blank canvas and paint back to front,
 * so reordering their steps changes what covers what. DrawLogo, DrawContours and DrawPhone paint
 * into a caller's painter and wrap their work in save and restore; FramedStair instead leaves its
 * clip behind on purpose. Nothing is kept between calls.
 */
#include "SkinArt.h"

#include "SkinPalette.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRadialGradient>
#include <QRegion>

namespace {

// The size is in pixels, not points, so text keeps its place in these fixed layouts whatever the
// screen's DPI. Qt takes the first of the listed families that is installed. Text widths can
// therefore differ from one machine to the next, which is why NoticePanel measures its texts
// instead of assuming line counts.
QFont CnFont(int px, bool bold = false) {
    QFont f;
    f.setFamilies({"Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
    f.setPixelSize(px);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// A new QImage holds uninitialised memory, so the fill is required and not just a default. Parts
// that a builder leaves unpainted, such as the corners outside a rounded body, stay transparent
// because of it.
QImage Blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Replaces the alpha and does not multiply it: 0 is invisible, 255 opaque. The colour is taken by
// value, so a palette constant passed in is left unchanged.
QColor Alpha(QColor c, int a) {
    c.setAlpha(a);
    return c;
}

// y0 and y1 are coordinates of the painter, not fractions of the filled shape. A shape placed at y
// = 110 needs a gradient that starts at 110; with one from 0 it would begin part of the way
// through the blend. Beyond both ends the end colours continue.
QLinearGradient VGrad(qreal y0, qreal y1, const QColor& a, const QColor& b) {
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// The staircase outline the windows use: per corner the first five rows lose
// 5, 3, 2, 1 and 1 pixels.
QRegion StairRegion(int x, int y, int w, int h) {
    // Indexed by the distance from the top or bottom edge, so entry 0 belongs to the outermost
    // row.
    static const int cut[5] = {5, 3, 2, 1, 1};
    // The middle band has the full width and leaves out five rows at each end, so h has to be more
    // than 10 for it to exist. The loop then adds those rows in mirrored pairs. At 321 x 207 from
    // the origin, row 0 and row 206 both run from x = 5 for 311 pixels.
    QRegion r(x, y + 5, w, h - 10);
    for (int i = 0; i < 5; ++i) {
        r += QRect(x + cut[i], y + i, w - 2 * cut[i], 1);
        r += QRect(x + cut[i], y + h - 1 - i, w - 2 * cut[i], 1);
    }
    return r;
}

// Fills the outline with the edge colour and returns the region one pixel inside it.
QRegion FramedStair(QPainter& p, int w, int h, const QColor& edge) {
    // The clip is the outline itself, so the plain rectangle fill below colours the staircase
    // shape and leaves the pixels outside it as the caller prepared them: black in MainBackground,
    // transparent in MessageBox.
    const QRegion outer = StairRegion(0, 0, w, h);
    p.setClipRegion(outer);
    p.fillRect(0, 0, w, h, edge);
    // The same cuts moved in by one pixel make the edge wider at the steps, which keeps it
    // unbroken around the corner. In row 1 the outer shape starts at x = 3 and the inner one at 1
    // + 5 = 6, so pixels 3 to 5 keep the edge colour.
    QRegion inner = StairRegion(1, 1, w - 2, h - 2);
    // This clip stays active after the return. Callers depend on it: they fill full-width
    // rectangles afterwards and the edge painted here survives.
    p.setClipRegion(inner);
    return inner;
}

// A pin on a folded map: the product's emblem.
void DrawLogo(QPainter& p, const QRectF& r) {
    // The caller's clip, pen, brush and transform must come back unchanged, since MainBackground
    // goes on painting with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The emblem is designed on a 48 x 48 grid and scaled by the width alone, so r should be
    // square. Pen widths scale too: in the 44 pixel emblem of the header a pen of 1 becomes about
    // 0.92 pixels.
    const qreal s = r.width() / 48.0;
    p.translate(r.topLeft());
    p.scale(s, s);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(1, 1, 46, 46), 10, 10);
    QLinearGradient g(0, 1, 0, 47);
    g.setColorAt(0, QColor(96, 190, 240));
    g.setColorAt(1, QColor(22, 104, 170));
    p.fillPath(tile, g);
    p.setPen(QPen(QColor(16, 80, 134), 1));
    p.drawPath(tile);
    p.setPen(QPen(Alpha(Qt::white, 90), 1));
    p.drawLine(QPointF(9, 2.5), QPointF(39, 2.5));

    // folded map
    QPolygonF map;
    // The upper and lower edges zigzag at the same x values, 18 and 30, where the two fold lines
    // are drawn afterwards. Moving a corner means moving its fold line as well.
    map << QPointF(8, 30) << QPointF(18, 26) << QPointF(30, 30) << QPointF(40, 26) << QPointF(40, 40)
        << QPointF(30, 44) << QPointF(18, 40) << QPointF(8, 44);
    p.setPen(Qt::NoPen);
    p.setBrush(Alpha(Qt::white, 70));
    p.drawPolygon(map);
    p.setPen(QPen(Alpha(Qt::white, 150), 1));
    p.drawLine(QPointF(18, 26), QPointF(18, 40));
    p.drawLine(QPointF(30, 30), QPointF(30, 44));

    // pin
    QPainterPath pin;
    pin.moveTo(24, 37);
    pin.cubicTo(18, 29, 14.5, 24, 14.5, 18.5);
    // The arc starts at 180 degrees, the left end of the circle, which is the point (14.5, 18.5)
    // where the curve before it stops. The negative sweep runs clockwise over the top to (33.5,
    // 18.5), where the next curve takes over. A positive sweep would go through the bottom and
    // spoil the head.
    pin.arcTo(QRectF(14.5, 9, 19, 19), 180, -180);
    pin.cubicTo(33.5, 24, 30, 29, 24, 37);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(pin);
    p.setBrush(QColor(255, 168, 40));
    p.drawEllipse(QPointF(24, 18.5), 4.2, 4.2);
    p.restore();
}

// 0: logo
QImage Logo() {
    QImage img = Blank(48, 48);
    QPainter p(&img);
    DrawLogo(p, QRectF(0, 0, 48, 48));
    return img;
}

// Soft contour lines, the map motif of the header.
void DrawContours(QPainter& p, const QRectF& area, int alpha) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // setClipRect replaces the clip in force, so without the surrounding save and restore the
    // caller would lose its outline clip.
    p.setClipRect(area);
    for (int i = 0; i < 7; ++i) {
        // Seven curves start from heights 15 pixels apart, 14 to 104 below the top of the area,
        // which spans the 110 pixel header. Their x values hang on area.left(), so a caller can
        // shift the pattern by starting the area outside its image.
        const qreal y = area.top() + 14 + i * 15;
        QPainterPath c;
        c.moveTo(area.left() + 180, y + 30);
        c.cubicTo(area.left() + 330, y - 40, area.left() + 460, y + 50, area.left() + 620, y - 5);
        c.cubicTo(area.left() + 700, y - 30, area.left() + 760, y + 10, area.right() + 20, y - 20);
        // Lower lines are fainter by 2 per step: an alpha of 26 falls to 14 at the seventh line.
        // The argument must be at least 12, or the last alpha would be negative.
        p.setPen(QPen(Alpha(Qt::white, alpha - i * 2), 1));
        p.drawPath(c);
    }
    p.restore();
}

// 1: main window background (800 x 600)
QImage MainBackground() {
    const int W = 800, H = 600;
    QImage img = Blank(W, H);
    img.fill(Qt::black);  // the window's own colour, outside its outline
    QPainter p(&img);
    // From here on the painter is clipped to the inside of the frame. The fills below use the full
    // width and rely on that clip to spare the edge.
    FramedStair(p, W, H, kEdge);

    // header band
    p.fillRect(QRect(0, 0, W, 110), VGrad(0, 110, QColor(25, 110, 176), QColor(50, 150, 212)));
    // The centre lies above the image, so only the lower part of the glow shows. Straight below it
    // at y = 110 the distance is 150 of 360, which leaves an alpha of about 35 out of 60.
    QRadialGradient glow(QPointF(150, -40), 360);
    glow.setColorAt(0, Alpha(Qt::white, 60));
    glow.setColorAt(1, Alpha(Qt::white, 0));
    p.fillRect(QRect(0, 0, W, 110), glow);
    DrawContours(p, QRectF(0, 0, W, 110), 26);
    p.fillRect(QRect(0, 0, W, 1), Alpha(Qt::white, 40));
    // A dark row with a light one directly under it makes the header's lower border look engraved.
    p.fillRect(QRect(0, 108, W, 1), Alpha(QColor(15, 70, 120), 90));
    p.fillRect(QRect(0, 109, W, 1), Alpha(Qt::white, 50));

    // emblem and slogan, left of the login strip
    DrawLogo(p, QRectF(20, 48, 44, 44));
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(CnFont(19, true));
    p.setPen(Alpha(QColor(10, 60, 110), 110));
    // The dark copy, one pixel right and down, is the shadow and has to be drawn before the white
    // text. The points given are the left end of the baseline, not a top left corner. The literals
    // are read as UTF-8, so the compiler must emit them in that encoding.
    p.drawText(QPoint(75, 69), QString::fromUtf8("地图数据升级"));
    p.setPen(Qt::white);
    p.drawText(QPoint(74, 68), QString::fromUtf8("地图数据升级"));
    p.setFont(CnFont(12));
    p.setPen(Alpha(Qt::white, 215));
    p.drawText(QPoint(75, 88), QString::fromUtf8("让手机导航地图时刻保持最新"));

    // body
    p.fillRect(QRect(0, 110, W, H - 110), kBody);
    // left function pane
    p.fillRect(QRect(0, 110, 205, 445), VGrad(110, 555, kPaneTop, kPaneBottom));
    // device card behind the phone and its texts
    {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(4.5, 112.5, 196, 110), 5, 5);
        p.fillPath(card, VGrad(112, 222, Qt::white, QColor(240, 247, 252)));
        p.setPen(QPen(QColor(204, 224, 240), 1));
        p.drawPath(card);
        p.restore();
    }
    // a light route drawing at the foot of the pane
    {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // The road lines run from x = -10 to 215 so that their round caps fall outside the pane;
        // this clip cuts them at x = 205 and at y = 555. It replaces the frame's clip until the
        // restore.
        p.setClipRect(QRect(0, 380, 205, 175));
        const QColor road(196, 221, 240);
        p.setPen(QPen(road, 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-10, 520), QPointF(215, 455));
        p.drawLine(QPointF(60, 400), QPointF(120, 560));
        p.setPen(QPen(road, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-10, 440), QPointF(215, 500));
        p.drawLine(QPointF(150, 390), QPointF(170, 560));
        QPainterPath route;
        route.moveTo(28, 530);
        route.cubicTo(60, 500, 70, 470, 96, 470);
        route.cubicTo(120, 470, 128, 440, 158, 428);
        p.setPen(QPen(Alpha(kBlue, 120), 3, Qt::DashLine, Qt::RoundCap));
        p.drawPath(route);
        p.setPen(Qt::NoPen);
        p.setBrush(Alpha(kBlue, 150));
        p.drawEllipse(QPointF(28, 530), 5, 5);
        p.setBrush(Alpha(QColor(255, 150, 40), 170));
        QPainterPath pin;
        pin.moveTo(158, 432);
        pin.cubicTo(153, 425, 151, 421, 151, 417);
        pin.arcTo(QRectF(151, 410, 14, 14), 180, -180);
        pin.cubicTo(165, 421, 163, 425, 158, 432);
        p.drawPath(pin);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(158, 417), 2.5, 2.5);
        p.restore();
    }
    // separators and the frame around the panel host
    p.fillRect(QRect(205, 110, 1, 446), kLine);
    p.fillRect(QRect(773, 110, 1, 446), kLine);
    p.fillRect(QRect(0, 555, 774, 1), kLine);
    p.fillRect(QRect(774, 110, 1, 446), Alpha(Qt::white, 160));
    p.fillRect(QRect(0, 556, 775, 1), Alpha(Qt::white, 160));

    // footer
    p.setFont(CnFont(12));
    p.setPen(kInkSoft);
    p.drawText(QRect(16, 560, 500, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Kestrel手机管家  ·  导航地图数据升级工具"));
    p.drawText(QRect(500, 560, 273, 36), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromUtf8("升级期间请勿断开手机"));
    return img;
}

// 2..7: caption buttons; glyph drawn by fn, hover adds the plate.
template <class Glyph>
QImage CaptionButton(int w, bool hover, bool danger, Glyph glyph) {
    // The glyph functions use fixed coordinates, so w has to suit the glyph: 32 for the minimise
    // bar and the question mark, 49 for the cross. The plate has square upper corners and rounds
    // only the lower two, with a radius of 4.
    QImage img = Blank(w, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.moveTo(0, 0);
    plate.lineTo(w, 0);
    plate.lineTo(w, 16);
    plate.quadTo(w, 20, w - 4, 20);
    plate.lineTo(4, 20);
    plate.quadTo(0, 20, 0, 16);
    plate.closeSubpath();
    if (hover) {
        if (danger)
            p.fillPath(plate, VGrad(0, 20, QColor(236, 92, 80), QColor(200, 48, 40)));
        else
            p.fillPath(plate, VGrad(0, 20, Alpha(Qt::white, 80), Alpha(Qt::white, 45)));
    } else {
        p.fillPath(plate, Alpha(QColor(8, 50, 92), 46));
    }
    // The glyph comes last so that it lies on the plate. It gets this painter with antialiasing on
    // and may change its state, since nothing is painted afterwards.
    glyph(p, hover);
    return img;
}

void GlyphMin(QPainter& p, bool) {
    // Without antialiasing the bar fills exactly rows 12 and 13. It covers x = 11 to 20, leaving
    // 11 pixels free on both sides of a 32 pixel button.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(11, 12, 10, 2), Qt::white);
}

void GlyphClose(QPainter& p, bool) {
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    // Both strokes cross at (24.5, 10.5), and 24.5 is the middle of a 49 pixel button. The
    // half-pixel coordinates keep the cross symmetrical.
    p.drawLine(QPointF(20.5, 6.5), QPointF(28.5, 14.5));
    p.drawLine(QPointF(28.5, 6.5), QPointF(20.5, 14.5));
}

void GlyphHelp(QPainter& p, bool) {
    p.setPen(QPen(Qt::white, 1.2));
    p.drawEllipse(QRectF(9.5, 3.5, 13, 13));
    QFont f;
    f.setFamilies({"DejaVu Sans", "WenQuanYi Micro Hei"});
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(9.5, 3.5, 13, 13), Qt::AlignCenter, "?");
}

// A rounded push button body; the label draws its own text on it.
QImage ButtonBody(int w, int h, qreal radius, const QColor& top, const QColor& bottom, const QColor& border,
                  int shine) {
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The half-pixel inset puts the border's centre line in the middle of the outermost pixels, so
    // a pen of width 1 covers exactly one row or column. Starting at 0 would smear it over two and
    // lose half of it at the image's rim.
    body.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
    p.fillPath(body, VGrad(0, h, top, bottom));
    // The shine is a plain rectangle over the upper 45 percent, 11.25 of 25 rows, and this clip
    // gives it the rounded corners of the body.
    p.setClipPath(body);
    p.fillRect(QRectF(0, 0, w, h * 0.45), Alpha(Qt::white, shine));
    // The clip must go before the border is stroked, because half of the pen's width lies outside
    // the path and would be cut off.
    p.setClipping(false);
    p.setPen(QPen(border, 1));
    p.drawPath(body);
    p.setPen(QPen(Alpha(Qt::white, 200), 1));
    // The highlight sits in row 1, just below the border, and stops short of both corners by the
    // radius so that it stays on the straight part of the edge.
    p.drawLine(QPointF(radius + 0.5, 1.5), QPointF(w - radius - 0.5, 1.5));
    return img;
}

// 12 / 13: function buttons of the left pane (white bold text on blue).
QImage FunctionButton(bool selected) {
    const int W = 195, H = 45;
    QImage img = Blank(W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The body ends two rows above the bottom of the image. With the border it reaches row 42, and
    // rows 43 and 44 stay transparent as a gap below the button.
    body.addRoundedRect(QRectF(0.5, 0.5, W - 1, H - 3), 4, 4);
    if (selected)
        p.fillPath(body, VGrad(0, H, QColor(28, 104, 166), QColor(18, 80, 136)));
    else
        p.fillPath(body, VGrad(0, H, QColor(82, 180, 232), QColor(44, 138, 202)));
    // Applies to the shine and, when selected, to the accent strip at the left, whose outer
    // corners then follow the rounding of the body.
    p.setClipPath(body);
    p.fillRect(QRectF(0, 0, W, 20), Alpha(Qt::white, selected ? 14 : 34));
    if (selected)
        p.fillRect(QRectF(0, 0, 5, H), kAccent);
    p.setClipping(false);
    p.setPen(QPen(selected ? QColor(14, 64, 110) : QColor(34, 118, 180), 1));
    p.drawPath(body);
    p.setPen(QPen(Alpha(Qt::white, selected ? 40 : 110), 1));
    p.drawLine(QPointF(5, 1.5), QPointF(W - 5, 1.5));
    // chevron pointing at the panel host
    p.setPen(QPen(Alpha(Qt::white, selected ? 255 : 170), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The vertical centre is that of the body, not of the image: (45 - 2) / 2 = 21.5 is midway
    // between 0.5 and 42.5. The arrow tip lands at x = 176.
    const qreal cx = W - 22, cy = (H - 2) / 2.0;
    p.drawPolyline(QPolygonF{QPointF(cx - 3, cy - 6), QPointF(cx + 3, cy), QPointF(cx - 3, cy + 6)});
    return img;
}

// 14: message box (321 x 207); transparent outside the staircase outline.
QImage MessageBox() {
    const int W = 321, H = 207;
    QImage img = Blank(W, H);
    QPainter p(&img);
    // The image is not filled beforehand, unlike the main window, so what lies outside the outline
    // keeps its alpha of 0. The white fill that follows is held inside the frame by the clip left
    // here.
    FramedStair(p, W, H, kEdge);
    p.fillRect(QRect(0, 0, W, H), Qt::white);
    p.fillRect(QRect(0, 0, W, 42), VGrad(0, 42, QColor(66, 170, 226), QColor(34, 124, 190)));
    // The area starts 170 pixels left of the box because the contours begin 180 pixels into their
    // area; they thus start at x = 10. The width of 491 brings the right end back to 321, and the
    // height stops the lines at y = 42, the foot of the title bar.
    DrawContours(p, QRectF(-170, -10, W + 170, 52), 30);
    p.fillRect(QRect(0, 0, W, 1), Alpha(Qt::white, 60));
    p.fillRect(QRect(0, 41, W, 1), QColor(26, 104, 164));
    p.setRenderHint(QPainter::Antialiasing);
    // information symbol
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Alpha(Qt::white, 40));
    p.drawEllipse(QRectF(15.5, 12.5, 17, 17));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(22.8, 15.8, 2.4, 2.4));
    p.drawRoundedRect(QRectF(23, 19.5, 2, 7), 1, 1);
    p.setFont(CnFont(15, true));
    p.setPen(Qt::white);
    p.drawText(QRect(42, 0, 200, 42), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8("提示"));
    // The strip from row 147 down is the base for the buttons: 60 rows, closed off by a darker
    // line at its top.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, 147, W, H - 147), QColor(241, 247, 252));
    p.fillRect(QRect(0, 147, W, 1), QColor(218, 232, 243));
    return img;
}

// 17: the phone attached as a disk, with the three steps (481 x 305).
void DrawPhone(QPainter& p, const QRectF& r, bool usbScreen);

QImage DiskIllustration() {
    const int W = 481, H = 305;
    QImage img = Blank(W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, W, H), Qt::white);

    // stage
    QRadialGradient stage(QPointF(240, 120), 240);
    stage.setColorAt(0, QColor(232, 244, 252));
    stage.setColorAt(1, Alpha(QColor(232, 244, 252), 0));
    p.fillRect(QRect(0, 0, W, 230), stage);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 234, 245));
    p.drawEllipse(QRectF(30, 200, 420, 20));

    // laptop
    const QRectF lid(230, 34, 200, 134);
    QPainterPath lidPath;
    lidPath.addRoundedRect(lid, 8, 8);
    p.fillPath(lidPath, VGrad(lid.top(), lid.bottom(), QColor(70, 80, 92), QColor(40, 46, 54)));
    // The laptop is nested: lid, screen, window and disk entry are each derived from the rectangle
    // before, so moving the lid moves them all. The base and the cable below have absolute
    // coordinates and would have to follow by hand.
    const QRectF screen = lid.adjusted(9, 9, -9, -12);
    p.fillRect(screen, VGrad(screen.top(), screen.bottom(), QColor(246, 250, 253), QColor(228, 238, 246)));
    // window on the laptop: a file manager with the phone as a disk
    const QRectF win = screen.adjusted(10, 10, -10, -10);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(190, 206, 220), 1));
    p.drawRect(win);
    p.fillRect(QRectF(win.left() + 0.5, win.top() + 0.5, win.width() - 1, 14), kBlue);
    p.setBrush(Alpha(Qt::white, 200));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(win.right() - 8 - i * 8, win.top() + 7), 2, 2);
    // the disk entry, highlighted
    const QRectF entry(win.left() + 10, win.top() + 24, win.width() - 20, 34);
    p.setBrush(QColor(223, 240, 251));
    p.setPen(QPen(QColor(130, 192, 234), 1));
    p.drawRoundedRect(entry, 3, 3);
    const QRectF disk(entry.left() + 8, entry.top() + 8, 26, 18);
    p.setBrush(VGrad(disk.top(), disk.bottom(), QColor(250, 252, 254), QColor(196, 208, 220)));
    p.setPen(QPen(QColor(110, 124, 140), 1));
    p.drawRoundedRect(disk, 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 200, 110));
    p.drawEllipse(QPointF(disk.right() - 5, disk.bottom() - 5), 2, 2);
    p.setFont(CnFont(12, true));
    p.setPen(kInk);
    p.drawText(QRectF(disk.right() + 8, entry.top(), 120, entry.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromUtf8("可移动磁盘"));
    // two plain entries
    for (int i = 0; i < 2; ++i) {
        // The rows start at y = 119 and 133 and the second ends at 142, inside the window whose
        // bottom is 146. A third would start at 147, below it.
        const qreal y = entry.bottom() + 8 + i * 14;
        p.fillRect(QRectF(entry.left() + 8, y, 14, 9), QColor(200, 212, 224));
        p.fillRect(QRectF(entry.left() + 28, y + 2, 70 - i * 18, 5), QColor(222, 230, 238));
    }
    // base
    QPainterPath base;
    // The base starts at y = 168, exactly where the lid ends (34 + 134), and projects 20 pixels
    // beyond it on each side.
    base.moveTo(210, 168);
    base.lineTo(450, 168);
    base.lineTo(442, 180);
    base.quadTo(440, 183, 434, 183);
    base.lineTo(226, 183);
    base.quadTo(220, 183, 218, 180);
    base.closeSubpath();
    p.fillPath(base, VGrad(168, 183, QColor(196, 204, 214), QColor(150, 160, 172)));
    p.fillRect(QRectF(305, 168, 50, 3), QColor(130, 140, 152));

    // cable from the phone's foot to the laptop's side
    QPainterPath cable;
    cable.moveTo(105, 222);
    cable.cubicTo(105, 262, 190, 250, 200, 206);
    cable.cubicTo(206, 184, 214, 176, 222, 176);
    // The green brush of the disk's light is still set; without this line the open curve would be
    // filled with it. The path is stroked twice, wide and dark, then narrow and light, to look
    // round.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(90, 100, 112), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    p.setPen(QPen(QColor(150, 160, 170), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    // The two plugs cover the cable's ends at (105, 222) and (222, 176), so they must come after
    // it. The phone is painted later still and overlaps the top of the first plug, which makes it
    // look plugged in.
    p.fillRect(QRectF(98, 214, 14, 10), QColor(70, 78, 88));
    p.fillRect(QRectF(214, 171, 12, 10), QColor(70, 78, 88));

    // the phone, showing its USB disk mode
    DrawPhone(p, QRectF(52, 22, 106, 194), true);

    // the link badge between them
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 196, 110));
    p.drawEllipse(QPointF(194, 104), 15, 15);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(187, 104), QPointF(192, 109), QPointF(201, 98)});
    p.setPen(QPen(QColor(130, 200, 240), 2, Qt::DotLine, Qt::RoundCap));
    p.drawLine(QPointF(164, 104), QPointF(176, 104));
    p.drawLine(QPointF(212, 104), QPointF(226, 104));

    // steps
    const char* steps[3] = {"用数据线连接手机与电脑", "在手机上开启U盘模式", "点击“设置路径”选择盘符"};
    for (int i = 0; i < 3; ++i) {
        // The centres are 80, 240 and 400, so the 160 pixel text boxes touch without overlapping.
        // The dashed link runs from 18 pixels after one centre to 18 before the next, 98 to 222
        // for the first, and the last step has none.
        const qreal cx = 80 + i * 160;
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(cx, 250), 10, 10);
        p.setFont(CnFont(12, true));
        p.setPen(Qt::white);
        p.drawText(QRectF(cx - 10, 240, 20, 20), Qt::AlignCenter, QString::number(i + 1));
        p.setFont(CnFont(12));
        p.setPen(kInk);
        p.drawText(QRectF(cx - 80, 266, 160, 22), Qt::AlignCenter, QString::fromUtf8(steps[i]));
        if (i < 2) {
            p.setPen(QPen(kLine, 1, Qt::DashLine));
            p.drawLine(QPointF(cx + 18, 250), QPointF(cx + 142, 250));
        }
    }
    return img;
}

// A smartphone front; the screen shows a map, or the USB-disk notice.
void DrawPhone(QPainter& p, const QRectF& r, bool usbScreen) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The phone is designed on a 60 x 100 grid and stretched separately in each direction. For the
    // 106 x 194 phone the factors are about 1.77 and 1.94, so circles come out slightly tall.
    // Dividing a pen width by s keeps such an outline about one pixel wide.
    const qreal s = r.width() / 60.0;
    p.translate(r.topLeft());
    p.scale(s, r.height() / 100.0);

    QPainterPath body;
    body.addRoundedRect(QRectF(4.5, 0.5, 51, 99), 8, 8);
    p.fillPath(body, VGrad(0, 100, QColor(74, 82, 94), QColor(30, 34, 40)));
    p.setPen(QPen(QColor(20, 22, 26), 1 / s));
    p.drawPath(body);
    p.setPen(QPen(Alpha(Qt::white, 70), 1 / s));
    p.drawLine(QPointF(11, 1.6), QPointF(49, 1.6));
    // speaker and camera
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(16, 18, 22));
    p.drawRoundedRect(QRectF(24, 5, 12, 2), 1, 1);
    p.drawEllipse(QPointF(40, 6), 1.2, 1.2);
    // home button
    p.setPen(QPen(QColor(110, 118, 128), 0.8));
    p.setBrush(QColor(36, 40, 46));
    p.drawEllipse(QPointF(30, 91.5), 4, 4);

    const QRectF screen(8, 11, 44, 72);
    p.setPen(Qt::NoPen);
    // The map's roads and river are drawn past the screen on purpose, for example from x = 4 to
    // 56, and are cut here to 8 to 52. The restore at the end removes this clip along with the
    // scaling.
    p.setClipRect(screen);
    if (usbScreen) {
        p.fillRect(screen, VGrad(11, 83, QColor(62, 160, 220), QColor(24, 104, 170)));
        // USB trident
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const qreal cx = 30, top = 28, bottom = 56;
        // The stem starts 4 units below the tip, so the arrowhead drawn later hides its upper end.
        // The circle and the square likewise cover the ends of the two branches.
        p.drawLine(QPointF(cx, top + 4), QPointF(cx, bottom));
        p.drawPolyline(QPolygonF{QPointF(cx, 48), QPointF(cx - 8, 42), QPointF(cx - 8, 36)});
        p.drawPolyline(QPolygonF{QPointF(cx, 44), QPointF(cx + 8, 38), QPointF(cx + 8, 34)});
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{QPointF(cx, top), QPointF(cx - 3, top + 5), QPointF(cx + 3, top + 5)});
        p.drawEllipse(QPointF(cx - 8, 35), 1.8, 1.8);
        p.drawRect(QRectF(cx + 6.5, 31, 3, 3));
        p.drawEllipse(QPointF(cx, bottom + 1), 2.4, 2.4);
        QFont f;
        f.setFamilies({"Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
        // This size is in grid units, since the painter is scaled: 7 units are roughly 13.6 pixels
        // high in the 194 pixel phone.
        f.setPixelSize(7);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(8, 63, 44, 10), Qt::AlignCenter, QString::fromUtf8("U盘模式"));
        p.fillRect(QRectF(8, 11, 44, 3), Alpha(Qt::black, 60));
    } else {
        // a map: land, water, roads, route, destination
        p.fillRect(screen, QColor(238, 241, 228));
        p.setBrush(QColor(200, 226, 184));
        p.drawEllipse(QRectF(30, 14, 26, 20));
        QPainterPath river;
        river.moveTo(4, 44);
        river.cubicTo(20, 36, 30, 58, 56, 50);
        // Clears the green of the park, which would otherwise fill the river's curve and later the
        // route.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(150, 200, 238), 4));
        p.drawPath(river);
        p.setPen(QPen(QColor(255, 255, 255), 2.6));
        p.drawLine(QPointF(4, 30), QPointF(56, 24));
        p.drawLine(QPointF(20, 8), QPointF(26, 90));
        p.drawLine(QPointF(4, 68), QPointF(56, 62));
        p.setPen(QPen(QColor(250, 206, 110), 2.6));
        p.drawLine(QPointF(42, 8), QPointF(38, 90));
        QPainterPath route;
        route.moveTo(22.5, 78);
        route.lineTo(23.5, 65);
        route.lineTo(38.6, 63.5);
        route.lineTo(40, 40);
        p.setPen(QPen(QColor(40, 132, 214), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(route);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(232, 76, 61));
        QPainterPath pin;
        pin.moveTo(40, 41);
        pin.cubicTo(37, 37, 35.5, 35, 35.5, 33);
        pin.arcTo(QRectF(35.5, 28.5, 9, 9), 180, -180);
        pin.cubicTo(44.5, 35, 43, 37, 40, 41);
        p.drawPath(pin);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(40, 33), 1.5, 1.5);
        // The start marker shares the point (22.5, 78) with the route's first point and is drawn
        // after it, so it hides the line's end. The pin's tip does the same at the other end.
        p.setBrush(QColor(40, 132, 214));
        p.setPen(QPen(Qt::white, 1));
        p.drawEllipse(QPointF(22.5, 78), 2.6, 2.6);
        p.setPen(Qt::NoPen);
        p.fillRect(QRectF(8, 11, 44, 3.5), Alpha(QColor(20, 30, 40), 150));
    }
    p.restore();
}

// 25: phone picture of the left pane (60 x 100).
QImage PhonePicture() {
    QImage img = Blank(60, 100);
    QPainter p(&img);
    // At 60 x 100 both scale factors are 1, so one grid unit is one pixel here.
    DrawPhone(p, QRectF(0, 0, 60, 100), false);
    return img;
}

// 18: notice panel (567 x 415); the check box and button sit below y = 325.
QImage NoticePanel() {
    const int W = 567, H = 415;
    QImage img = Blank(W, H);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, W, H), Qt::white);

    const QRectF banner(20.5, 16.5, 526, 44);
    p.setPen(QPen(QColor(244, 212, 150), 1));
    p.setBrush(QColor(255, 248, 232));
    p.drawRoundedRect(banner, 5, 5);
    // warning sign
    QPainterPath tri;
    tri.moveTo(44, 28);
    tri.lineTo(54, 46);
    tri.lineTo(34, 46);
    tri.closeSubpath();
    p.setPen(QPen(QColor(240, 160, 30), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 186, 60));
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(43, 33, 2, 7), 1, 1);
    p.drawEllipse(QPointF(44, 42.5), 1.2, 1.2);
    p.setFont(CnFont(15, true));
    p.setPen(QColor(140, 88, 10));
    p.drawText(QRectF(64, 16, 470, 44), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromUtf8("升级地图数据之前，请仔细阅读以下注意事项"));

    // Neighbouring literals without a comma between them join into one item, so the list holds
    // five entries. A comma added inside a wrapped sentence would split it into two numbered
    // points.
    const char* items[] = {
        "升级过程中请保持手机与电脑连接，不要拔出数据线，也不要关闭本程序。",
        "安装数据期间请勿取出手机存储卡，也不要在手机上打开或修改存储卡中的文件，"
        "否则可能造成地图数据损坏，导航软件无法正常使用。",
        "请确认手机存储卡有足够的剩余空间；空间不足时，可先在“数据管理”中删除不需要的城市数据。",
        "地图数据包先下载到电脑上保存，网络中断后再次下载会从中断处继续。",
        "若安装被意外中断，请重新连接手机并再次执行“地图更新”；完成后请先在电脑上安全弹出手机，"
        "再拔出数据线。",
    };
    // The first measurement in the loop needs this font. Later rounds measure with the same one
    // because the loop sets it again after drawing the number.
    p.setFont(CnFont(13));
    qreal y = 78;
    int n = 1;
    for (const char* item : items) {
        const QRectF textBox(52, y, 480, 200);
        // Measuring and drawing share the box, the flags and the font, so both wrap at the same
        // places. Only the width of 480 limits the text; the height of 200 is just room to measure
        // in.
        const QRectF used =
            p.boundingRect(textBox, Qt::TextWordWrap | Qt::AlignLeft, QString::fromUtf8(item));
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(36, y + 9.5), 8.5, 8.5);
        p.setPen(Qt::white);
        p.setFont(CnFont(11, true));
        // The number's box is centred on (36, y + 9.5), the centre of the disc, so both have to
        // move together.
        p.drawText(QRectF(27.5, y + 1, 17, 17), Qt::AlignCenter, QString::number(n++));
        p.setFont(CnFont(13));
        p.setPen(kInk);
        p.drawText(textBox, Qt::TextWordWrap | Qt::AlignLeft, QString::fromUtf8(item));
        // Each item starts 12 pixels below the measured end of the one before. A text 34 pixels
        // high, for instance, moves y from 78 to 124.
        y += used.height() + 12;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    // The line is fixed at row 322 and does not follow y. Longer or additional items must still
    // end above it, or they run into the controls' area.
    p.fillRect(QRect(20, 322, 527, 1), QColor(226, 236, 244));
    return img;
}

// 19: city selection strip (228 x 41).
QImage CityStrip() {
    QImage img = Blank(228, 41);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(0.5, 4.5, 227, 36), 4, 4);
    // A small tip, 12 pixels wide with its point at x = 36, is added on the upper edge as a second
    // subpath. simplified() then merges both into one outline, so the border does not cut across
    // the foot of the tip.
    body.moveTo(30, 4.5);
    body.lineTo(36, 0);
    body.lineTo(42, 4.5);
    p.fillPath(body.simplified(), VGrad(0, 41, Qt::white, QColor(228, 241, 250)));
    p.setPen(QPen(QColor(130, 186, 226), 1));
    p.drawPath(body.simplified());
    return img;
}

// 20 / 21 / 22: check states, not chosen / chosen / not choosable (20 x 20).
QImage CheckImage(int state) {
    QImage img = Blank(20, 20);
    QPainter p(&img);
    const QRect box(3, 3, 14, 14);
    if (state == 0) {
        // The frame is a filled square with a smaller one on top, inset by one pixel. Antialiasing
        // is still off here, which keeps the edges sharp; it is turned on only for the tick.
        p.fillRect(box, QColor(128, 160, 188));
        p.fillRect(box.adjusted(1, 1, -1, -1), VGrad(4, 16, QColor(236, 242, 248), Qt::white));
    } else if (state == 1) {
        p.fillRect(box, QColor(24, 100, 160));
        p.fillRect(box.adjusted(1, 1, -1, -1), VGrad(4, 16, QColor(84, 184, 236), QColor(36, 128, 196)));
    } else {
        p.fillRect(box, QColor(176, 184, 192));
        p.fillRect(box.adjusted(1, 1, -1, -1), QColor(226, 230, 234));
    }
    // Any state other than 0 gets a tick, so the greyed image shows one as well, in grey rather
    // than white.
    if (state != 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(state == 1 ? Qt::white : QColor(150, 158, 168), 2, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(6.5, 10), QPointF(9, 12.5), QPointF(13.5, 7)});
    }
    return img;
}

// 23: progress track (stretched to 508 x 11).
QImage ProgressTrack() {
    QImage img = Blank(508, 11);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(0.5, 0.5, 507, 10), 5, 5);
    p.fillPath(track, VGrad(0, 11, QColor(214, 226, 236), QColor(238, 244, 249)));
    p.setPen(QPen(QColor(186, 204, 220), 1));
    p.drawPath(track);
    return img;
}

// 24: progress fill, drawn unscaled from the left (508 x 11).
QImage ProgressFill() {
    QImage img = Blank(508, 11);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath fill;
    // The bar is 520 wide on a 508 pixel image, so its right rounding falls outside and the fill
    // runs straight to the rim. Only the left end is round, which suits a bar shown cut off at any
    // width from the left.
    fill.addRoundedRect(QRectF(0.5, 0.5, 520, 10), 5, 5);
    p.setClipRect(QRect(0, 0, 508, 11));
    p.fillPath(fill, VGrad(0, 11, QColor(112, 204, 248), QColor(34, 132, 204)));
    // Intersecting keeps the rectangle set above and adds the rounded left end, so the stripes
    // cannot spill over the corners.
    p.setClipPath(fill, Qt::IntersectClip);
    p.setPen(QPen(Alpha(Qt::white, 34), 4));
    // The stripes repeat every 12 pixels. Starting at -12 lets a stripe that begins outside the
    // image still reach into its left end.
    for (int x = -12; x < 520; x += 12)
        p.drawLine(QPointF(x, 12), QPointF(x + 10, -1));
    p.fillRect(QRectF(0, 1, 508, 3), Alpha(Qt::white, 60));
    p.setClipping(false);
    p.setPen(QPen(QColor(26, 112, 180), 1));
    p.drawPath(fill);
    return img;
}

}  // namespace

// Gives the same emblem as slot 0, redrawn from its shapes for the wanted size and not resampled
// from the 48 pixel image. The size must be positive, since a QImage of size 0 is null and cannot
// be painted on.
QImage LogoIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    DrawLogo(p, QRectF(0, 0, size, size));
    return img;
}

// Several pictures contain text, so a QGuiApplication has to exist before this is called. The
// position in the vector is the picture's identity: inserting one in the middle would shift all
// that follow.
std::vector<QImage> DrawSkin() {
    const QColor white = Qt::white;
    // The slots are assigned by index without a bounds check, so kSkinImageCount must be at least
    // 26. A higher count would leave null images at the end.
    std::vector<QImage> images(kSkinImageCount);
    images[0] = Logo();
    images[1] = MainBackground();
    images[2] = CaptionButton(32, false, false, GlyphMin);
    images[3] = CaptionButton(32, true, false, GlyphMin);
    // The danger flag has an effect only together with hover. This image gets the same dark plate
    // as the other buttons at rest, and only the next one turns red.
    images[4] = CaptionButton(49, false, true, GlyphClose);
    images[5] = CaptionButton(49, true, true, GlyphClose);
    images[6] = CaptionButton(32, false, false, GlyphHelp);
    images[7] = CaptionButton(32, true, false, GlyphHelp);
    images[8] = ButtonBody(63, 25, 3, white, QColor(214, 236, 250), QColor(20, 92, 150), 60);
    images[9] = ButtonBody(63, 25, 3, white, QColor(250, 226, 170), QColor(214, 150, 40), 80);
    images[10] = ButtonBody(76, 25, 3, white, QColor(218, 236, 249), QColor(122, 176, 220), 70);
    images[11] = ButtonBody(76, 25, 3, QColor(240, 250, 255), QColor(180, 224, 248), kBlue, 60);
    images[12] = FunctionButton(false);
    images[13] = FunctionButton(true);
    images[14] = MessageBox();
    // Slots 15 and 16 repeat the colours of 10 and 11 at 95 x 32 with a radius of 4. A change of
    // colour in one pair has to be made in the other to keep them alike.
    images[15] = ButtonBody(95, 32, 4, white, QColor(218, 236, 249), QColor(122, 176, 220), 70);
    images[16] = ButtonBody(95, 32, 4, QColor(240, 250, 255), QColor(180, 224, 248), kBlue, 60);
    images[17] = DiskIllustration();
    images[18] = NoticePanel();
    images[19] = CityStrip();
    images[20] = CheckImage(0);
    images[21] = CheckImage(1);
    images[22] = CheckImage(2);
    images[23] = ProgressTrack();
    images[24] = ProgressFill();
    images[25] = PhonePicture();
    return images;
}
