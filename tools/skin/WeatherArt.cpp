#include "WeatherArt.h"

#include "SkinPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <map>

namespace {

// Every shape has a one-pixel dark edge, so the pictures read on the blue header as
// well as on white.
QImage Canvas() {
    QImage img(kWeatherSize, kWeatherSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void Sun(QPainter& p, QPointF c, qreal r, bool rays, const QColor& fill = kAccent,
         const QColor& edge = kAccentEdge) {
    if (rays) {
        p.setPen(QPen(edge, 1.6, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            QLineF ray(c, c + QPointF(r + 4.2, 0));
            ray.setAngle(i * 45.0);
            QLineF inner(c, c + QPointF(r + 1.8, 0));
            inner.setAngle(i * 45.0);
            p.drawLine(inner.p2(), ray.p2());
        }
    }
    p.setPen(QPen(edge, 1));
    QRadialGradient g(c - QPointF(r / 3, r / 3), r * 1.4);
    g.setColorAt(0, fill.lighter(118));
    g.setColorAt(1, fill);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// A cloud in a 24 x 14 design box, mapped onto box.
void Cloud(QPainter& p, const QRectF& box, bool dark) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 6, 24, 8), 4, 4);
    QPainterPath puff;
    puff.addEllipse(QPointF(7.5, 7.5), 4.8, 4.8);
    puff.addEllipse(QPointF(14.5, 5.8), 5.8, 5.8);
    puff.addEllipse(QPointF(19.5, 9.2), 4.3, 4.3);
    shape = shape.united(puff).simplified();
    QTransform t;
    t.translate(box.left(), box.top());
    t.scale(box.width() / 24.0, box.height() / 14.0);
    shape = t.map(shape);

    QLinearGradient g(0, box.top(), 0, box.bottom());
    if (dark) {
        g.setColorAt(0, QColor(150, 166, 182));
        g.setColorAt(1, QColor(110, 126, 144));
        p.setPen(QPen(kInk, 1));
    } else {
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, kPaneBottom);
        p.setPen(QPen(kInkSoft, 1));
    }
    p.setBrush(g);
    p.drawPath(shape);
}

void Drop(QPainter& p, qreal cx, qreal top) {
    QPainterPath d;
    d.moveTo(cx, top);
    d.cubicTo(cx + 0.6, top + 1.8, cx + 2.1, top + 3.2, cx + 2.1, top + 4.6);
    d.arcTo(QRectF(cx - 2.1, top + 2.5, 4.2, 4.2), 0, -180);
    d.cubicTo(cx - 2.1, top + 3.2, cx - 0.6, top + 1.8, cx, top);
    p.setPen(QPen(kEdge, 1));
    p.setBrush(kRain);
    p.drawPath(d);
}

// White arms over a dark outline: readable on any background.
void Flake(QPainter& p, QPointF c, qreal r = 3.4) {
    for (auto [pen, w] : {std::pair{kEdge, 3.0}, std::pair{QColor(Qt::white), 1.3}}) {
        p.setPen(QPen(pen, w, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            QLineF arm(c, c + QPointF(r, 0));
            arm.setAngle(90 + i * 60.0);
            QLineF other(c, c + QPointF(r, 0));
            other.setAngle(270 + i * 60.0);
            p.drawLine(arm.p2(), other.p2());
        }
    }
}

void Bolt(QPainter& p, qreal dx = 0, qreal dy = 0) {
    QPolygonF b{{16, 15}, {11.5, 22}, {14.5, 22}, {12, 29}, {19.5, 19.5}, {16, 19.5}, {18.5, 15}};
    b.translate(dx, dy);
    p.setPen(QPen(kAccentEdge, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kAccent);
    p.drawPolygon(b);
}

void Bar(QPainter& p, qreal x, qreal y, qreal w, const QColor& fill, const QColor& edge) {
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(x, y, w, 3), 1.5, 1.5);
}

void Grain(QPainter& p, qreal x, qreal y, qreal r = 1.3) {
    p.setPen(QPen(kSandEdge, 0.8));
    p.setBrush(kSand);
    p.drawEllipse(QPointF(x, y), r, r);
}

const QRectF kFullCloud(3, 3, 24, 14);
const QRectF kLowCloud(3, 4.5, 24, 14);

// Rain under a full cloud: n drops, heavier amounts in two rows.
QImage Rain(int n, bool dark) {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    static const std::vector<QPointF> spots[] = {
        {{15, 19.5}},
        {{11, 19.5}, {19, 21}},
        {{8, 19.5}, {15, 21.5}, {22, 19.5}},
        {{7, 19.5}, {13, 21.5}, {19, 19.5}, {25, 21.5}},
        {{7, 19}, {13, 21.5}, {19, 19}, {25, 21.5}, {10, 23.5}},
    };
    for (const QPointF& s : spots[n - 1])
        Drop(p, s.x(), s.y());
    if (n >= 5)
        Drop(p, 22, 23.5);
    Cloud(p, kFullCloud, dark);
    return img;
}

QImage Snow(int n, bool dark) {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    static const std::vector<QPointF> spots[] = {
        {{15, 23}},
        {{10.5, 22.5}, {19.5, 24.5}},
        {{7.5, 22.5}, {15, 25}, {22.5, 22.5}},
        {{6.5, 22}, {13, 25.5}, {19, 22}, {25, 25.5}},
    };
    for (const QPointF& s : spots[n - 1])
        Flake(p, s);
    Cloud(p, kFullCloud, dark);
    return img;
}

QImage Sunny() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Sun(p, {15, 15}, 6.5, true);
    return img;
}

QImage PartlyCloudy() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Sun(p, {10.5, 10.5}, 5.5, true);
    Cloud(p, QRectF(7, 12.5, 21, 12.5), false);
    return img;
}

