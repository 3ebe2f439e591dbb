// The desktop from the keyboard and for assistive technology: the Tab walk over the main
// window with each panel, names and roles of every control, the help page and the About
// box.

#include "PanelKit.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "ui/AccountPanels.h"
#include "ui/LabelButton.h"
#include "ui/frmAbout.h"
#include "ui/frmMainWnd.h"
#include "ui/ucLogin.h"
#include "ui/ucNotice.h"
#include "ui/ucOprtData.h"
#include "ui/ucWeather.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace {

// Takes the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Filled by Open. Tests clear the list just before the action they check, so a size of 1 means
    // that this action opened exactly one address.
    QList<QUrl> urls;
public slots:
    // Called by name: setUrlHandler in initTestCase gets the string "Open". It must stay a slot
    // taking one QUrl, and a rename here has to be repeated there, since the compiler doesn't
    // compare the two.
    void Open(const QUrl& url) { urls << url; }
};

// The name a screen reader would speak for w. A null widget gives an empty string, so a walk that
// loses the focus shows up as an empty entry in the compared list.
QString SpokenName(QWidget* w) {
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(w);
    return acc ? acc->text(QAccessible::Name) : QString();
}

// The controls a user can act on: what takes the focus or has a control's role.
bool Interactive(QAccessibleInterface* acc) {
    // These roles count whatever their focus state, so a button that Tab can't reach still needs a
    // name.
    switch (acc->role()) {
    case QAccessible::Button:
    case QAccessible::Link:
    case QAccessible::CheckBox:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
        return true;
    default:
        // Any other role counts when the focus can go there, which takes in custom widgets that
        // report a role of their own.
        return acc->state().focusable;
    }
}

// Every visible interactive control below acc that has no name, as "class (role)".
void Unnamed(QAccessibleInterface* acc, QStringList& out, int depth = 0) {
    // The depth limit ends the recursion in a very deep or circular tree: levels 0 to 30 are
    // scanned, deeper ones are not.
    if (!acc || depth > 30)
        return;
    for (int i = 0; i < acc->childCount(); ++i) {
        QAccessibleInterface* child = acc->child(i);
        // Skipping an invisible child skips all that lies below it, so the controls of a hidden
        // panel are not reported.
        if (!child || child->state().invisible)
            continue;
        // The name is trimmed first: one made of blanks alone tells a listener nothing and counts
        // as missing.
        if (Interactive(child) && child->text(QAccessible::Name).trimmed().isEmpty())
            out << QStringLiteral("%1 (role %2)")
                       .arg(child->object() ? QString::fromLatin1(child->object()->metaObject()->className())
                                            : QStringLiteral("?"))
                       .arg(child->role());
        // Goes on below the child even when the child has a name or is no control itself, since
        // containers hold the controls.
        Unnamed(child, out, depth + 1);
    }
}

}  // namespace

// One main window, opened in initTestCase, serves all the test functions, and the panel left by
// one is still shown when the next begins. A function whose result depends on the panel therefore
// calls Show first.
class KeyboardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PanelKit> m_kit;
    // The folder handed to m_main.Open. Declared before m_main, it is destroyed after it, so the
    // folder outlasts the window fixture that uses it.
    QTemporaryDir m_lock;
    MainWindowFixture m_main;
    frmMainWnd* m_wnd = nullptr;  // m_main's
    // Target of the URL handlers from initTestCase until cleanupTestCase takes them off again.
    UrlCatcher m_urls;

    // Shows the panel named and returns it.
    QWidget* Show(const QString& panel) {
        // A name not listed here changes nothing and returns the panel already shown. The -2 for
        // "data" opens the map update panel though no phone is connected.
        if (panel == "disk")
            m_wnd->OnFunc_GetDeviceRoot(nullptr);
        else if (panel == "notice")
            m_wnd->OnFunc_ShowNotice();
        else if (panel == "data")
            m_wnd->OnFunc_ClickDataManage(-2);
        else if (panel == "advice")
            m_wnd->OnFunc_ClickAdvice();
        else if (panel == "regist")
            m_wnd->OnFunc_Regist();
        return m_wnd->CurrentPanel();
    }

    // A widget has the focus only while its window is active, so the key tests call this before
    // they set or read the focus. A timeout ends this helper alone: the failure is recorded, but
    // the caller runs on.
    void Activate() {
        QApplication::setActiveWindow(m_wnd);
        QTRY_VERIFY(m_wnd->isActiveWindow());
    }

    // Reads the setting back through the same stAppConf object the window uses; a missing entry
    // gives an empty string.
    QString HelpSetting() const {
        char16_t sz[KS_MAX_PATH] = {};
        m_wnd->Seal().stAppConf.Read(u"Web", u"Help", u"", sz, KS_MAX_PATH);
        return QString::fromStdU16String(std::u16string(U16View(sz)));
    }

