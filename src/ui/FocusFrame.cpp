#include "ui/FocusFrame.h"

#include <QPainter>
#include <QWidget>

// Own drawing: the style's frame shows only after keyboard navigation, and a box that
// opens with the focus on its confirm button must show it at once.
void DrawFocusFrame(QWidget* w, QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 140, 0), 1, Qt::SolidLine));
    p.drawRect(w->rect().adjusted(0, 0, -1, -1));
    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
    p.drawRect(w->rect().adjusted(1, 1, -2, -2));
    p.restore();
}
