#include "ui/LabelButton.h"

#include "ui/Skin.h"

#include <QMouseEvent>
#include <QPainter>

LabelButton::LabelButton(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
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
        p.drawPixmap((width() - s.width()) / 2, (height() - s.height()) / 2, pic);
    }
    if (m_strText.isEmpty())
        return;
    p.setFont(font());
    QColor c = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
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
    if (!m_bHover)
        return;
    m_bHover = false;
    update();
    emit left();
}

void LabelButton::mousePressEvent(QMouseEvent* e) { m_bPressed = e->button() == Qt::LeftButton; }

void LabelButton::mouseReleaseEvent(QMouseEvent* e) {
    const bool click =
        m_bPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_bPressed = false;
    if (click)
        emit clicked();
}

void LabelButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled() && m_bHover) {
        m_bHover = false;
        update();
    }
    QWidget::changeEvent(e);
}