private slots:
    void initTestCase() {
        // The kit and the panel factories are in place before the window opens, so a panel asked
        // for during start-up can already be built.
        m_kit = std::make_unique<PanelKit>();
        AddAccountPanels(frmMainWnd::s_panels);
        frmMainWnd::s_panels.oprtData = [](CKSeal& seal, QWidget* parent) {
            return new ucOprtData(seal, parent);
        };
        frmMainWnd::s_panels.notice = [](CKSeal& seal, QWidget* parent) {
            return new ucNotice(seal, parent);
        };
        m_main.Open(m_lock.path());
        // A check that fails inside Open leaves Open but not this function, so the result is asked
        // for here before the window is used.
        if (QTest::currentTestFailed())
            return;
        m_wnd = m_main.Window();
        // the weather strip, hidden until the start-up forecast came, has the city name
        auto* weather = m_wnd->findChild<ucWeather*>();
        // The city label is the first of the closing stops in TabWalk. Without this wait the strip
        // could still be hidden, and the walk would come out one stop short.
        QVERIFY(weather);
        QTRY_VERIFY_WITH_TIMEOUT(weather->isVisible(), 15000);
        QCOMPARE(weather->CityLabel()->text(), QStringLiteral("北京"));
        // From here on addresses of these schemes go to m_urls, so the help tests start no browser
        // and can compare what would have been opened.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "Open");
    }

    void cleanupTestCase() {
        // The handlers go before the window closes and before m_urls is destroyed, so none is left
        // pointing at a dead object.
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        m_main.Close();
    }

    // Tab runs from the login strip through the left pane, the panel shown, the weather
    // strip and the caption buttons, and back; Shift+Tab the same way backwards.
    void TabWalk_data() {
        // Holds the panel's own stops alone; TabWalk puts the fixed ones before and after them.
        // Disk selection makes 8 + 1 + 4 = 13 stops, registration 8 + 9 + 4 = 21.
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("disk selection") << "disk" << QStringList{"设置路径"};
        QTest::newRow("notice") << "notice" << QStringList{"好的，我知道了(以后不再显示)。", "确定"};
        QTest::newRow("map update") << "data" << QStringList{"全选", "数据列表", "数据下载", "数据恢复"};
        QTest::newRow("feedback") << "advice" << QStringList{"意见或建议", "提交"};
        QTest::newRow("registration")
            << "regist" << QStringList{"会员代号", "密码",   "确认密码", "电话区号", "手机号码",
                                       "Email",    "验证码", "注册",     "重填"};
    }
    void TabWalk() {
        QFETCH(QString, panel);
        QFETCH(QStringList, stops);
        QVERIFY(Show(panel));
        Activate();
        // The names are compared by position, so the same one may occur twice: with the
        // registration panel, "密码" is both in the login strip and among the panel's fields.
        const QStringList head{"用户名",   "密码",     "注册新用户", "登录",
                               "选择路径", "地图更新", "数据管理",   "意见反馈"};
        const QStringList tail{"北京", "帮助", "最小化", "关闭"};
        const QStringList expected = head + stops + tail;

        auto* login = m_wnd->findChild<ucLogin*>();
        // Starts each row at the first expected stop, wherever the row before left the focus.
        login->UserNameBox()->setFocus();
        QTRY_VERIFY(login->UserNameBox()->hasFocus());
        // The starting stop is noted before any key, so n presses give n + 1 names: 13 presses
        // make 14 for disk selection, the last being the first stop again.
        QStringList forward{SpokenName(QApplication::focusWidget())};
        for (int i = 0; i < expected.size(); ++i) {
            // The key goes to whichever widget has the focus now, as it would from a real
            // keyboard.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << SpokenName(QApplication::focusWidget());
        }
        QCOMPARE(forward, expected + QStringList{expected.first()});  // and round again

        // The walk back begins where the forward one ended, on the first stop, and takes as many
        // presses. Its list must therefore be the forward list read from the end.
        QStringList backward{SpokenName(QApplication::focusWidget())};
        for (int i = 0; i < expected.size(); ++i) {
            // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier set.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward << SpokenName(QApplication::focusWidget());
        }
        QStringList reversed(forward.rbegin(), forward.rend());
        QCOMPARE(backward, reversed);
    }

    // No visible control a user can act on is without a name, whatever panel is shown.
    void AccessibleNames_data() {
        QTest::addColumn<QString>("panel");
        for (const char* p : {"disk", "notice", "data", "advice", "regist"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }
    void AccessibleNames() {
        QFETCH(QString, panel);
        QVERIFY(Show(panel));
        QStringList unnamed;
        Unnamed(QAccessible::queryAccessibleInterface(m_wnd), unnamed);
        // All the nameless controls are collected before this check, so one failure lists them
        // together.
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    }

    // The skinned buttons are buttons to a screen reader, and its press action presses them.
    void SkinnedButtonRoles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("function button") << "意见反馈"
                                         << "意见反馈";
        // Name and title differ in this row: the button is called "选择路径", while the panel it opens
        // is titled "选择盘符".
        QTest::newRow("device button") << "选择路径"
                                       << "选择盘符";
    }
    void SkinnedButtonRoles() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        // The notice panel has neither of the expected titles, so the title found at the end must
        // come from the press.
        Show("notice");
        LabelButton* button = nullptr;
        for (LabelButton* b : m_wnd->findChildren<LabelButton*>())
            if (b->isVisible() && SpokenName(b) == name)
                button = b;
        QVERIFY(button);
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(acc->role(), QAccessible::Button);
        QVERIFY(acc->state().focusable);
        // Takes the way a screen reader takes, through the action interface, with no mouse or key
        // event involved.
        acc->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(m_wnd->PanelTitle(), title);
    }

    // Space and Enter press a focused skinned button; other keys do nothing.
    void KeysPressSkinnedButtons_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("presses");
        QTest::newRow("space") << int(Qt::Key_Space) << true;
        QTest::newRow("enter") << int(Qt::Key_Return) << true;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("a letter") << int(Qt::Key_A) << false;
    }
    void KeysPressSkinnedButtons() {
        QFETCH(int, key);
        QFETCH(bool, presses);
        // Starts from a title other than the one the button leads to. A key that does nothing
        // leaves "选择盘符" standing, which is what the letter row expects.
        Show("disk");
        Activate();
        LabelButton* advice = nullptr;
        for (LabelButton* b : m_wnd->findChildren<LabelButton*>())
            if (SpokenName(b) == QStringLiteral("意见反馈"))
                advice = b;
        QVERIFY(advice);
        advice->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(advice->hasFocus());
        QTest::keyClick(advice, Qt::Key(key));
        QCOMPARE(m_wnd->PanelTitle(), presses ? QStringLiteral("意见反馈") : QStringLiteral("选择盘符"));
    }

    // The help button opens the vendor's page when Tessera.ini names the site, the help
    // page installed with the program otherwise; it says why when it can open neither.
    void Help_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("opened");   // with APP for the program folder
        QTest::addColumn<QString>("message");  // a part of it
        QTest::newRow("installed page") << "" << true << "file://APP/help/index.html"
                                        << "";
        // The page is installed in this row too, so it also shows that the site goes before the
        // page. The fixed path is appended to the address from the setting.
        QTest::newRow("vendor site") << "http://vendor.example/" << true
                                     << "http://vendor.example/club/android/aq.jsp"
                                     << "";
        // A setting that is no web address is reported, and the installed page is not opened in
        // its place.
        QTest::newRow("not a web address") << "file:///etc" << true << ""
                                           << "网址无效";
        QTest::newRow("page missing") << "" << false << ""
                                      << "不存在";
    }
    void Help() {
        QFETCH(QString, setting);
        QFETCH(bool, installed);
        QFETCH(QString, opened);
        QFETCH(QString, message);
        const QString page = m_kit->AppPath() + "/help/index.html";
        // The rows share one program folder, and QFile::copy refuses to overwrite, so the page of
        // the row before has to go first.
        QFile::remove(page);
        if (installed) {
            QVERIFY(QDir().mkpath(m_kit->AppPath() + "/help"));
            QVERIFY(QFile::copy(QStringLiteral(KESTREL_HELP_FILE), page));
        }
        m_wnd->Seal().stAppConf.Write(u"Web", u"Help", setting.toStdU16String());
        // Makes sure the setting has arrived before the click, so a later mismatch lies with the
        // help button.
        QCOMPARE(HelpSetting(), setting);
        m_urls.urls.clear();
        const QString shown = NextMessage(
            [&] { QTest::mouseClick(m_wnd->HelpButton(), Qt::LeftButton, {}, QPoint(10, 10)); }, 1500);
        // Emptied ahead of the checks, because a failed check leaves the function and the setting
        // would then reach the later help tests.
        m_wnd->Seal().stAppConf.Write(u"Web", u"Help", u"");
        // Each row expects one outcome: an address and no box, or a box and no address.
        if (message.isEmpty()) {
            QCOMPARE(shown, QStringLiteral("<none>"));
            QCOMPARE(m_urls.urls.size(), 1);
            QCOMPARE(m_urls.urls[0].toString(), QString(opened).replace("APP", m_kit->AppPath()));
        } else {
            QVERIFY2(shown.contains(message), qPrintable(shown));
            QVERIFY(m_urls.urls.isEmpty());
        }
    }

    // F1 opens the help page as the button does.
    void F1OpensHelp() {
        QVERIFY(QDir().mkpath(m_kit->AppPath() + "/help"));
        // The last row of Help leaves no page behind, so it is put back here. The result is not
        // checked, since the copy also fails when the page is already there.
        QFile::copy(QStringLiteral(KESTREL_HELP_FILE), m_kit->AppPath() + "/help/index.html");
        Activate();
        m_urls.urls.clear();
        QTest::keyClick(m_wnd, Qt::Key_F1);
        QCOMPARE(m_urls.urls.size(), 1);
        QVERIFY(m_urls.urls[0].toLocalFile().endsWith("/help/index.html"));
    }

    // The shipped page is Chinese and covers what a new user needs.
    void HelpPageContents() {
        QFile file(QStringLiteral(KESTREL_HELP_FILE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QVERIFY(html.contains("lang=\"zh-CN\""));
        for (const char* topic :
             {"U盘模式", "三个步骤", "颜色", "数据下载", "数据恢复", "容量不够", "拔出", "log.log"})
            QVERIFY2(html.contains(QString::fromUtf8(topic)), topic);
    }

    // The About box, from the tray menu and from the help button's menu: the version
    // kestrel-cli prints, the build date, the licences; Escape closes it.
    void About_data() {
        QTest::addColumn<bool>("fromHelpMenu");
        QTest::newRow("tray menu") << false;
        QTest::newRow("help button menu") << true;
    }
    void About() {
        QFETCH(bool, fromHelpMenu);
        QProcess cli;
        cli.start(QStringLiteral(KESTREL_CLI_PATH), {QStringLiteral("--version")});
        QVERIFY(cli.waitForFinished(10000));
        // Takes what follows the first blank: "name 1.2" gives "1.2". Output without a blank gives
        // an empty string, which the next check catches.
        const QString version = QString::fromUtf8(cli.readAllStandardOutput()).trimmed().section(' ', 1);
        QVERIFY(!version.isEmpty());
        QCOMPARE(frmAbout::Version(), version);

        QString text;
        bool okFocused = false;
        bool closed = false;
        // Set up before the box is opened, because the opening call comes back only once the box
        // is closed. The handler just collects; the checks follow at the end.
        OnNextModalOf<frmAbout>([&](frmAbout* about) {
            text = about->Text()->toPlainText();
            okFocused = QTest::qWaitFor([about] { return about->OkButton()->hasFocus(); }, 2000);
            QTest::keyClick(about, Qt::Key_Escape);
            closed = !about->isVisible();
        });
        if (fromHelpMenu) {
            // The timer runs before the menu is asked for, so it can find and operate the popup
            // while the menu is still holding up the call that opened it.
            auto* poll = new QTimer(this);
            poll->setInterval(10);
            connect(poll, &QTimer::timeout, this, [poll] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                // Stopped before the menu is used: choosing the entry opens the About box, and its
                // event loop would let the timer fire again.
                poll->stop();
                poll->deleteLater();
                QStringList items;
                for (QAction* a : menu->actions())
                    items << a->text();
                QCOMPARE(items, (QStringList{"帮助", "关于"}));
                // Index 1 is "关于", as the comparison just above has established.
                menu->setActiveAction(menu->actions().at(1));
                QTest::keyClick(menu, Qt::Key_Return);
            });
            poll->start();
            emit m_wnd->HelpButton()->customContextMenuRequested(QPoint(5, 5));
        } else {
            m_wnd->OnCase_NotifyEvent(4);
        }
        QVERIFY(closed);
        QVERIFY(okFocused);
        QVERIFY2(text.contains(QStringLiteral("版本：") + version), qPrintable(text));
        QVERIFY(QRegularExpression(QStringLiteral("构建日期：\\d{4}-\\d{2}-\\d{2}")).match(text).hasMatch());
        QVERIFY(text.contains(QStringLiteral("本程序的许可")));
        for (const char* part : {"Qt", "LGPL-3.0", "download.qt.io", "libcurl", "pugixml", "minizip", "zlib",
                                 "libdeflate", "MIT"})
            QVERIFY2(text.contains(QString::fromLatin1(part)), part);
        QCOMPARE(m_wnd->windowTitle(), QStringLiteral("Kestrel手机管家 测试版"));
    }
};

// Both Q_OBJECT classes, UrlCatcher and the test, are declared in a .cpp, so the moc output has to
// be included at the end.
QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