QImage Overcast() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Cloud(p, QRectF(10, 5, 18, 10.5), true);
    Cloud(p, QRectF(2, 11, 23, 13.5), false);
    return img;
}

// Showers: the sun behind a cloud with rain or snow below.
QImage Showers(bool snow, bool thunder) {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    if (thunder) {
        Drop(p, 8, 19.5);
        Drop(p, 23, 19.5);
        Cloud(p, kFullCloud, true);
        Bolt(p, 0, -0.5);
        return img;
    }
    Sun(p, {9, 8.5}, 4.8, true);
    if (snow) {
        Flake(p, {10.5, 23.5});
        Flake(p, {20, 24.5});
    } else {
        Drop(p, 11, 20.5);
        Drop(p, 19, 21.5);
    }
    Cloud(p, QRectF(5, 7, 22, 13), false);
    return img;
}

QImage Sleet() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Drop(p, 9, 19.5);
    Flake(p, {16, 23.5});
    Drop(p, 23, 19.5);
    Cloud(p, kFullCloud, false);
    return img;
}

// Freezing rain: drops falling onto a glazed bar with icicles.
QImage FreezingRain() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Drop(p, 10, 17.5);
    Drop(p, 20, 17.5);
    p.setPen(QPen(kEdge, 1));
    p.setBrush(QColor(214, 240, 253));
    QPainterPath ice;
    ice.addRoundedRect(QRectF(3.5, 23.5, 23, 3), 1.5, 1.5);
    for (qreal x : {8.0, 15.0, 22.0}) {
        QPainterPath tip;
        tip.moveTo(x - 1.8, 26);
        tip.lineTo(x, 29.2);
        tip.lineTo(x + 1.8, 26);
        tip.closeSubpath();
        ice = ice.united(tip);
    }
    p.drawPath(ice.simplified());
    Cloud(p, QRectF(3, 2, 24, 13), false);
    return img;
}

QImage Fog() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Cloud(p, QRectF(4, 2, 22, 12.5), false);
    const QColor fill(236, 242, 247);
    Bar(p, 3.5, 16.5, 23, fill, kInkSoft);
    Bar(p, 6.5, 21.5, 20, fill, kInkSoft);
    Bar(p, 3.5, 26.0, 17, fill, kInkSoft);
    return img;
}

