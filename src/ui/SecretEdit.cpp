#include "ui/SecretEdit.h"

#include <QKeyEvent>
#include <QMimeData>

namespace kestrel {

SecretEdit::SecretEdit(QWidget* parent) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    setMaxLength(25);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

bool SecretEdit::IsClipboardKey(const QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy) || e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Paste))
        return true;
    const int key = e->key();
    if (key == Qt::Key_Copy || key == Qt::Key_Cut || key == Qt::Key_Paste)
        return true;
    // Shift+Insert pastes, Ctrl+Insert copies, Shift+Delete cuts; Ctrl+Y pastes on
    // some keyboard schemes.
    const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    if (key == Qt::Key_Insert && mods)
        return true;
    if (key == Qt::Key_Delete && (mods & Qt::ShiftModifier))
        return true;
    if (key == Qt::Key_Y && (mods & Qt::ControlModifier))
        return true;
    return false;
}

void SecretEdit::keyPressEvent(QKeyEvent* e) {
    if (IsClipboardKey(e)) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

bool SecretEdit::event(QEvent* e) {
    // The shortcut pass comes first; a refused key is taken here so that no window
    // shortcut acts on it either.
    if (e->type() == QEvent::ShortcutOverride && IsClipboardKey(static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
    }
    return QLineEdit::event(e);
}

// The middle button pastes the X11 selection.
void SecretEdit::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) {
        e->accept();
        return;
    }
    QLineEdit::mousePressEvent(e);
}

void SecretEdit::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) {
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

void SecretEdit::dragEnterEvent(QDragEnterEvent* e) { e->ignore(); }
void SecretEdit::dragMoveEvent(QDragMoveEvent* e) { e->ignore(); }
void SecretEdit::dropEvent(QDropEvent* e) { e->ignore(); }

}  // namespace kestrel
