/*
 * Shows the name and password boxes or the greeting of the logged-in user, and logs in on a worker
 * thread. Login checks the input, locks the controls and starts the request; the worker leaves the
 * reply in m_stLoginBack, and EndLogin, run by the host on the UI thread, unlocks them and reports
 * the failure or calls ShowLogin. The user record itself is m_seal.stWeb.stRegist, which ShowLogin
 * reads and Logout empties. SetLook switches the widgets between the two looks, and its button
 * caption is what IsLoggedIn goes by.
 */
#include "ui/ucLogin.h"

#include "app/FailureNote.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "core/Text.h"
#include "net/webservice/WebGlobal.h"
#include "ui/ControlEx.h"
#include "ui/LabelButton.h"
#include "ui/SecretEdit.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace {

const QColor kText(245, 245, 245);
// A link colour that stays readable on the blue header.
const QColor kLink(176, 226, 255);
// The button's place while logged out. In the other look kLoginIn gives its height and the
// leftmost x it may take.
const QPoint kLoginOut(245, 32);
const QPoint kLoginIn(145, 32);

// The label has no text or size yet; SetLook fills it through SetAutoText.
QLabel* StripLabel(QWidget* parent, int x, int y) {
    auto* lbl = new QLabel(parent);
    lbl->move(x, y);
    lbl->setFont(KsFont(10.5));
    QPalette pal = lbl->palette();
    pal.setColor(QPalette::WindowText, kText);
    lbl->setPalette(pal);
    return lbl;
}

// Shortens the text with an ellipsis to fit between the label's left edge and maxRight. A label at
// x 4 in a strip 320 wide, with maxRight 316, has 312 pixels. Position and font must be set
// beforehand, as both enter the measure.
void SetAutoText(QLabel* lbl, const QString& text, int maxRight) {
    const int room = maxRight - lbl->x();
    lbl->setText(lbl->fontMetrics().elidedText(text, Qt::ElideRight, room));
    lbl->adjustSize();
}

}  // namespace

ucLogin::ucLogin(CKSeal& seal, QWidget* parent) : ucLoginPanel(parent), m_seal(seal) {
    resize(320, 60);
    lbl_username = StripLabel(this, 4, 9);
    lbl_pwd = StripLabel(this, 4, 37);

    txt_username = new QLineEdit(this);
    txt_username->setGeometry(59, 3, 180, 23);
    txt_username->setMaxLength(25);
    txt_pwd = new kestrel::SecretEdit(this);
    txt_pwd->setGeometry(59, 32, 180, 23);
    // The cast gives both list elements the same pointer type, without which the braced list would
    // not compile.
    for (QLineEdit* box : {txt_username, static_cast<QLineEdit*>(txt_pwd)}) {
        box->setFont(KsFont(10.5));
        connect(box, &QLineEdit::returnPressed, this, &ucLogin::Login);
    }

    btn_regist = new LabelButton(this);
    QFont link = KsFont(10.5);
    link.setUnderline(true);
    btn_regist->setFont(link);
    btn_regist->SetText(QStringLiteral("注册"));
    btn_regist->SetTextColor(kLink);
    btn_regist->SetAlignment(Qt::AlignLeft);
    // The clickable area is cut to the measured text plus two pixels, so SetText has to come
    // first.
    btn_regist->setGeometry(
        QRect(QPoint(261, 9), QFontMetrics(link).size(0, btn_regist->Text()) + QSize(2, 2)));
    connect(btn_regist, &LabelButton::clicked, this, [this] {
        if (m_seal.frmMainWnd)
            m_seal.frmMainWnd->OnFunc_Regist();
    });

    btn_login = new LabelButton(this);
    btn_login->setGeometry(QRect(kLoginOut, QSize(63, 25)));
    btn_login->setFont(KsFont(10.5));
    btn_login->SetImages(8, 9);
    // One button serves both ways; visible input boxes mean that nobody is logged in.
    connect(btn_login, &LabelButton::clicked, this, [this] {
        if (txt_username->isVisible())
            Login();
        else
            Logout();
    });

    txt_username->setAccessibleName(QStringLiteral("用户名"));
    txt_pwd->setAccessibleName(QStringLiteral("密码"));
    btn_regist->setAccessibleName(QStringLiteral("注册新用户"));
    ControlEx::ChainTabOrder({txt_username, txt_pwd, btn_regist, btn_login});
    SetLook(false);
}

ucLogin::~ucLogin() = default;

void ucLogin::paintEvent(QPaintEvent*) {
    QPainter p(this);
    frmMainWnd::BkImagePaint(this, p);
}

