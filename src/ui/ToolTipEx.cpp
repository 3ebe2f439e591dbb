/*
 * Wraps Qt's tooltip in static state: Init must run first, since Show and Close do nothing before
 * it. Show also stores the text as the widget's own tooltip.
 */
#include "ui/ToolTipEx.h"

#include <QCursor>
#include <QToolTip>
#include <QWidget>

bool ToolTipEx::s_bInit = false;
bool ToolTipEx::s_bActive = false;

void ToolTipEx::Init() {
    s_bInit = true;
    s_bActive = false;
}

void ToolTipEx::Close() {
    if (!s_bInit)
        return;
    s_bActive = false;
    QToolTip::hideText();
}

void ToolTipEx::Show(QWidget* con, const QString& str) {
    if (!s_bInit || !con)
        return;
    s_bActive = true;
    con->setToolTip(str);
    QToolTip::showText(QCursor::pos(), str, con, QRect(), 5000);
}

bool ToolTipEx::IsActive() { return s_bActive; }
