/*
 * Builds a registration form of seven boxes, checks them as the user moves between them, and sends
 * the result to the web service. CheckField writes its verdict into the label beside a box, and
 * Submit reads those labels back instead of applying the rules again, so the label texts are
 * state: a bare mark means the name or password passed, an empty label that another checked box
 * did. Submit fills m_stRegist on the UI thread, the worker reads it and stores the reply in
 * m_stRegistBack, and EndRegist picks that up back on the UI thread. The two records therefore
 * belong to the worker while it runs.
 */
#include "ui/ucRegist.h"

#include "app/FailureNote.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "ui/ControlEx.h"
#include "ui/LabelButton.h"
#include "ui/SecretEdit.h"
#include "ui/UiFont.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// Doubles as the "passed" value of the name and password labels: CheckField, Clean and Submit
// compare or write this same text.
const QString kRequired = QStringLiteral("*");

// \w of the rules: letters of every script, decimal digits, connecting punctuation.
#define KS_W "\\p{L}\\p{Nd}\\p{Pc}"

// The expressions are built on first use and kept. Anchoring makes a rule cover the whole text, so
// a valid number inside a longer string fails.
const QRegularExpression& Pattern(ucRegist::Rule rule) {
    static const auto make = [](const char* pattern) {
        return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)),
                                  QRegularExpression::UseUnicodePropertiesOption);
    };
    static const QRegularExpression patterns[] = {
        make("[" KS_W "_]{2,}"),
        make("[" KS_W "_]{6,}"),
        make("0[0-9]{2,4}"),
        make("1[0-9]{10}"),
        make("[" KS_W "]+([-+.][" KS_W "]+)*@[" KS_W "]+([-.][" KS_W "]+)*\\.[" KS_W "]+([-.][" KS_W "]+)*"),
    };
    return patterns[static_cast<int>(rule)];
}

#undef KS_W

// An invalid colour, the default, leaves the label with its inherited text colour.
QLabel* FormLabel(QWidget* parent, int x, int y, const QString& text, bool bold, const QColor& color = {}) {
    auto* lbl = new QLabel(text, parent);
    lbl->move(x, y);
    lbl->setFont(KsFont(10.5, bold));
    if (color.isValid()) {
        QPalette pal = lbl->palette();
        pal.setColor(QPalette::WindowText, color);
        lbl->setPalette(pal);
    }
    lbl->adjustSize();
    return lbl;
}

// No layout manages these labels, so the size must follow the text or a longer message would be
// cut off.
void SetErr(QLabel* lbl, const QString& text) {
    lbl->setText(text);
    lbl->adjustSize();
}

}  // namespace

// Empty text fails every rule, as each pattern needs at least two characters; CheckField deals
// with empty boxes before it asks.
bool ucRegist::Matches(Rule rule, const QString& text) {
    return Pattern(rule).match(text.trimmed()).hasMatch();
}