// The user configuration is known once the window has started, not when it builds the strip.
void ucLogin::showEvent(QShowEvent* e) {
    // The stored name is put in on the first show only. Later shows would otherwise overwrite what
    // the user has typed.
    if (!m_bLoaded) {
        m_bLoaded = true;
        char16_t szName[KS_MAX_PATH] = {};
        m_seal.stUserConf.Read(u"Config", u"UserName", u"", szName, KS_MAX_PATH);
        // Remembers the name the configuration holds, so that ShowLogin writes only when another
        // user logs in.
        m_strOldUserName = QString::fromStdU16String(std::u16string(U16View(szName)));
        if (!m_strOldUserName.isEmpty())
            txt_username->setText(m_strOldUserName);
    }
    ucLoginPanel::showEvent(e);
}

// The caption is the state: this text must match the one SetLook sets to the letter, including the
// space.
bool ucLogin::IsLoggedIn() const { return btn_login->Text() == QStringLiteral("注 销"); }

// Reached from the button and from Enter in either box, so the checks stand here and not at the
// callers.
void ucLogin::Login() {
    if (m_tLogin.Running()) {
        m_seal.ShowMsg(u"正在登录...", 1);
        return;
    }
    m_strUserName = txt_username->text().trimmed();
    if (m_strUserName.isEmpty()) {
        m_seal.ShowMsg(u"用户名不能为空！", 1);
        return;
    }
    const QString pwd = txt_pwd->text().trimmed();
    if (pwd.isEmpty()) {
        m_seal.ShowMsg(u"密码不能为空！", 1);
        return;
    }
    // Locked until EndLogin, so the input cannot change or be sent again during the request.
    txt_username->setEnabled(false);
    txt_pwd->setEnabled(false);
    btn_login->setEnabled(false);
    Regist regist;
    regist.username = m_strUserName.toStdU16String();
    regist.pwd = pwd.toStdU16String();
    // The worker gets its own copy of name and password and reads no widget.
    m_tLogin.Start([this, regist = std::move(regist)] {
        m_stLoginBack = m_seal.stWeb.SubmitRegist(REGIST_LOGIN, regist);
        // The host drops the hand-over once the window is closing.
        if (IHost* host = m_seal.hMainWnd)
            host->RunOnUiThread([this] { EndLogin(); });
    });
}

void ucLogin::EndLogin() {
    m_tLogin.Ended();
    txt_username->setEnabled(true);
    txt_pwd->setEnabled(true);
    btn_login->setEnabled(true);
    // A Failure that tests true is an error. The boxes keep their contents, and the strip stays in
    // the logged-out look.
    if (m_stLoginBack) {
        m_seal.ShowMsg(m_stLoginBack.text, 1, kestrel::ReasonNote(m_stLoginBack));
        return;
    }
    ShowLogin();
}

void ucLogin::ShowLogin() {
    // The loaded pointer keeps the record alive through this method, even if the shared one is
    // replaced meanwhile.
    const std::shared_ptr<const Regist> user = m_seal.stWeb.stRegist.load();
    if (!user)
        return;
    const QString name = QString::fromStdU16String(user->username);
    if (name != m_strOldUserName) {
        m_strOldUserName = name;
        m_seal.stUserConf.Write(u"Config", u"UserName", user->username);
    }
    SetAutoText(lbl_username, name + QStringLiteral("，您好！"), width() - 4);
    SetLook(true);
}

void ucLogin::Logout() {
    m_seal.stWeb.stRegist.store(nullptr);
    txt_pwd->clear();
    // The look changes first, so that the password box is shown again when it is given the focus.
    // The user name stays in its box.
    SetLook(false);
    txt_pwd->setFocus();
}

void ucLogin::ShowUserName(const QString& name) {
    txt_username->setText(name);
    Logout();
}

void ucLogin::SetLook(bool bLoggedIn) {
    txt_username->setVisible(!bLoggedIn);
    txt_pwd->setVisible(!bLoggedIn);
    btn_regist->setVisible(!bLoggedIn);
    if (bLoggedIn) {
        SetAutoText(lbl_pwd, QStringLiteral("欢迎使用") + QStringLiteral("Kestrel手机管家"), width() - 4);
        // The product name is longer than the place left of the button was made for.
        const int x =
            std::max(kLoginIn.x(), std::min(lbl_pwd->geometry().right() + 8, width() - btn_login->width()));
        // The button stands 8 pixels right of the label, but not left of 145 nor past the strip's
        // edge. In a strip 320 wide with a button of 63, a label ending at 100 gives 145, one at
        // 230 gives 238 and one at 300 gives 257.
        btn_login->move(x, kLoginIn.y());
        btn_login->SetText(QStringLiteral("注 销"));
    } else {
        SetAutoText(lbl_username, QStringLiteral("用户名"), width());
        // The ideographic space makes this label as wide as the three characters of the one above.
        SetAutoText(lbl_pwd, QStringLiteral("密\u3000码"), width());
        btn_login->move(kLoginOut);
        btn_login->SetText(QStringLiteral("登 录"));
    }
}
