#pragma once
// A label with a skin picture behind its text that acts as a push button; without
// text it is a picture used as a button. The picture is a skin slot number, so a
// freed store leaves nothing dangling. Tab reaches it (a click does not take the focus
// from the box being edited), it shows the focus with a frame, Space and Enter press
// it, and assistive technology sees a button named by its text or accessible name.

#include <QColor>
#include <QString>
#include <QWidget>

class LabelButton : public QWidget {
    Q_OBJECT
public:
    explicit LabelButton(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const { return m_strText; }
    // Normal and mouse-over slots; -1 for none. A hover slot of -1 means no hover effect.
    void SetImages(int normal, int hover = -1);
    int Image() const { return m_bHover && m_nHover >= 0 ? m_nHover : m_nNormal; }
    void SetAlignment(Qt::Alignment align) {
        m_align = align;
        update();
    }
    void SetTextColor(const QColor& c) {
        m_color = c;
        update();
    }
    // Presses the button as a click does; nothing while it is disabled.
    void Click();
    // What a screen reader says: the accessible name, else the text without its spacing.
    QString SpokenName() const;

signals:
    void clicked();
    void entered();
    void left();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    QString m_strText;
    int m_nNormal = -1;
    int m_nHover = -1;
    bool m_bHover = false;
    bool m_bPressed = false;
    Qt::Alignment m_align = Qt::AlignCenter;
    QColor m_color;
};
