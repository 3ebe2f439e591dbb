// The login strip and the registration form against the stand-in: the checks and
// texts in order, the worker, the logged-in look, log out, the field rules, the
// password boxes that keep their text to themselves.

#include "PanelKit.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "net/webservice/WebGlobal.h"
#include "ui/AccountPanels.h"
#include "ui/LabelButton.h"
#include "ui/SecretEdit.h"
#include "ui/frmMainWnd.h"
#include "ui/ucLogin.h"
#include "ui/ucRegist.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QTest>

namespace {

// Takes the place of the real notice panel and only counts how often it is told to show, so
// RegisterSuccess can check that without the panel's own BeginShow running.
class FixtureNotice : public ucNoticePanel {
public:
    using ucNoticePanel::ucNoticePanel;
    void BeginShow() override { ++shown; }
    int shown = 0;
};

}  // namespace

class AccountTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PanelKit> m_kit;
    // Declared before m_main, so the directory handed to Open is removed only after m_main is
    // destroyed.
    QTemporaryDir m_lock;
    MainWindowFixture m_main;
    frmMainWnd* m_wnd = nullptr;  // m_main's
    // Found below the window by findChild, so it belongs to the window and must not be deleted
    // here.
    ucLogin* m_login = nullptr;
    // Null until the window asks the factory set in initTestCase for a notice panel.
    FixtureNotice* m_notice = nullptr;

    // Returns null when the window's current panel is not the registration form.
    ucRegist* ShowRegist() {
        m_wnd->OnFunc_Regist();
        return qobject_cast<ucRegist*>(m_wnd->CurrentPanel());
    }

    // Types into a box and moves the focus on, as a user does.
    static void Enter(QLineEdit* box, const QString& text, QWidget* next) {
        // The box needs the focus first: the field checks run when it is lost, and a box that did
        // not have it cannot lose it.
        box->setFocus();
        box->setText(text);
        next->setFocus();
    }

