/*
 * Measures, lays out, paints and runs the skinned message box. Prepare clears what the last
 * showing left behind, fills in the texts and has LayOutNote place the note under the text or
 * behind the link; exec then runs the box, and the caller reads the flags that the buttons and
 * keys set. A warning is laid out a second time, because its sign narrows the text area. Enter and
 * Escape pressed on a button, the note or the link come to keyPressEvent through eventFilter, so
 * they act the same wherever the focus is.
 */
#include "ui/frmMsg.h"

#include "ui/LabelButton.h"
#include "ui/LinkLabel.h"
#include "ui/QtDesktop.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Where the text stands; the note shares it and never moves the buttons.
const QRect kTextArea(20, 54, 279, 89);
constexpr int kNoteGap = 4;
// The warning sign at the text's top left, and the room it takes from the text.
constexpr int kIconSize = 32;
constexpr int kIconRoom = kIconSize + 8;

// The counting in WrappedLines and the drawing in TextLabel share this option, so both break at
// the same places. A word longer than the line, such as a path, is broken inside rather than cut
// off.
QTextOption WrapOption() {
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return opt;
}

// Lines of text wrapped to width, each line break of the text kept.
int WrappedLines(QString text, const QFont& font, int width) {
    // QTextLayout breaks a line at the Unicode line separator, not at a plain newline.
    text.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    layout.setTextOption(WrapOption());
    layout.beginLayout();
    int n = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text this line takes, so it must be set before the next
        // createLine.
        line.setLineWidth(width);
        ++n;
    }
    layout.endLayout();
    return n;
}

// Rounded up so that a label sized to n lines really holds n. With a spacing of 19.6, three lines
// get 60 pixels and Lines finds room for 3; rounded down to 57 it would find room for 2 and elide
// the third.
int LineHeight(const QFont& font) { return static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing())); }

}  // namespace

// Wraps the text over its area; a text that does not fit ends in an ellipsis.
class frmMsg::TextLabel : public QWidget {
public:
    using QWidget::QWidget;
    void SetText(const QString& text) {
        m_strText = text;
        update();
    }
    const QString& Text() const { return m_strText; }

    // The lines as drawn.
    QStringList Lines() const {
        QStringList lines;
        const QFontMetricsF fm(font());
        // Only whole lines count: a height of 89 with a spacing of 20 gives 4. At least one line
        // is drawn however low the label is.
        const int maxLines = qMax(1, static_cast<int>(height() / fm.lineSpacing()));
        QString text = m_strText;
        text.replace(QChar('\n'), QChar::LineSeparator);
        QTextLayout layout(text, font());
        layout.setTextOption(WrapOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            const bool last = lines.size() + 1 == maxLines;
            // Text remains beyond the last line that fits, so everything from this line's start is
            // joined into one line and elided to the width. Line breaks in it become spaces.
            if (last && line.textStart() + line.textLength() < text.size()) {
                const QString tail = text.mid(line.textStart()).replace(QChar::LineSeparator, QChar(' '));
                lines << fm.elidedText(tail, Qt::ElideRight, width());
                break;
            }
            // The layout counts the separator as part of the line it ends, so it is taken out
            // before drawing.
            lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
            if (last)
                break;
        }
        layout.endLayout();
        return lines;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(Qt::black);
        const QFontMetricsF fm(font());
        // drawText takes the baseline, not the top, so the first line starts one ascent down.
        qreal y = fm.ascent();
        for (const QString& line : Lines()) {
            p.drawText(QPointF(0, y), line);
            y += fm.lineSpacing();
        }
    }

private:
    QString m_strText;
};

