#pragma once
// A multi-line box with a character limit, which a plain multi-line box lacks: typed,
// pasted and dropped text is cut to the room left, and the box says so (refused).

#include <QPlainTextEdit>

namespace kestrel {

class LimitedTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    LimitedTextEdit(int nMaxLength, QWidget* parent = nullptr);
    int MaxLength() const { return m_nMaxLength; }

signals:
    // Input was refused or cut at the limit.
    void refused();

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    // Characters that may still be inserted in place of the selection.
    int Room() const;
    // Whatever got past the other routes is cut at the end.
    void Enforce();

    int m_nMaxLength;
};

}  // namespace kestrel
