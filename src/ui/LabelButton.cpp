/*
 * Paints a skin picture with text over it and turns mouse, key and accessibility input into
 * clicked(). Keys and accessibility actions go through Click, which checks isEnabled; the mouse
 * path emits from the release handler, using the press remembered in m_bPressed. m_bHover is set
 * on enter and cleared on leave or on disabling, and Image() reads it at paint time to choose the
 * slot, so a change of hover needs just a repaint.
 */
#include "ui/LabelButton.h"

#include "ui/FocusFrame.h"
#include "ui/Skin.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

class LabelButtonAccessible : public QAccessibleWidget {
public:
    explicit LabelButtonAccessible(LabelButton* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return Button()->SpokenName();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            Button()->Click();
    }

private:
    LabelButton* Button() const { return static_cast<LabelButton*>(widget()); }
};

QAccessibleInterface* LabelButtonFactory(const QString&, QObject* obj) {
    // Null for other objects lets Qt go on to the next installed factory.
    if (auto* btn = qobject_cast<LabelButton*>(obj))
        return new LabelButtonAccessible(btn);
    return nullptr;
}

}  // namespace

LabelButton::LabelButton(QWidget* parent) : QWidget(parent) {
    // The initializer of a function static runs once, so the factory is installed by the first
    // button and not again by later ones.
    static const bool registered = [] {
        QAccessible::installFactory(LabelButtonFactory);
        return true;
    }();
    (void)registered;
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void LabelButton::Click() {
    if (isEnabled())
        emit clicked();
}

QString LabelButton::SpokenName() const {
    if (!accessibleName().isEmpty())
        return accessibleName();
    QString name = m_strText;
    // U+3000 is the full-width space. A label spread out for looks, such as "O K", is spoken as
    // "OK" and not as separate letters.
    name.remove(QChar(0x3000)).remove(QLatin1Char(' '));
    return name;
}

void LabelButton::SetText(const QString& text) {
    m_strText = text;
    update();
}

void LabelButton::SetImages(int normal, int hover) {
    m_nNormal = normal;
    m_nHover = hover;
    update();
}

void LabelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPixmap& pic = SkinImage(Image());
    if (!pic.isNull()) {
        const QSize s = pic.deviceIndependentSize().toSize();
        // Centres the picture: a 100 wide button with a 60 wide picture draws it at x = 20. A
        // picture larger than the button gets a negative offset and is cut evenly on both sides.
        p.drawPixmap((width() - s.width()) / 2, (height() - s.height()) / 2, pic);
    }
    if (hasFocus())
        DrawFocusFrame(this, p);
    if (m_strText.isEmpty())
        return;
    p.setFont(font());
    QColor c = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    // The disabled colour wins even over a colour set with SetTextColor.
    if (!isEnabled())
        c = palette().color(QPalette::Disabled, QPalette::WindowText);
    p.setPen(c);
    p.drawText(rect(), static_cast<int>(m_align | Qt::AlignVCenter) | Qt::TextSingleLine, m_strText);
}

void LabelButton::enterEvent(QEnterEvent*) {
    if (!isEnabled())
        return;
    m_bHover = true;
    update();
    emit entered();
}

void LabelButton::leaveEvent(QEvent*) {
    // An enter that was ignored while disabled left m_bHover false, so it is not followed by a
    // left().
    if (!m_bHover)
        return;
    m_bHover = false;
    update();
    emit left();
}

void LabelButton::mousePressEvent(QMouseEvent* e) { m_bPressed = e->button() == Qt::LeftButton; }

void LabelButton::mouseReleaseEvent(QMouseEvent* e) {
    // The left button must go down and come up here, so dragging off before the release cancels
    // the click. m_bPressed is cleared before the signal, so a handler finds the press already
    // finished.
    const bool click =
        m_bPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_bPressed = false;
    if (click)
        emit clicked();
}

void LabelButton::changeEvent(QEvent* e) {
    // Without this the hover picture would stay on a button that was disabled under the mouse.
    if (e->type() == QEvent::EnabledChange && !isEnabled() && m_bHover) {
        m_bHover = false;
        update();
    }
    QWidget::changeEvent(e);
}

void LabelButton::keyPressEvent(QKeyEvent* e) {
    const bool press = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // A held key presses once, since repeats are passed on. The keypad flag is masked out because
    // the keypad's Enter carries it; with Ctrl, Alt or Shift the key goes to the base class.
    if (press && !e->isAutoRepeat() && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        Click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void LabelButton::focusInEvent(QFocusEvent* e) {
    update();
    QWidget::focusInEvent(e);
}

void LabelButton::focusOutEvent(QFocusEvent* e) {
    update();
    QWidget::focusOutEvent(e);
}