// Creates every control once; Prepare and LayOutNote choose which ones a showing uses. The
// positions are absolute within the 321 by 207 box, so another size needs new numbers.
frmMsg::frmMsg(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("提示"));
    setWindowIcon(QIcon());
    setModal(true);
    setFixedSize(321, 207);
    setAutoFillBackground(false);

    pic_Icon = new QLabel(this);
    pic_Icon->setGeometry(kTextArea.left(), kTextArea.top(), kIconSize, kIconSize);
    pic_Icon->setAlignment(Qt::AlignCenter);
    pic_Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kIconSize, kIconSize));
    pic_Icon->setAccessibleName(QStringLiteral("警告"));
    pic_Icon->hide();
    lbl_Text = new TextLabel(this);
    lbl_Text->setGeometry(20, 54, 279, 89);
    lbl_Text->setFont(KsFont(12, false, QStringLiteral("Microsoft YaHei")));

    const QFont btnFont = KsFont(14.25, false, QStringLiteral("Microsoft YaHei"));
    btn_Yes = new LabelButton(this);
    btn_Yes->setGeometry(113, 156, 95, 32);
    btn_Yes->SetText(QStringLiteral("确定"));
    btn_Yes->setFont(btnFont);
    btn_No = new LabelButton(this);
    btn_No->setGeometry(192, 156, 95, 32);
    btn_No->SetText(QStringLiteral("取消"));
    btn_No->setFont(btnFont);
    connect(btn_Yes, &LabelButton::clicked, this, [this] {
        bClickYes = 1;
        accept();
    });
    connect(btn_No, &LabelButton::clicked, this, [this] {
        // The second button is cancel or the offer, and both reject the dialog. Only this flag
        // tells them apart, and it stays 0 when no offer was made.
        bClickOffer = m_bOffer;
        reject();
    });

    txt_Note = new QPlainTextEdit(this);
    txt_Note->setFont(KsFont(9, false, QStringLiteral("Microsoft YaHei")));
    txt_Note->setReadOnly(true);
    txt_Note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txt_Note->setFrameShape(QFrame::NoFrame);
    txt_Note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The same wrapping as WrapOption, and no document margin below, so the editor breaks the note
    // where WrappedLines counted it.
    txt_Note->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    txt_Note->document()->setDocumentMargin(0);
    txt_Note->viewport()->setAutoFillBackground(false);
    QPalette notePalette = txt_Note->palette();
    notePalette.setColor(QPalette::Base, Qt::transparent);
    notePalette.setColor(QPalette::Text, QColor(0x80, 0x80, 0x80));
    txt_Note->setPalette(notePalette);
    txt_Note->hide();
    lnk_Note = new LinkLabel(QStringLiteral("详细信息"), this);
    lnk_Note->setFont(KsFont(9, false, QStringLiteral("Microsoft YaHei")));
    lnk_Note->setStyleSheet(QStringLiteral("color: blue"));
    lnk_Note->hide();
    connect(lnk_Note, &LinkLabel::activated, this, [this] { ShowWholeNote(!txt_Note->isVisible()); });

    // Enter confirms whichever control has the focus; Space presses the focused one.
    for (QWidget* w : {static_cast<QWidget*>(btn_Yes), static_cast<QWidget*>(btn_No),
                       static_cast<QWidget*>(txt_Note), static_cast<QWidget*>(lnk_Note)})
        w->installEventFilter(this);

    FreshSkin();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmMsg::FreshSkin() {
    const QPixmap& bg = SkinImage(14);
    // Without the image the box keeps its rectangular outline.
    if (!bg.isNull())
        setMask(QBitmap::fromImage(bg.toImage().createAlphaMask()));
    btn_Yes->SetImages(15, 16);
    btn_No->SetImages(15, 16);
}

void frmMsg::Prepare(const QString& str, std::int32_t nNum, const QString& note, const QString& offer) {
    bClickYes = 0;
    bClickOffer = 0;
    m_bOffer = !offer.isEmpty();
    // Must be cleared before LayOutNote, which takes the text area's width from it.
    m_bWarning = false;
    pic_Icon->hide();
    QPalette notePalette = txt_Note->palette();
    notePalette.setColor(QPalette::Text, QColor(0x80, 0x80, 0x80));
    txt_Note->setPalette(notePalette);
    btn_No->SetText(m_bOffer ? offer : QStringLiteral("取消"));
    lbl_Text->SetText(QStringLiteral("\u3000\u3000") + str);
    txt_Note->setPlainText(note);
    LayOutNote();
    // A single button is centred: 113 + 95 + 113 = 321. Two buttons stand 33 pixels from the left
    // edge and 34 from the right.
    if (nNum == 1) {
        btn_Yes->move(113, 156);
        btn_Yes->show();
        btn_No->hide();
    } else {
        btn_Yes->move(33, 156);
        btn_No->move(192, 156);
        btn_Yes->show();
        btn_No->show();
    }
}

void frmMsg::PrepareWarning(const QString& str, const QString& detail) {
    // Prepare clears the warning state and lays out at full width, so the flag, the sign and the
    // black text come after it, and the layout is run again.
    Prepare(str, 2, detail);
    m_bWarning = true;
    pic_Icon->show();
    // What is about to go is read, not a footnote.
    QPalette notePalette = txt_Note->palette();
    notePalette.setColor(QPalette::Text, Qt::black);
    txt_Note->setPalette(notePalette);
    LayOutNote();
}

std::int32_t frmMsg::ShowWarning(const QString& str, const QString& detail) {
    PrepareWarning(str, detail);
    exec();
    return bClickYes;
}

