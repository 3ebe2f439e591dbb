/*
 * Adds link behaviour to a QLabel. Mouse release, keys and the accessibility press action all end
 * in Click, which emits activated() only while the label is enabled. The accessible object is
 * built by a factory that the first LinkLabel installs.
 */
#include "ui/LinkLabel.h"

#include "ui/FocusFrame.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkLabel* w) : QAccessibleWidget(w, QAccessible::Link) {}
    QString text(QAccessible::Text t) const override {
        // An accessible name set on the widget wins over the visible text.
        if (t == QAccessible::Name)
            return widget()->accessibleName().isEmpty() ? Link()->text() : widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            Link()->Click();
    }

private:
    // The cast holds because the constructor accepts nothing but a LinkLabel.
    LinkLabel* Link() const { return static_cast<LinkLabel*>(widget()); }
};

QAccessibleInterface* LinkFactory(const QString&, QObject* obj) {
    if (auto* link = qobject_cast<LinkLabel*>(obj))
        return new LinkAccessible(link);
    return nullptr;
}

}  // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    static const bool registered = [] {
        QAccessible::installFactory(LinkFactory);
        return true;
    }();
    (void)registered;
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void LinkLabel::Click() {
    if (isEnabled())
        emit activated();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    // Letting go outside the label cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Click();
}

void LinkLabel::keyPressEvent(QKeyEvent* e) {
    const bool press = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Auto-repeat is left out so a held key activates once, and the keypad flag is ignored so that
    // the keypad's Enter works too.
    if (press && !e->isAutoRepeat() && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        Click();
        return;
    }
    QLabel::keyPressEvent(e);
}

void LinkLabel::paintEvent(QPaintEvent* e) {
    // The base class draws the text first, so the frame lies on top of it.
    QLabel::paintEvent(e);
    if (hasFocus()) {
        QPainter p(this);
        DrawFocusFrame(this, p);
    }
}