// Haze: a dull sun behind warm grey bands.
QImage Haze() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Sun(p, {15, 11}, 7, false, QColor(232, 196, 128), QColor(168, 128, 70));
    const QColor fill(214, 204, 184), edge(120, 108, 90);
    Bar(p, 2.5, 12.5, 25, fill, edge);
    Bar(p, 5.5, 18.0, 22, fill, edge);
    Bar(p, 2.5, 23.5, 20, fill, edge);
    return img;
}

void Wind(QPainter& p, qreal y, qreal x0, qreal x1, qreal curl) {
    QPainterPath w;
    w.moveTo(x0, y);
    w.lineTo(x1 - curl, y);
    w.arcTo(QRectF(x1 - 2 * curl, y - 2 * curl, 2 * curl, 2 * curl), 270, 180);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kSandEdge, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(w);
    p.setPen(QPen(kSand, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(w);
}

// Floating dust: a dull sun seen through drifting grains.
QImage Dust() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Sun(p, {19, 10}, 6, false, QColor(236, 204, 140), QColor(168, 128, 70));
    for (QPointF g : {QPointF(5, 9), QPointF(10, 15), QPointF(4, 20), QPointF(12, 24), QPointF(19, 20),
                      QPointF(25, 25), QPointF(20, 27), QPointF(8, 27.5), QPointF(26, 18), QPointF(15, 19.5)})
        Grain(p, g.x(), g.y());
    return img;
}

// Blowing sand: wind streaks carrying grains.
QImage BlowingSand() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Wind(p, 10, 3, 23, 3.5);
    Wind(p, 18, 6, 27, 3.5);
    for (QPointF g : {QPointF(5, 15), QPointF(11, 23.5), QPointF(18, 26), QPointF(25, 23.5), QPointF(4, 25)})
        Grain(p, g.x(), g.y(), 1.5);
    return img;
}

// Sandstorm: a dark funnel of sand with wind and grains.
QImage Sandstorm() {
    QImage img = Canvas();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal ys[] = {5, 10.5, 16, 21.5};
    const qreal half[] = {11, 8.5, 6, 3.5};
    const qreal shift[] = {0, 1.5, -0.5, 1.5};
    for (int i = 0; i < 4; ++i) {
        const qreal cx = 15 + shift[i];
        p.setPen(QPen(kSandEdge, 1));
        p.setBrush(i % 2 ? QColor(200, 150, 76) : kSand);
        p.drawRoundedRect(QRectF(cx - half[i], ys[i], 2 * half[i], 4), 2, 2);
    }
    p.setPen(QPen(kSandEdge, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(15.5, 25.5), QPointF(14.5, 28.5));
    Grain(p, 4, 20);
    Grain(p, 26, 14);
    Grain(p, 25, 26);
    Grain(p, 6, 27);
    return img;
}

}  // namespace

QImage DrawWeather(const QString& fileName) {
    static const std::map<QString, std::function<QImage()>> art = {
        {"qing.png", Sunny},
        {"duoyun.png", PartlyCloudy},
        {"yin.png", Overcast},
        {"zhenyu.png", [] { return Showers(false, false); }},
        {"leizhenyu.png", [] { return Showers(false, true); }},
        {"yujiaxue.png", Sleet},
        {"xiaoyu.png", [] { return Rain(2, false); }},
        {"zhongyu.png", [] { return Rain(3, false); }},
        {"dayu.png", [] { return Rain(4, false); }},
        {"baoyu.png", [] { return Rain(4, true); }},
        {"dabaoyu.png", [] { return Rain(5, true); }},
        {"zhenxue.png", [] { return Showers(true, false); }},
        {"xiaoxue.png", [] { return Snow(1, false); }},
        {"zhongxue.png", [] { return Snow(2, false); }},
        {"daxue.png", [] { return Snow(3, false); }},
        {"baoxue.png", [] { return Snow(4, true); }},
        {"wu.png", Fog},
        {"dongyu.png", FreezingRain},
        {"shachenbao.png", Sandstorm},
        {"fuchen.png", Dust},
        {"yangsha.png", BlowingSand},
        {"mai.png", Haze},
    };
    const auto it = art.find(fileName);
    return it == art.end() ? QImage() : it->second();
}