private slots:
    void initTestCase() {
        m_kit = std::make_unique<PanelKit>("20001|zhang|secret1|0592||\n");
        AddAccountPanels(frmMainWnd::s_panels);
        // Set after AddAccountPanels, so it replaces whatever notice panel that call registered,
        // and before Open creates the window.
        frmMainWnd::s_panels.notice = [this](CKSeal&, QWidget* parent) {
            return m_notice = new FixtureNotice(parent);
        };
        m_main.Open(m_lock.path());
        // A failed check inside Open returns from Open only, so the failure has to be looked up
        // here before the window is used.
        if (QTest::currentTestFailed())
            return;
        m_wnd = m_main.Window();
        m_login = m_wnd->findChild<ucLogin*>();
        // A failure in initTestCase keeps Qt Test from running the test functions, which use
        // m_login without checking it.
        QVERIFY(m_login);
    }

    void cleanupTestCase() { m_main.Close(); }

    // Focus changes, which run the field checks, reach only the active window; a
    // message box that just closed may not have handed activation back yet.
    void init() {
        QApplication::setActiveWindow(m_wnd);
        // Processes events while it waits, so the activation can arrive; a plain check would run
        // too early.
        QTRY_VERIFY(m_wnd->isActiveWindow());
    }

    // Has to run before the first login, which moves the button, hides the boxes and stores a
    // name.
    void StripLayout() {
        QCOMPARE(m_login->geometry(), QRect(250, 42, 320, 60));
        QCOMPARE(m_login->UserNameBox()->geometry(), QRect(59, 3, 180, 23));
        QCOMPARE(m_login->PasswordBox()->geometry(), QRect(59, 32, 180, 23));
        QCOMPARE(m_login->LoginButton()->geometry(), QRect(245, 32, 63, 25));
        QCOMPARE(m_login->LoginButton()->Text(), QStringLiteral("登 录"));
        QCOMPARE(m_login->LoginButton()->Image(), 8);
        QCOMPARE(m_login->RegistLink()->pos(), QPoint(261, 9));
        QCOMPARE(m_login->UserNameLabel()->text(), QStringLiteral("用户名"));
        // U+3000 is a full-width space: it stretches the two characters to the width of the three
        // in the label above.
        QCOMPARE(m_login->PasswordLabel()->text(), QStringLiteral("密\u3000码"));
        QCOMPARE(m_login->UserNameBox()->maxLength(), 25);
        QVERIFY(m_login->UserNameBox()->text().isEmpty());  // no name remembered yet
    }

    // The success row must stay last. After it the strip is logged in and its boxes are hidden,
    // while the other rows need them open for input.
    void Login_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("message");  // empty: logged in
        QTest::newRow("empty name") << ""
                                    << "secret1" << false << "用户名不能为空！";
        QTest::newRow("blank name") << "   "
                                    << "secret1" << true << "用户名不能为空！";
        QTest::newRow("empty password") << "zhang"
                                        << "" << false << "密码不能为空！";
        QTest::newRow("blank password") << "zhang"
                                        << "  " << true << "密码不能为空！";
        QTest::newRow("wrong password") << "zhang"
                                        << "secret2" << false << "登录时，用户名或密码错误！";
        QTest::newRow("unknown user") << "li"
                                      << "secret1" << true << "登录时，用户名或密码错误！";
        // The spaces around the name check that it is trimmed before it is sent and saved.
        QTest::newRow("success by Enter") << " zhang "
                                          << "secret1" << true << "";
    }

    void Login() {
        QFETCH(QString, name);
        QFETCH(QString, pwd);
        QFETCH(bool, byEnter);
        QFETCH(QString, message);
        m_login->UserNameBox()->setText(name);
        m_login->PasswordBox()->setText(pwd);
        const QString shown = NextMessage(
            [&] {
                if (byEnter)
                    QTest::keyClick(m_login->PasswordBox(), Qt::Key_Return);
                else
                    QTest::mouseClick(m_login->LoginButton(), Qt::LeftButton);
            },
            message.isEmpty() ? 1500 : 15000);
        if (!message.isEmpty()) {
            QCOMPARE(shown, message);
            QVERIFY(!m_login->IsLoggedIn());
            QVERIFY(m_login->UserNameBox()->isEnabled());
            // A refused login must leave no user in the web client, since other code reads the
            // login from there.
            QCOMPARE(m_wnd->Seal().stWeb.stRegist.load(), nullptr);
            return;
        }
        QCOMPARE(shown, QStringLiteral("<none>"));
        // The worker may need longer than the 1.5 s above, so the state is polled instead of
        // checked once.
        QTRY_VERIFY_WITH_TIMEOUT(m_login->IsLoggedIn(), 15000);
        QCOMPARE(m_login->UserNameLabel()->text(), QStringLiteral("zhang，您好！"));
        QCOMPARE(m_login->PasswordLabel()->text(), QStringLiteral("欢迎使用Kestrel手机管家"));
        QCOMPARE(m_login->LoginButton()->Text(), QStringLiteral("注 销"));
        QVERIFY(m_login->LoginButton()->x() >= 145);
        // right() is the last pixel column inside the label, so a greater x means that the button
        // does not overlap the welcome text.
        QVERIFY(m_login->LoginButton()->x() > m_login->PasswordLabel()->geometry().right());
        // isHidden looks at the widget's own state, so it does not depend on whether the parent is
        // visible.
        QVERIFY(m_login->UserNameBox()->isHidden());
        QVERIFY(m_login->PasswordBox()->isHidden());
        QVERIFY(m_login->RegistLink()->isHidden());
        QCOMPARE(m_wnd->Seal().stWeb.stRegist.load()->userid, u"20001");
        QVERIFY(m_kit->LastRequest("regist").contains("<username>zhang</username>"));  // trimmed
        // The name box takes 25 characters, so 64 leaves ample room for the terminator.
        char16_t saved[64] = {};
        m_wnd->Seal().stUserConf.Read(u"Config", u"UserName", u"", saved, 64);
        QCOMPARE(QString::fromStdU16String(saved), QStringLiteral("zhang"));
    }

    // Needs the login made by Login's last row: only after the password was used does its absence
    // from the settings and the log mean something.
    void PasswordStaysInMemory() {
        QVERIFY(m_login->IsLoggedIn());
        for (const QString& file :
             {QStringLiteral("Config.ini"), QStringLiteral("log.log"), QStringLiteral("Tessera.ini")})
            QVERIFY2(!m_kit->AppFile(file).contains("secret1"), qPrintable(file));
    }

    // Everything is checked right after the click without waiting, because logging out needs
    // neither the worker nor the server.
    void Logout() {
        QVERIFY(m_login->IsLoggedIn());
        // Kept for comparison at the end: a request sent by the logout would replace it.
        const QString before = m_kit->LastRequest("regist");
        QTest::mouseClick(m_login->LoginButton(), Qt::LeftButton);
        QVERIFY(!m_login->IsLoggedIn());
        QCOMPARE(m_wnd->Seal().stWeb.stRegist.load(), nullptr);
        QVERIFY(m_login->PasswordBox()->text().isEmpty());
        // The box was only hidden during the login, so it still holds the text as typed, spaces
        // included, although the saved name is trimmed.
        QCOMPARE(m_login->UserNameBox()->text(), QStringLiteral(" zhang "));
        // The place StripLayout found before the login moved the button.
        QCOMPARE(m_login->LoginButton()->pos(), QPoint(245, 32));
        QCOMPARE(m_login->UserNameLabel()->text(), QStringLiteral("用户名"));
        QVERIFY(!m_login->UserNameBox()->isHidden());
        QVERIFY(m_login->PasswordBox()->hasFocus());
        QCOMPARE(m_kit->LastRequest("regist"), before);  // nothing sent
    }

    // Inputs are disabled while the worker runs; a second attempt is refused.
    void LoginWhileRunning() {
        // Holds back the answer long enough for the checks and the second attempt to happen while
        // the first is still running.
        m_kit->SetDelay("regist", 1500);
        m_login->UserNameBox()->setText("zhang");
        m_login->PasswordBox()->setText("secret2");
        // Returns while the worker runs; the wrong password makes sure that the attempt ends with
        // a message and not logged in.
        m_login->Login();
        QVERIFY(!m_login->UserNameBox()->isEnabled());
        QVERIFY(!m_login->PasswordBox()->isEnabled());
        QVERIFY(!m_login->LoginButton()->isEnabled());
        // The second call reports the login in progress. The message of the first attempt is still
        // to come and is collected by the next line, which triggers nothing itself.
        QCOMPARE(NextMessage([&] { m_login->Login(); }), QStringLiteral("正在登录..."));
        QCOMPARE(NextMessage([] {}), QStringLiteral("登录时，用户名或密码错误！"));
        QVERIFY(m_login->LoginButton()->isEnabled());
        m_kit->SetDelay("regist", 0);
        m_login->PasswordBox()->clear();
    }

    void PasswordBoxes_data() {
        QTest::addColumn<QString>("box");
        // The names select the box in PasswordBoxes; any name other than the first two means the
        // confirmation box.
        QTest::newRow("login") << "login";
        QTest::newRow("registration") << "regist";
        QTest::newRow("confirmation") << "confirm";
    }

    // Masked with "*", 25 characters, and no clipboard or drag by any route.
    void PasswordBoxes() {
        QFETCH(QString, box);
        ucRegist* form = ShowRegist();
        QVERIFY(form);
        QLineEdit* edit = box == "login"    ? m_login->PasswordBox()
                          : box == "regist" ? form->PasswordBox()
                                            : form->ConfirmBox();
        // The common class is checked first, as the behaviour tested below should come from it and
        // not from settings made box by box.
        QVERIFY(qobject_cast<kestrel::SecretEdit*>(edit));
        edit->clear();
        edit->setFocus();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // QLineEdit asks the style for its mask character, so the test asks there too.
        QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
        QCOMPARE(edit->maxLength(), 25);
        QCOMPARE(edit->contextMenuPolicy(), Qt::NoContextMenu);

        // The clipboard must hold text, or a paste that got through would leave the box empty as
        // well.
        QApplication::clipboard()->setText("pasted!");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Y, Qt::ControlModifier);
        // The dedicated paste key of some keyboards, sent as a plain event without a modifier.
        QKeyEvent pasteKey(QEvent::KeyPress, Qt::Key_Paste, Qt::NoModifier);
        QApplication::sendEvent(edit, &pasteKey);
        QTest::mouseClick(edit, Qt::MiddleButton);
        QMimeData mime;
        mime.setText("dropped!");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(edit, &enter);
        QVERIFY(!enter.isAccepted());
        // Qt would not deliver a drop after a refused drag. Sending it directly tests the drop
        // handling by itself.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(edit, &drop);
        // One check for all the routes above: if any of them had inserted text, it would still be
        // here.
        QVERIFY(edit->text().isEmpty());

        // Types 30 characters. The limit of 25 keeps the ten small letters, the ten digits and A
        // to E.
        QTest::keyClicks(edit, "abcdefghij0123456789ABCDEFGHIJ");
        QCOMPARE(edit->text(), QStringLiteral("abcdefghij0123456789ABCDE"));
        // A known text that a successful copy or cut would overwrite. The selection below is
        // needed, because without one there is nothing to copy.
        QApplication::clipboard()->setText("unchanged");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("unchanged"));
        // The two cut keys must not delete the selection either, so all 25 characters are still
        // there.
        QCOMPARE(edit->text().size(), 25);
        // The strip's box is shared with later tests and must not keep this text.
        edit->clear();
    }

    void RegistLinkOpensTheForm() {
        // Earlier tests left the form open. Switching to another panel first shows that the click
        // on the link opens it.
        m_wnd->OnFunc_GetDeviceRoot(nullptr);
        QTest::mouseClick(m_login->RegistLink(), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("注册用户信息"));
        auto* form = qobject_cast<ucRegist*>(m_wnd->CurrentPanel());
        QVERIFY(form);
        QCOMPARE(form->geometry(), QRect(0, 0, 567, 415));
        QCOMPARE(form->UserNameBox()->geometry(), QRect(138, 47, 161, 23));
        QCOMPARE(form->CodeBox()->geometry(), QRect(138, 288, 161, 23));
        QCOMPARE(form->UserNameBox()->maxLength(), 16);
        QCOMPARE(form->EmailBox()->maxLength(), 25);
        QCOMPARE(form->RegistButton()->geometry(), QRect(139, 365, 76, 25));
        QCOMPARE(form->CleanButton()->geometry(), QRect(351, 365, 76, 25));
        // Required boxes start with a star in their error label, optional ones with nothing.
        QCOMPARE(form->ErrorLabel(form->UserNameBox())->text(), QStringLiteral("*"));
        QCOMPARE(form->ErrorLabel(form->PasswordBox())->text(), QStringLiteral("*"));
        QVERIFY(form->ErrorLabel(form->MobileBox())->text().isEmpty());
        // Beside the code box the label shows the code to type, not an error. Text that is not a
        // number converts to 0 and fails the range check.
        const int code = form->ErrorLabel(form->CodeBox())->text().toInt();
        QVERIFY(code >= 10000 && code <= 99998);
        // tab order: the seven boxes from top to bottom
        form->UserNameBox()->setFocus();
        // Six boxes are listed because the first of the seven has the focus already. Each Tab goes
        // to the widget that has the focus now, so one wrong step fails at once.
        for (QLineEdit* next : {form->PasswordBox(), form->ConfirmBox(), form->AreaCodeBox(),
                                form->MobileBox(), form->EmailBox(), form->CodeBox()}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // A valid required field shows "*" again and a valid optional one shows nothing. An empty name
    // also shows only the star; its absence is reported on submit.
    void FieldRules_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");  // the error label after the box lost the focus
        const QString badName = "用户名不合法", badPwd = "密码至少由6位字母、数字和下划线组成";
        const QString badCity = "电话区号的格式不符合实际情况", badMobile = "手机号码的格式不符合实际情况";
        const QString badMail = "邮件的格式不符合要求";
        QTest::newRow("name empty") << "name"
                                    << ""
                                    << "*";
        // Two characters are enough in any script: this passes, while the single "a" below fails.
        QTest::newRow("name two Chinese") << "name"
                                          << "张三"
                                          << "*";
        QTest::newRow("name letters digits underscore") << "name"
                                                        << "kestrel_01"
                                                        << "*";
        // Greek letters count as letters too, so the rule cannot be narrowed to ASCII and Chinese.
        QTest::newRow("name other script") << "name"
                                           << "Ωμέγα"
                                           << "*";
        QTest::newRow("name one letter") << "name"
                                         << "a" << badName;
        QTest::newRow("name with space") << "name"
                                         << "ab cd" << badName;
        QTest::newRow("name with hyphen") << "name"
                                          << "ab-cd" << badName;
        QTest::newRow("name trimmed") << "name"
                                      << "  ab  "
                                      << "*";
        QTest::newRow("pwd five") << "pwd"
                                  << "abc12" << badPwd;
        QTest::newRow("pwd six") << "pwd"
                                 << "abc123"
                                 << "*";
        // Six characters only if both underscores are counted.
        QTest::newRow("pwd underscore counts") << "pwd"
                                               << "abc_1_"
                                               << "*";
        // With seven characters it is long enough, so only the exclamation mark can be the reason.
        QTest::newRow("pwd punctuation") << "pwd"
                                         << "abc!123" << badPwd;
        QTest::newRow("city three digits") << "city"
                                           << "010"
                                           << "";
        QTest::newRow("city five digits") << "city"
                                          << "05921"
                                          << "";
        // The length would do, but the leading zero is missing. Three to five digits pass with it:
        // 010 and 05921 do, 059212 does not.
        QTest::newRow("city no zero") << "city"
                                      << "592" << badCity;
        QTest::newRow("city too long") << "city"
                                       << "059212" << badCity;
        // Full-width digits are digits to Unicode, so a test such as QChar::isDigit would let them
        // through; only ASCII digits may pass.
        QTest::newRow("city fullwidth") << "city"
                                        << "０５９２" << badCity;
        QTest::newRow("mobile eleven") << "mobile"
                                       << "13800138000"
                                       << "";
        // Eleven digits but a wrong first one; the next row has the right first digit and is one
        // short.
        QTest::newRow("mobile other start") << "mobile"
                                            << "23800138000" << badMobile;
        QTest::newRow("mobile ten") << "mobile"
                                    << "1380013800" << badMobile;
        QTest::newRow("mobile empty") << "mobile"
                                      << ""
                                      << "";
        QTest::newRow("mail plain") << "email"
                                    << "a@b.cn"
                                    << "";
        QTest::newRow("mail parts") << "email"
                                    << "li.ming-1@mail.example.com"
                                    << "";
        QTest::newRow("mail Chinese") << "email"
                                      << "李明@例子.中国"
                                      << "";
        QTest::newRow("mail no dot") << "email"
                                     << "a@b" << badMail;
        QTest::newRow("mail space") << "email"
                                    << "a b@c.cn" << badMail;
        QTest::newRow("mail no name") << "email"
                                      << "@b.cn" << badMail;
    }

    void FieldRules() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, error);
        ucRegist* form = ShowRegist();
        // Starts each row from an empty form, so no text or error of the row before is left.
        form->Clean();
        QLineEdit* box = field == "name"     ? form->UserNameBox()
                         : field == "pwd"    ? form->PasswordBox()
                         : field == "city"   ? form->AreaCodeBox()
                         : field == "mobile" ? form->MobileBox()
                                             : form->EmailBox();
        // The code box is none of the fields under test, so the focus really leaves the box and
        // its check runs.
        Enter(box, value, form->CodeBox());
        QCOMPARE(form->ErrorLabel(box)->text(), error);
    }

    void Confirmation_data() {
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error");
        QTest::newRow("same") << "abc123"
                              << "abc123"
                              << "";
        QTest::newRow("differs") << "abc123"
                                 << "abc124"
                                 << "两次输入密码不一样";
        // Passwords are compared as typed, without trimming, unlike the name.
        QTest::newRow("trailing spaces") << "abc123"
                                         << "abc123  "
                                         << "两次输入密码不一样";
        QTest::newRow("missing") << "abc123"
                                 << ""
                                 << "请输入确认密码";
        // "abc" is too short by itself, so the fault is shown at the password and the confirmation
        // stays without an error.
        QTest::newRow("missing, password bad") << "abc"
                                               << ""
                                               << "";
    }

    void Confirmation() {
        QFETCH(QString, pwd);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        ucRegist* form = ShowRegist();
        form->Clean();
        // The confirmation is typed while the password box is still empty, so leaving the password
        // box has to judge it anew.
        Enter(form->ConfirmBox(), confirm, form->CodeBox());
        Enter(form->PasswordBox(), pwd, form->CodeBox());  // a changed password checks the confirmation again
        QCOMPARE(form->ErrorLabel(form->ConfirmBox())->text(), error);
    }

    // The box being edited is checked before the button acts on it.
    void ClickChecksTheBoxBeingEdited() {
        ucRegist* form = ShowRegist();
        form->Clean();
        // Enter is not used here: the focus stays in the box, so its check has not run when the
        // button is pressed.
        form->UserNameBox()->setFocus();
        form->UserNameBox()->setText("x");
        QCOMPARE(NextMessage([&] { QTest::mouseClick(form->RegistButton(), Qt::LeftButton); }),
                 QStringLiteral("请正确输入用户名！"));
        QCOMPARE(form->ErrorLabel(form->UserNameBox())->text(), QStringLiteral("用户名不合法"));
    }

    // The rows follow the order of the checks: name, password, confirmation, area code, mobile,
    // mail, code, and last the server. Where two fields are wrong, as in "no password", the
    // earlier one is reported.
    void Submit_data() {
        QTest::addColumn<QStringList>(
            "values");  // name, pwd, confirm, city, mobile, email, code ("ok": as shown)
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << QStringList{"", "abc123", "abc123", "", "", "", "ok"}
                                 << "请正确输入用户名！";
        QTest::newRow("bad name") << QStringList{"a", "abc123", "abc123", "", "", "", "ok"}
                                  << "请正确输入用户名！";
        QTest::newRow("no password") << QStringList{"wang", "", "", "", "", "", "ok"} << "请正确输入密码！";
        QTest::newRow("bad password")
            << QStringList{"wang", "abc", "abc", "", "", "", "ok"} << "请正确输入密码！";
        QTest::newRow("no confirmation")
            << QStringList{"wang", "abc123", "", "", "", "", "ok"} << "请输入确认密码！";
        QTest::newRow("confirmation spaces")
            << QStringList{"wang", "abc123", "abc123 ", "", "", "", "ok"} << "请输入确认密码！";
        QTest::newRow("bad area code")
            << QStringList{"wang", "abc123", "abc123", "592", "", "", "ok"} << "请正确输入电话区号！";
        QTest::newRow("bad mobile") << QStringList{"wang", "abc123", "abc123", "0592", "2380013800", "", "ok"}
                                    << "请正确输入手机号码！";
        QTest::newRow("bad mail") << QStringList{"wang", "abc123", "abc123", "", "", "a@b", "ok"}
                                  << "请正确输入邮箱地址！";
        // Two digits cannot match, since the code shown has five.
        QTest::newRow("wrong code") << QStringList{"wang", "abc123", "abc123", "", "", "", "12"}
                                    << "请输入验证码！";
        // Becomes the right code followed by a space, which must be refused: the code is not
        // trimmed.
        QTest::newRow("code with space")
            << QStringList{"wang", "abc123", "abc123", "", "", "", "ok "} << "请输入验证码！";
        QTest::newRow("name taken") << QStringList{"zhang", "abc123", "abc123", "", "", "", "ok"}
                                    << "注册时，用户名已经存在！";
    }

    void Submit() {
        QFETCH(QStringList, values);
        QFETCH(QString, message);
        ucRegist* form = ShowRegist();
        form->Clean();
        const QList<QLineEdit*> boxes{form->UserNameBox(), form->PasswordBox(), form->ConfirmBox(),
                                      form->AreaCodeBox(), form->MobileBox(),   form->EmailBox(),
                                      form->CodeBox()};
        // Read after Clean, so it is the code now on display.
        const QString code = form->ErrorLabel(form->CodeBox())->text();
        for (int i = 0; i < boxes.size(); ++i) {
            QString v = values[i];
            // Only the last of the seven values, the code, has "ok" replaced.
            if (i == 6)
                v.replace("ok", code);
            // The focus goes to the next box and from the last, (6 + 1) % 7 = 0, back to the
            // first, so each box is left once and checked.
            Enter(boxes[i], v, boxes[(i + 1) % boxes.size()]);
        }
        QCOMPARE(NextMessage([&] { QTest::mouseClick(form->RegistButton(), Qt::LeftButton); }), message);
        // After a refusal the form stays open and usable, so the input can be corrected.
        QVERIFY(form->RegistButton()->isEnabled());
        QCOMPARE(m_wnd->CurrentPanel(), static_cast<QWidget*>(form));
    }

    // Registration: the notice comes next, the strip holds the name, nobody is logged in.
    void RegisterSuccess() {
        // Marks the notice as known both in the file and in memory, so that the zeros checked
        // below can only come from the registration.
        m_wnd->Seal().stUserConf.Write(u"Config", u"KnowNotice", 1);
        m_wnd->Seal().stUserParam.bKnowNotice = 1;
        ucRegist* form = ShowRegist();
        form->Clean();
        const QString code = form->ErrorLabel(form->CodeBox())->text();
        const QList<std::pair<QLineEdit*, QString>> input{
            {form->UserNameBox(), "王小明"},  {form->PasswordBox(), "pass_123"},
            {form->ConfirmBox(), "pass_123"}, {form->AreaCodeBox(), "0592"},
            {form->MobileBox(), ""},          {form->EmailBox(), "wang@example.cn"},
            {form->CodeBox(), code}};
        for (const auto& [box, text] : input)
            Enter(box, text, form->UserNameBox());
        // The notice panel may not have been created yet, which counts as not shown.
        const int noticesBefore = m_notice ? m_notice->shown : 0;
        QCOMPARE(NextMessage([&] { QTest::mouseClick(form->RegistButton(), Qt::LeftButton); }),
                 QStringLiteral("注册成功！"));

        const QString sent = m_kit->LastRequest("regist");
        QVERIFY(sent.contains("<activitycode>0002</activitycode>"));
        QVERIFY(sent.contains("<username>王小明</username>"));
        // City and email stand side by side: the empty mobile number is left out of the request
        // instead of being sent as an empty element.
        QVERIFY(sent.contains("<city>0592</city><email>wang@example.cn</email>"));
        QVERIFY(!sent.contains("<mobile>"));
        QCOMPARE(m_wnd->Seal().stUserParam.bKnowNotice, 0);
        // The default of 9 tells a stored 0 from a missing key.
        QCOMPARE(m_wnd->Seal().stUserConf.Read(u"Config", u"KnowNotice", 9), 0);
        QVERIFY(m_notice);
        QCOMPARE(m_notice->shown, noticesBefore + 1);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("注意事项"));
        QCOMPARE(m_login->UserNameBox()->text(), QStringLiteral("王小明"));
        QVERIFY(!m_login->IsLoggedIn());
        QCOMPARE(m_wnd->Seal().stWeb.stRegist.load(), nullptr);
        // The form is no longer the current panel but still exists, so its boxes can be read. They
        // must be empty, above all those with the password.
        for (QLineEdit* box :
             {form->UserNameBox(), form->PasswordBox(), form->ConfirmBox(), form->EmailBox()})
            QVERIFY(box->text().isEmpty());
        QVERIFY(form->ErrorLabel(form->CodeBox())->text() != code || code.isEmpty());

        // the new account logs in
        m_login->PasswordBox()->setText("pass_123");
        // Only the password had to be entered, as the registration already put the name into the
        // strip. No message within 1.5 s means no refusal so far.
        QCOMPARE(NextMessage([&] { m_login->Login(); }, 1500), QStringLiteral("<none>"));
        QTRY_VERIFY_WITH_TIMEOUT(m_login->IsLoggedIn(), 15000);
        QCOMPARE(m_login->UserNameLabel()->text(), QStringLiteral("王小明，您好！"));
        QVERIFY(!m_kit->AppFile("Config.ini").contains("pass_123"));
        // Logs out again, so the remaining tests start without a user.
        QTest::mouseClick(m_login->LoginButton(), Qt::LeftButton);
    }

    // A reply that arrives after the form was left changes nothing there.
    void LateReplyToAHiddenForm() {
        ucRegist* form = ShowRegist();
        form->Clean();
        const QString code = form->ErrorLabel(form->CodeBox())->text();
        // The optional boxes stay empty; the input is valid, so Submit gets as far as the server.
        Enter(form->UserNameBox(), "zhao", form->PasswordBox());
        Enter(form->PasswordBox(), "abc123", form->ConfirmBox());
        Enter(form->ConfirmBox(), "abc123", form->CodeBox());
        Enter(form->CodeBox(), code, form->UserNameBox());
        // The 800 ms leave time to switch panels before the reply arrives.
        m_kit->SetDelay("regist", 800);
        form->Submit();
        // The disabled button shows that the request is under way when the form is left.
        QVERIFY(!form->RegistButton()->isEnabled());
        m_wnd->OnFunc_GetDeviceRoot(nullptr);
        // Waits 3 s, well beyond the delay of 800 ms, so a message caused by the reply would be
        // seen.
        QCOMPARE(NextMessage([] {}, 3000), QStringLiteral("<none>"));
        // The button comes back even though the form is hidden; otherwise it would be dead when
        // the user returns.
        QTRY_VERIFY_WITH_TIMEOUT(form->RegistButton()->isEnabled(), 15000);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("选择盘符"));
        // A registration handled in the open form empties the boxes, so the name still being there
        // shows that this step was left out.
        QCOMPARE(form->UserNameBox()->text(), QStringLiteral("zhao"));
        m_kit->SetDelay("regist", 0);
    }

    // Last: the remembered name fills the strip of the next start.
    void RememberedName() {
        // A second strip on the same settings stands for the next start. It must show the name of
        // the last login, made in RegisterSuccess, and not the earlier zhang.
        ucLogin next(m_wnd->Seal());
        next.show();
        QCOMPARE(next.UserNameBox()->text(), QStringLiteral("王小明"));
    }
};

// The moc file included below has to stay: the Q_OBJECT class is defined in this source file, so
// its meta-object code must be compiled with it.
QTEST_MAIN(AccountTest)
#include "AccountTest.moc"
