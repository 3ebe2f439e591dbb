#pragma once
// A password box: shown as "*", at most 25 characters, and its text neither leaves
// nor enters it through the clipboard or drag and drop, by key, menu or mouse.

#include <QLineEdit>

namespace kestrel {

class SecretEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SecretEdit(QWidget* parent = nullptr);

    // True for a key that would copy, cut or paste.
    static bool IsClipboardKey(const QKeyEvent* e);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

}  // namespace kestrel
