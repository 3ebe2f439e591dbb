/*
 * Takes a feedback text of limited length and sends it on a worker thread. Edits and refused input
 * both lead to ShowCount, which shows the length and, while m_bRefused is set, a warning in red.
 * Submit copies the trimmed text into m_strContent, the worker puts the reply into m_stBack, and
 * the host then runs EndSubmit on the UI thread. Those two members are shared with the worker, so
 * they must not be touched while it runs.
 */
#include "ui/ucAdvice.h"

#include "app/FailureNote.h"
#include "app/KSeal.h"
#include "net/webservice/WebGlobal.h"
#include "ui/ControlEx.h"
#include "ui/LabelButton.h"
#include "ui/LimitedTextEdit.h"
#include "ui/UiFont.h"

#include <QLabel>

namespace {
QLabel* AdviceLabel(QWidget* parent, int x, int y, const QString& text) {
    auto* lbl = new QLabel(text, parent);
    // The font is set before adjustSize, which measures the text with it.
    lbl->setFont(KsFont(10.5));
    lbl->move(x, y);
    lbl->adjustSize();
    return lbl;
}
}  // namespace

ucAdvice::ucAdvice(CKSeal& seal, QWidget* parent) : QWidget(parent), m_seal(seal) {
    resize(567, 415);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    AdviceLabel(this, 31, 40,
                QStringLiteral("非常感谢您对Kestrel手机导航的支持和关注，请在这里留下您宝贵的意见或建议！"));
    AdviceLabel(this, 31, 63, QStringLiteral("请使用用户名登录后再反馈，您的支持是我们最大的动力。"));
    AdviceLabel(this, 31, 97, QStringLiteral("请简要描述您对本站的意见或建议，限250字") + QLatin1Char('\n'));

    txt_content = new kestrel::LimitedTextEdit(250, this);
    txt_content->setGeometry(33, 116, 493, 218);
    txt_content->setFont(KsFont(10.5));
    // Tab moves on to the submit button instead of putting a tab character into the text.
    txt_content->setTabChangesFocus(true);
    txt_content->setAccessibleName(QStringLiteral("意见或建议"));

    // How much room is left, and a visible word when input reaches the limit.
    lbl_count = new QLabel(this);
    lbl_count->setGeometry(226, 338, 300, 16);
    lbl_count->setFont(KsFont(9));
    lbl_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(txt_content, &QPlainTextEdit::textChanged, this, [this] {
        // The warning stays while the box is full and goes once there is room again: at 250 of 250
        // it remains, at 249 it is cleared.
        if (txt_content->toPlainText().size() < txt_content->MaxLength())
            m_bRefused = false;
        ShowCount();
    });
    connect(txt_content, &kestrel::LimitedTextEdit::refused, this, [this] {
        m_bRefused = true;
        ShowCount();
    });
    ShowCount();

    btn_submit = new LabelButton(this);
    btn_submit->setGeometry(245, 358, 76, 25);
    btn_submit->setFont(KsFont(10.5));
    btn_submit->SetText(QStringLiteral("提 交"));
    btn_submit->SetImages(10, 11);
    connect(btn_submit, &LabelButton::clicked, this, &ucAdvice::Submit);
    ControlEx::ChainTabOrder({txt_content, btn_submit});
}

void ucAdvice::ShowCount() {
    const int max = txt_content->MaxLength();
    const auto n = txt_content->toPlainText().size();
    QString text = QStringLiteral("已输入 %1/%2 字").arg(n).arg(max);
    if (m_bRefused)
        text += QStringLiteral("，已达上限，多出的字没有输入");
    lbl_count->setText(text);
    QPalette pal = lbl_count->palette();
    pal.setColor(QPalette::WindowText, m_bRefused ? QColor(Qt::red) : QColor(128, 128, 128));
    lbl_count->setPalette(pal);
}

ucAdvice::~ucAdvice() = default;

void ucAdvice::Submit() {
    // Besides telling the user to wait, this keeps a second click from changing m_strContent while
    // the worker reads it.
    if (m_tSubmit.Running()) {
        m_seal.ShowMsg(u"正在提交意见，请稍候再提交！", 1);
        return;
    }
    // Text made up only of blanks counts as empty. The counter, in contrast, counts the blanks,
    // since they use up the limit.
    const QString text = txt_content->toPlainText().trimmed();
    if (text.isEmpty()) {
        m_seal.ShowMsg(u"反馈内容不能为空！", 1);
        return;
    }
    m_strContent = text.toStdU16String();
    m_tSubmit.Start([this] {
        m_stBack = m_seal.stWeb.SubmitAdvice(m_strContent);
        if (IHost* host = m_seal.hMainWnd)
            host->RunOnUiThread([this] { EndSubmit(); });
    });
}

void ucAdvice::EndSubmit() {
    // Comes before the test for visibility, so the worker is also finished off when the user has
    // left the form.
    m_tSubmit.Ended();
    // A reply to a form the user has left changes nothing there.
    if (!isVisible())
        return;
    // A Failure that tests false means success. Only then is the text cleared; after a failure it
    // stays for another try.
    if (!m_stBack) {
        txt_content->clear();
        m_seal.ShowMsg(u"提交成功！", 1);
        return;
    }
    m_seal.ShowMsg(m_stBack.text, 1, kestrel::ReasonNote(m_stBack));
}
