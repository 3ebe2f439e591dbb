#pragma once
// A text that acts as a link: hand cursor, pressed by a click, Space or Enter, reached
// by Tab (a click leaves the focus where it was), a focus frame, and the link role for
// assistive technology.

#include <QLabel>

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr) : LinkLabel(QString(), parent) {}
    LinkLabel(const QString& text, QWidget* parent);

    // Presses the link as a click does; nothing while it is disabled.
    void Click();

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
};
