#include "ui/frmMsg.h"

#include "app/KSeal.h"
#include "ui/LabelButton.h"
#include "ui/NotifyEx.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>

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
        const int maxLines = qMax(1, static_cast<int>(height() / fm.lineSpacing()));
        QString text = m_strText;
        text.replace(QChar('\n'), QChar::LineSeparator);
        QTextLayout layout(text, font());
        QTextOption opt;
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(opt);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            const bool last = lines.size() + 1 == maxLines;
            if (last && line.textStart() + line.textLength() < text.size()) {
                const QString tail = text.mid(line.textStart()).replace(QChar::LineSeparator, QChar(' '));
                lines << fm.elidedText(tail, Qt::ElideRight, width());
                break;
            }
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
        qreal y = fm.ascent();
        for (const QString& line : Lines()) {
            p.drawText(QPointF(0, y), line);
            y += fm.lineSpacing();
        }
    }

private:
    QString m_strText;
};

frmMsg::frmMsg(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // While the main window sits in the tray it stays there and the box shows alone.
    if (!NotifyEx::IsShow())
        if (auto* main = dynamic_cast<frmMainWnd*>(CKSeal::g_frmMainWnd))
            main->OnCase_ShowWindows(1);

    setWindowTitle(QStringLiteral("提示"));
    setWindowIcon(QIcon());
    setModal(true);
    setFixedSize(321, 207);
    setAutoFillBackground(false);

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
        bClickOffer = m_bOffer;
        reject();
    });
    // Enter confirms whichever button has the focus; Space presses the focused one.
    btn_Yes->installEventFilter(this);
    btn_No->installEventFilter(this);

    FreshSkin();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmMsg::FreshSkin() {
    const QPixmap& bg = SkinImage(14);
    if (!bg.isNull())
        setMask(QBitmap::fromImage(bg.toImage().createAlphaMask()));
    btn_Yes->SetImages(15, 16);
    btn_No->SetImages(15, 16);
}

void frmMsg::Prepare(const QString& str, std::int32_t nNum, const QString& offer) {
    bClickYes = 0;
    bClickOffer = 0;
    m_bOffer = !offer.isEmpty();
    btn_No->SetText(m_bOffer ? offer : QStringLiteral("取消"));
    lbl_Text->SetText(QStringLiteral("\u3000\u3000") + str);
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

std::int32_t frmMsg::ShowMsg(const QString& str, std::int32_t nNum) {
    Prepare(str, nNum);
    exec();
    return bClickYes;
}

std::int32_t frmMsg::ShowOffer(const QString& str, const QString& offer) {
    Prepare(str, 2, offer);
    exec();
    return Answer();
}

QString frmMsg::ShownText() const { return lbl_Text->Text(); }

QStringList frmMsg::DrawnLines() const { return lbl_Text->Lines(); }

void frmMsg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.drawPixmap(0, 0, SkinImage(14));
}

void frmMsg::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        bClickYes = 1;
        accept();
        break;
    case Qt::Key_Escape:
        reject();
        break;
    default:
        break;
    }
}

// The confirm button has the focus, so it is clear what Enter does.
void frmMsg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    btn_Yes->setFocus(Qt::ActiveWindowFocusReason);
}

bool frmMsg::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            keyPressEvent(static_cast<QKeyEvent*>(e));
            return true;
        }
    }
    return QDialog::eventFilter(obj, e);
}

void frmMsg::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        CKSeal::MoveWindows(this);
}
