/*
 * Stateless helpers that work on widgets handed in by the caller. Stacking rests on one list:
 * ZOrder reads the children front to back, and AddAt edits that list and raises the widgets to
 * match it. The keyboard helpers walk Qt's focus chain, FirstTabStop narrowing what TabStops
 * finds.
 */
#include "ui/ControlEx.h"

#include <QLabel>
#include <QPolygon>
#include <QWidget>

QRegion ControlEx::OutlineRegion(int W, int H) {
    // W and H must be at least 10: below that, 5 passes W - 5 and the outline crosses itself.
    const QPolygon outline{
        {0, 5},         {1, 5},         {1, 3},         {2, 3},         {2, 2},         {3, 2},
        {3, 1},         {5, 1},         {5, 0},         {W - 5, 0},     {W - 5, 1},     {W - 3, 1},
        {W - 3, 2},     {W - 2, 2},     {W - 2, 3},     {W - 1, 3},     {W - 1, 5},     {W, 5},
        {W, H - 5},     {W - 1, H - 5}, {W - 1, H - 3}, {W - 2, H - 3}, {W - 2, H - 2}, {W - 3, H - 2},
        {W - 3, H - 1}, {W - 5, H - 1}, {W - 5, H},     {5, H},         {5, H - 1},     {3, H - 1},
        {3, H - 2},     {2, H - 2},     {2, H - 3},     {1, H - 3},     {1, H - 5},     {0, H - 5},
    };
    return QRegion(outline);
}

// A mask does not follow a resize, so this is called again after each change of size.
void ControlEx::SetRgn(QWidget* con) { con->setMask(OutlineRegion(con->width(), con->height())); }

QList<QWidget*> ControlEx::ZOrder(QWidget* parent) {
    QList<QWidget*> front;
    const QObjectList& kids = parent->children();  // back-most first
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (auto* w = qobject_cast<QWidget*>(*it); w && !w->isWindow())
            front << w;
    return front;
}

void ControlEx::AddAt(QWidget* parent, QWidget* child, int index) {
    QList<QWidget*> order = ZOrder(parent);
    order.removeAll(child);
    // The child was taken out first, so index counts among the others: C put at 0 in A, B, C gives
    // C, A, B. An index out of range goes to the nearer end.
    order.insert(qBound(0, index, static_cast<int>(order.size())), child);
    if (child->parentWidget() != parent)
        child->setParent(parent);
    parent->setUpdatesEnabled(false);
    // Raising from the back-most to the front-most leaves them in this order.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        (*it)->raise();
    parent->setUpdatesEnabled(true);
}

void ControlEx::ChainTabOrder(const QList<QWidget*>& order) {
    // Pairs are linked from first to last, since each call moves the second widget behind the
    // first.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

QList<QWidget*> ControlEx::TabStops(QWidget* container) {
    QList<QWidget*> stops;
    if (!container)
        return stops;
    // The focus chain runs through the whole window and back.
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain())
        if (container->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            stops.append(w);
    return stops;
}

QWidget* ControlEx::FirstTabStop(QWidget* container) {
    for (QWidget* w : TabStops(container))
        if (w->isVisibleTo(container) && w->isEnabled())
            return w;
    return nullptr;
}

void ControlEx::SetAutoText(QLabel* lbl, const QString& text) {
    lbl->setText(text);
    lbl->adjustSize();
}