// The sign takes 40 pixels on the left, leaving a width of 239 out of 279; the right edge stays
// put.
QRect frmMsg::TextArea() const { return m_bWarning ? kTextArea.adjusted(kIconRoom, 0, 0, 0) : kTextArea; }

std::int32_t frmMsg::ShowMsg(const QString& str, std::int32_t nNum, const QString& note) {
    Prepare(str, nNum, note);
    exec();
    return bClickYes;
}

// Tries the note under the text first, then falls back to the link. With text lines of 20 pixels
// and note lines of 15 + 1, two text lines and two note lines need 40 + 4 + 32 = 76 of the 89
// pixels and fit; a third note line makes 92, and the link is used.
void frmMsg::LayOutNote() {
    const QRect area = TextArea();
    lbl_Text->setGeometry(area);
    lbl_Text->show();
    txt_Note->hide();
    lnk_Note->hide();
    const QString note = txt_Note->toPlainText();
    if (note.isEmpty())
        return;
    const int textLine = LineHeight(lbl_Text->font());
    const int maxLines = area.height() / textLine;
    const int textHeight =
        std::min(WrappedLines(lbl_Text->Text(), lbl_Text->font(), area.width()), maxLines) * textLine;
    // A pixel a line to spare: the editor's lines need not fall on whole pixels.
    const int noteLines = WrappedLines(note, txt_Note->font(), area.width());
    const int noteHeight = noteLines * (LineHeight(txt_Note->font()) + 1);
    if (textHeight + kNoteGap + noteHeight <= area.height()) {
        lbl_Text->resize(area.width(), textHeight);
        txt_Note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        txt_Note->setGeometry(area.left(), area.top() + textHeight + kNoteGap, area.width(),
                              area.height() - textHeight - kNoteGap);
        txt_Note->show();
        return;
    }
    lnk_Note->adjustSize();
    // QRect's right and bottom are the last pixels inside, so 1 is added to set the link flush
    // with the area's corner.
    lnk_Note->move(area.right() + 1 - lnk_Note->width(), area.bottom() + 1 - lnk_Note->height());
    // The link's height is taken from the text, which elides itself if it no longer fits.
    lbl_Text->resize(area.width(), area.height() - lnk_Note->height());
    txt_Note->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The note gets its place now but stays hidden until ShowWholeNote swaps it with the text.
    txt_Note->setGeometry(area.left(), area.top(), area.width(),
                          area.height() - lnk_Note->height() - kNoteGap);
    lnk_Note->show();
}

void frmMsg::ShowWholeNote(bool whole) {
    const QRect area = TextArea();
    txt_Note->setVisible(whole);
    lbl_Text->setVisible(!whole);
    lnk_Note->setText(whole ? QStringLiteral("返回") : QStringLiteral("详细信息"));
    lnk_Note->adjustSize();
    // The two captions differ in width, so the link is moved to keep its right edge in place.
    lnk_Note->move(area.right() + 1 - lnk_Note->width(), lnk_Note->y());
}

std::int32_t frmMsg::ShowOffer(const QString& str, const QString& offer) {
    Prepare(str, 2, {}, offer);
    exec();
    return Answer();
}

QString frmMsg::ShownText() const { return lbl_Text->Text(); }

QStringList frmMsg::DrawnLines() const { return lbl_Text->Lines(); }

void frmMsg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Filled first, so the button colour shows wherever the skin image is missing or translucent.
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.drawPixmap(0, 0, SkinImage(14));
}

void frmMsg::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A warning is confirmed only by a deliberate choice of "确定".
        if (m_bWarning && focusWidget() != btn_Yes) {
            reject();
            break;
        }
        // This holds with the focus on the second button too: Enter there confirms a box that is
        // no warning, and does not take an offer.
        bClickYes = 1;
        accept();
        break;
    case Qt::Key_Escape:
        // Neither flag is set, so the answer stays 0.
        reject();
        break;
    default:
        break;
    }
}

// The default button has the focus, so it is clear what Enter does: confirm, or for a
// warning cancel.
void frmMsg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    (m_bWarning ? btn_No : btn_Yes)->setFocus(Qt::ActiveWindowFocusReason);
}

bool frmMsg::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // Handled here and kept from the focused control, which could otherwise use the key
            // itself. Other keys pass through, so Space still reaches the button and the note can
            // be selected and copied by keyboard.
            keyPressEvent(static_cast<QKeyEvent*>(e));
            return true;
        }
    }
    return QDialog::eventFilter(obj, e);
}

void frmMsg::mousePressEvent(QMouseEvent* e) {
    // The box has no frame to move it by, so a left press on its own surface drags it.
    if (e->button() == Qt::LeftButton)
        DragWindow(this);
}
