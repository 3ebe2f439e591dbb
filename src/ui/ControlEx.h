#pragma once
// Small helpers every window uses: the rounded outline, z-order insertion, the
// keyboard's tab order and labels sized to their text.

#include <QList>
#include <QRegion>

class QLabel;
class QString;
class QWidget;

class ControlEx {
public:
    ControlEx() = delete;

    // The 36-vertex polygon with a five-row staircase in each corner, for w x h.
    static QRegion OutlineRegion(int w, int h);
    // Gives con that outline, computed from its size now.
    static void SetRgn(QWidget* con);
    // Inserts child among parent's child widgets at z-order position index (0 is
    // front-most); the caller keeps 0 <= index <= number of child widgets.
    static void AddAt(QWidget* parent, QWidget* child, int index);
    // parent's child widgets, front-most first.
    static QList<QWidget*> ZOrder(QWidget* parent);
    // Tab goes from each control of order to the next.
    static void ChainTabOrder(const QList<QWidget*>& order);
    // The controls inside container that Tab reaches, in their present tab order.
    static QList<QWidget*> TabStops(QWidget* container);
    // The first of them that can take the focus now (shown and enabled); null for none.
    static QWidget* FirstTabStop(QWidget* container);
    // Sets lbl's text and fits the label to it.
    static void SetAutoText(QLabel* lbl, const QString& text);
};
