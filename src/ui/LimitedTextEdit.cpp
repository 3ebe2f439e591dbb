/*
 * Holds the text to m_nMaxLength UTF-16 units. Paste and drop, keys and input methods are measured
 * with Room() before the text goes in, so the cut falls on the new input and not on what is
 * already there. Enforce runs after each change and trims the end for text set by other means,
 * such as setPlainText.
 */
#include "ui/LimitedTextEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

namespace kestrel {

LimitedTextEdit::LimitedTextEdit(int nMaxLength, QWidget* parent)
    : QPlainTextEdit(parent), m_nMaxLength(nMaxLength) {
    connect(this, &QPlainTextEdit::textChanged, this, &LimitedTextEdit::Enforce);
}

int LimitedTextEdit::Room() const {
    const QTextCursor cur = textCursor();
    const int length = static_cast<int>(toPlainText().size());
    // Selected text counts as free because the insertion replaces it: limit 10, length 10 and 3
    // selected gives 10 - (10 - 3) = 3.
    return m_nMaxLength - (length - (cur.selectionEnd() - cur.selectionStart()));
}

void LimitedTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText())
        return;
    // The clamp to 0 matters: left() with a negative count returns the whole string.
    const QString text = source->text().left(std::max(0, Room()));
    if (text.size() < source->text().size())
        emit refused();
    if (!text.isEmpty())
        insertPlainText(text);
}

void LimitedTextEdit::keyPressEvent(QKeyEvent* e) {
    const QString text = e->text();
    // Backspace and Delete carry control characters and arrows carry no text, so they still work
    // in a full box.
    const bool inserts = !text.isEmpty() && (text.at(0).isPrint() || text == QLatin1String("\r") ||
                                             text == QLatin1String("\n") || text == QLatin1String("\t"));
    if (inserts && !(e->modifiers() & Qt::ControlModifier) && Room() <= 0) {
        e->accept();
        emit refused();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void LimitedTextEdit::inputMethodEvent(QInputMethodEvent* e) {
    const int room = Room();
    if (e->commitString().size() > room) {
        emit refused();
        // The event is rebuilt with a shorter commit; the composition text and the replacement
        // range are kept as they came.
        QInputMethodEvent cut(e->preeditString(), e->attributes());
        cut.setCommitString(e->commitString().left(std::max(0, room)), e->replacementStart(),
                            e->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        return;
    }
    QPlainTextEdit::inputMethodEvent(e);
}

void LimitedTextEdit::Enforce() {
    const QString text = toPlainText();
    if (text.size() <= m_nMaxLength)
        return;
    emit refused();
    QTextCursor cur(document());
    cur.setPosition(m_nMaxLength);
    cur.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // The removal fires textChanged again; the nested call finds the length at the limit and
    // returns.
    cur.removeSelectedText();
}

}  // namespace kestrel