ucRegist::ucRegist(CKSeal& seal, QWidget* parent) : QWidget(parent), m_seal(seal) {
    resize(567, 415);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // One table row per box. The last two entries point at the members to fill, so the loop below
    // creates the widgets and the rest of the class uses them by name.
    struct FieldBox {
        const char* label;
        QPoint labelAt;
        int boxY;
        int maxLength;
        bool secret;
        QLineEdit** box;
        QLabel** err;
    };
    const FieldBox rows[] = {
        {"会员代号：", {50, 50}, 47, 16, false, &txt_username, &err_username},
        {"密码：", {80, 146}, 143, 25, true, &txt_pwd, &err_pwd},
        {"确认密码：", {50, 178}, 175, 25, true, &txt_pwd2, &err_pwd2},
        {"电话区号：", {50, 207}, 204, 25, false, &txt_city, &err_city},
        {"手机号码：", {50, 235}, 232, 25, false, &txt_mobile, &err_mobile},
        {"Email：", {70, 262}, 259, 25, false, &txt_email, &err_email},
        {"验证码：", {65, 291}, 288, 25, false, &txt_code, &err_code},
    };
    for (const FieldBox& r : rows) {
        const QString label = QString::fromUtf8(r.label);
        FormLabel(this, r.labelAt.x(), r.labelAt.y(), label, true);
        QLineEdit* box = r.secret ? new kestrel::SecretEdit(this) : new QLineEdit(this);
        // The accessible name is the label without its closing colon.
        box->setAccessibleName(label.chopped(1));
        box->setGeometry(138, r.boxY, 161, 23);
        box->setFont(KsFont(10.5));
        box->setMaxLength(r.maxLength);
        box->installEventFilter(this);
        *r.box = box;
        // The label beside the code box shows the code to be typed, not an error, hence its own
        // colour and weight.
        const bool code = r.box == &txt_code;
        *r.err =
            FormLabel(this, 305, r.labelAt.y(), QString(), code, code ? QColor(Qt::blue) : QColor(Qt::red));
        m_rows.push_back({box, *r.err});
    }
    info_username = new QLabel(this);
    info_username->setGeometry(135, 73, 403, 67);
    info_username->setFont(KsFont(10.5));
    info_username->setWordWrap(true);
    info_username->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info_username->setText(QStringLiteral(
        "合法的会员代号应该由汉字、a-z的小写英文字母、0-9的数字或下划线组成，会员代号应在2-16个字符之间"
        "（一个英文字母或数字算一个字符，一个汉字算两个字符），请勿使用空白键。"));
    QPalette grey = info_username->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    info_username->setPalette(grey);

    auto makeButton = [this](int x, const QString& text) {
        auto* btn = new LabelButton(this);
        btn->setGeometry(x, 365, 76, 25);
        btn->setFont(KsFont(10.5));
        btn->SetText(text);
        btn->SetImages(10, 11);
        btn->installEventFilter(this);
        return btn;
    };
    btn_regist = makeButton(139, QStringLiteral("注\u3000册"));
    btn_clean = makeButton(351, QStringLiteral("重\u3000填"));
    connect(btn_regist, &LabelButton::clicked, this, &ucRegist::Submit);
    connect(btn_clean, &LabelButton::clicked, this, &ucRegist::Clean);

    // The tab order is the order of the table above, followed by the two buttons.
    QList<QWidget*> order;
    for (const Row& r : m_rows)
        order.append(r.box);
    ControlEx::ChainTabOrder(order << btn_regist << btn_clean);
    // Enter in the last box registers, as the button does.
    connect(txt_code, &QLineEdit::returnPressed, this, &ucRegist::Submit);
    // Has to come after the loop, since it writes to the labels and boxes created there.
    Clean();
}

ucRegist::~ucRegist() = default;

// Returns null for a box that is not in the form.
QLabel* ucRegist::ErrorLabel(QLineEdit* box) const {
    for (const Row& r : m_rows)
        if (r.box == box)
            return r.err;
    return nullptr;
}

void ucRegist::Clean() {
    // Every label is emptied first; the three that must not stay empty are set again after the
    // loop.
    for (const Row& r : m_rows) {
        r.box->clear();
        SetErr(r.err, QString());
    }
    SetErr(err_username, kRequired);
    SetErr(err_pwd, kRequired);
    // The upper bound is exclusive, so the code runs from 10000 to 99998 and has five digits
    // without padding.
    SetErr(err_code, QString::number(QRandomGenerator::global()->bounded(10000, 99999)));
}

void ucRegist::CheckField(QLineEdit* box) {
    const QString text = box->text().trimmed();
    // An empty box counts as passed here, which keeps optional boxes optional; Submit refuses an
    // empty name or password itself. A mobile number of "138" brings the message, and emptying the
    // box removes it.
    auto check = [&](Rule rule, const QString& ok, const QString& bad) {
        SetErr(ErrorLabel(box), text.isEmpty() || Matches(rule, text) ? ok : bad);
    };
    if (box == txt_username) {
        check(Rule::UserName, kRequired, QStringLiteral("用户名不合法"));
    } else if (box == txt_pwd) {
        check(Rule::Password, kRequired, QStringLiteral("密码至少由6位字母、数字和下划线组成"));
        // A changed password can make or break the match, so the confirmation is judged again.
        // err_pwd must be set before this call, because that branch reads it.
        CheckField(txt_pwd2);
    } else if (box == txt_pwd2) {
        // An empty confirmation is not reported while the password itself is marked bad: with
        // "abc" as password the user sees one message, with "abcdef" also the request to confirm.
        // Two empty boxes are equal and pass.
        const bool ok =
            (text.isEmpty() && err_pwd->text() != kRequired) || txt_pwd2->text() == txt_pwd->text();
        SetErr(err_pwd2, ok               ? QString()
                         : text.isEmpty() ? QStringLiteral("请输入确认密码")
                                          : QStringLiteral("两次输入密码不一样"));
    } else if (box == txt_city) {
        check(Rule::AreaCode, {}, QStringLiteral("电话区号的格式不符合实际情况"));
    } else if (box == txt_mobile) {
        check(Rule::Mobile, {}, QStringLiteral("手机号码的格式不符合实际情况"));
    } else if (box == txt_email) {
        check(Rule::Email, {}, QStringLiteral("邮件的格式不符合要求"));
    }
}

// Watches the boxes and both buttons. Events are passed on after the check, so editing and
// clicking work as usual.
bool ucRegist::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() == QEvent::FocusIn) {
        if (auto* box = qobject_cast<QLineEdit*>(obj))
            m_txtCur = box;
    } else if (e->type() == QEvent::FocusOut) {
        // Hiding the form also takes the focus away; that must not mark boxes as wrong.
        if (auto* box = qobject_cast<QLineEdit*>(obj); box && isVisible())
            CheckField(box);
    } else if (e->type() == QEvent::MouseButtonPress && (obj == btn_regist || obj == btn_clean)) {
        // the buttons take no focus, so the box being edited is checked before the click
        if (m_txtCur)
            CheckField(m_txtCur);
    }
    return QWidget::eventFilter(obj, e);
}

// A click on the bare form moves no focus, so the last box is checked here.
void ucRegist::mousePressEvent(QMouseEvent* e) {
    if (m_txtCur)
        CheckField(m_txtCur);
    QWidget::mousePressEvent(e);
}

void ucRegist::Submit() {
    // Enter in the code box gets here even while the buttons are disabled, so this test is what
    // stops a second request from overwriting the record in use.
    if (m_tRegist.Running())
        return;
    const QString name = txt_username->text().trimmed();
    const QString pwd = txt_pwd->text().trimmed();
    const char16_t* refusal = nullptr;
    // The first failing test decides the message, in the order of the boxes.
    if (name.isEmpty() || err_username->text() != kRequired)
        refusal = u"请正确输入用户名！";
    else if (pwd.isEmpty() || err_pwd->text() != kRequired)
        refusal = u"请正确输入密码！";
    else if (txt_pwd2->text().isEmpty() || !err_pwd2->text().isEmpty() || txt_pwd2->text() != pwd)
        refusal = u"请输入确认密码！";
    else if (!err_city->text().isEmpty())
        refusal = u"请正确输入电话区号！";
    else if (!err_mobile->text().isEmpty())
        refusal = u"请正确输入手机号码！";
    else if (!err_email->text().isEmpty())
        refusal = u"请正确输入邮箱地址！";
    else if (txt_code->text() != err_code->text())
        refusal = u"请输入验证码！";
    if (refusal) {
        m_seal.ShowMsg(refusal, 1);
        return;
    }

    m_stRegist = Regist{};
    m_stRegist.username = name.toStdU16String();
    m_stRegist.pwd = pwd.toStdU16String();
    m_stRegist.city = txt_city->text().trimmed().toStdU16String();
    m_stRegist.mobile = txt_mobile->text().trimmed().toStdU16String();
    m_stRegist.email = txt_email->text().trimmed().toStdU16String();
    btn_regist->setEnabled(false);
    btn_clean->setEnabled(false);
    // Widgets may be touched only on the UI thread, so the worker stores the reply and posts
    // EndRegist there.
    m_tRegist.Start([this] {
        m_stRegistBack = m_seal.stWeb.SubmitRegist(REGIST_NEW, m_stRegist);
        if (IHost* host = m_seal.hMainWnd)
            host->RunOnUiThread([this] { EndRegist(); });
    });
}

void ucRegist::EndRegist() {
    m_tRegist.Ended();
    btn_regist->setEnabled(true);
    btn_clean->setEnabled(true);
    // The password is dropped as soon as the reply is in, whatever it says; the name stays for use
    // below.
    m_stRegist.pwd.clear();
    // A reply to a form the user has left changes nothing there.
    if (!isVisible())
        return;
    // A reply that tests true is a failure. The form keeps its contents, so the user can correct
    // them and send again.
    if (m_stRegistBack) {
        m_seal.ShowMsg(m_stRegistBack.text, 1, kestrel::ReasonNote(m_stRegistBack));
        return;
    }
    // Reset in memory and in the settings before the notice is asked for.
    m_seal.stUserParam.bKnowNotice = 0;
    m_seal.stUserConf.Write(u"Config", u"KnowNotice", 0);
    const QString name = QString::fromStdU16String(m_stRegist.username);
    Clean();
    if (IMainView* view = m_seal.frmMainWnd) {
        view->OnFunc_ShowNotice();
        view->ShowUserName(name.toStdU16String());
    }
    m_seal.ShowMsg(u"注册成功！", 1);
}
