// The help button's menu and what it opens (help, server settings, About), the help
// window when there is no browser, the failure box's way to the settings, and where the
// keyboard focus is at the start and after a page change.

#include "UiTestSupport.h"
#include "app/FailureNote.h"
#include "app/ServiceHint.h"
#include "ui/AccountPanels.h"
#include "ui/ControlEx.h"
#include "ui/HelpWindow.h"
#include "ui/LabelButton.h"
#include "ui/frmAbout.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"
#include "ui/frmServerSet.h"
#include "ui/ucNotice.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

// Runs act on the next popup menu (polling until one opens).
void OnNextMenu(QObject* owner, std::function<void(QMenu*)> act) {
    auto* poll = new QTimer(owner);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, act = std::move(act)] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll->stop();
        poll->deleteLater();
        act(menu);
    });
    poll->start();
}

QStringList Items(QMenu* menu) {
    QStringList items;
    for (QAction* a : menu->actions())
        items << a->text();
    return items;
}

}  // namespace

class MenuFocusTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_lock;
    std::unique_ptr<DemoAppDir> m_app;
    MainWindowFixture m_main;
    frmMainWnd* m_wnd = nullptr;
    UrlCatcher m_urls;

    void Activate() {
        QApplication::setActiveWindow(m_wnd);
        QTRY_VERIFY(m_wnd->isActiveWindow());
    }

    // Opens the help button's menu and picks entry (or closes it for an empty one); the
    // menu's entries come back.
    QStringList PickFromHelpMenu(const QString& entry) {
        QStringList items;
        OnNextMenu(this, [&items, entry](QMenu* menu) {
            items = Items(menu);
            QAction* pick = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == entry)
                    pick = a;
            if (!pick) {
                menu->close();
                return;
            }
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(m_wnd->HelpButton(), Qt::LeftButton, {}, QPoint(10, 10));
        return items;
    }

private slots:
    void initTestCase() {
        // no service addresses: a fresh install
        m_app = std::make_unique<DemoAppDir>();
        QVERIFY(QDir().mkpath(m_app->Path() + "/help"));
        QVERIFY(QFile::copy(QStringLiteral(KESTREL_HELP_FILE), m_app->Path() + "/help/index.html"));
        AddAccountPanels(frmMainWnd::s_panels);
        frmMainWnd::s_panels.notice = [](CKSeal& seal, QWidget* parent) {
            return new ucNotice(seal, parent);
        };
        m_main.Open(m_lock.path());
        if (QTest::currentTestFailed())
            return;
        m_wnd = m_main.Window();
    }

    void cleanupTestCase() {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        m_main.Close();
    }

    // At the start the keys go to the first navigation button.
    void StartFocus() {
        Activate();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(m_wnd->MapUpdateButton()));
    }

    // After a page change its first control has the focus.
    void PageChangeFocus_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("feedback") << "advice"
                                  << "意见反馈";
        QTest::newRow("registration") << "regist"
                                      << "注册用户信息";
        QTest::newRow("disk selection") << "disk"
                                        << "选择盘符";
        QTest::newRow("notice") << "notice"
                                << "注意事项";
    }
    void PageChangeFocus() {
        QFETCH(QString, page);
        QFETCH(QString, title);
        Activate();
        m_wnd->MapUpdateButton()->setFocus();
        if (page == "advice")
            m_wnd->OnFunc_ClickAdvice();
        else if (page == "regist")
            m_wnd->OnFunc_Regist();
        else if (page == "disk")
            m_wnd->OnFunc_GetDeviceRoot(nullptr);
        else
            m_wnd->OnFunc_ShowNotice();
        QCOMPARE(m_wnd->PanelTitle(), title);
        QWidget* first = ControlEx::FirstTabStop(m_wnd->CurrentPanel());
        QVERIFY(first);
        QTRY_COMPARE(QApplication::focusWidget(), first);
    }

    // A left click on "?" (or Space on it) opens the menu with help, the server settings
    // and About; the right click the same one.
    void HelpMenu_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("left click") << "click";
        QTest::newRow("space") << "space";
        QTest::newRow("right click") << "right";
    }
    void HelpMenu() {
        QFETCH(QString, how);
        Activate();
        QStringList items;
        QPoint at;
        OnNextMenu(this, [&](QMenu* menu) {
            items = Items(menu);
            at = menu->pos();
            menu->close();
        });
        if (how == "click") {
            QTest::mouseClick(m_wnd->HelpButton(), Qt::LeftButton, {}, QPoint(10, 10));
        } else if (how == "space") {
            m_wnd->HelpButton()->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(m_wnd->HelpButton()->hasFocus());
            QTest::keyClick(m_wnd->HelpButton(), Qt::Key_Space);
        } else {
            emit m_wnd->HelpButton()->customContextMenuRequested(QPoint(5, 5));
        }
        QCOMPARE(items, (QStringList{"帮助", "服务器设置…", "关于"}));
        if (how != "right")  // under the button
            QCOMPARE(at.y(), m_wnd->HelpButton()->mapToGlobal(QPoint(0, m_wnd->HelpButton()->height())).y());
    }

    // 帮助 opens the installed page in the browser; F1 the same.
    void HelpEntry_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("menu") << false;
        QTest::newRow("F1") << true;
    }
    void HelpEntry() {
        QFETCH(bool, byKey);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "Open");
        m_urls.urls.clear();
        Activate();
        if (byKey)
            QTest::keyClick(m_wnd, Qt::Key_F1);
        else
            PickFromHelpMenu(QStringLiteral("帮助"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(m_urls.urls.size(), 1);
        QCOMPARE(m_urls.urls[0].toLocalFile(), m_app->Path() + "/help/index.html");
        QVERIFY(!HelpWindow::Current(m_wnd));
    }

    // With no browser the page opens in the program's own help window, one window however
    // often it is asked for.
    void HelpWithoutBrowser() {
        Activate();
        const QString before = qEnvironmentVariable("PATH");
        qputenv("PATH", m_lock.path().toLocal8Bit());  // no xdg-open
        QTest::keyClick(m_wnd, Qt::Key_F1);
        HelpWindow* help = HelpWindow::Current(m_wnd);
        QVERIFY(help);
        QTRY_VERIFY(help->isVisible());
        QCOMPARE(help->parentWidget(), static_cast<QWidget*>(m_wnd));
        QVERIFY(help->Browser()->toPlainText().contains(QStringLiteral("U盘模式")));
        QVERIFY(!help->windowTitle().isEmpty());
        QTest::keyClick(m_wnd, Qt::Key_F1);
        qputenv("PATH", before.toLocal8Bit());
        QCOMPARE(HelpWindow::Current(m_wnd), help);
        QCOMPARE(m_wnd->findChildren<HelpWindow*>().size(), 1);
        help->close();
        QTRY_VERIFY(!HelpWindow::Current(m_wnd));
    }

    // 服务器设置… opens the dialog over the program's own Tessera.ini; 关于 the About box
    // with every library, its version and its licence.
    void SettingsEntry() {
        Activate();
        QString file;
        QString shown;
        OnNextModalOf<frmServerSet>([&](frmServerSet* dialog) {
            file = dialog->FileLabel()->text();
            shown = dialog->AddressBox(0)->text();
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->AddressBox(0)));
            dialog->reject();
        });
        PickFromHelpMenu(QStringLiteral("服务器设置…"));
        QVERIFY2(file.contains(QDir::toNativeSeparators(m_app->Path() + "/Tessera.ini")), qPrintable(file));
        QCOMPARE(shown, QString());
    }

    void AboutEntry() {
        Activate();
        QString text;
        OnNextModalOf<frmAbout>([&](frmAbout* about) {
            text = about->Text()->toPlainText();
            about->reject();
        });
        PickFromHelpMenu(QStringLiteral("关于"));
        for (const char* lib : {"Qt", "libcurl", "zlib", "minizip", "pugixml", "libdeflate", "libsystemd"}) {
            // "name version：licence", the version a number or numbers with dots
            const QRegularExpression line(QStringLiteral("%1 \\d+(\\.\\d+)*[^：\\n]*：\\S").arg(lib));
            QVERIFY2(line.match(text).hasMatch(), lib);
        }
        QVERIFY(text.contains(QStringLiteral("LGPL-2.1")));
    }

    // A failure whose note blames the map data address offers the settings beside 确定;
    // another failure has 确定 alone.
    void FailureBoxOffersSettings_data() {
        QTest::addColumn<bool>("aboutAddress");
        QTest::addColumn<bool>("takeOffer");
        QTest::newRow("missing address, settings taken") << true << true;
        QTest::newRow("missing address, confirmed") << true << false;
        QTest::newRow("another failure") << false << false;
    }
    void FailureBoxOffersSettings() {
        QFETCH(bool, aboutAddress);
        QFETCH(bool, takeOffer);
        const std::u16string missing =
            kestrel::MissingAddressReason(m_wnd->Seal(), kestrel::WebService::MapData);
        QVERIFY(!missing.empty());
        kestrel::Failure failure(kestrel::FailureKind::Network,
                                 u"没有下载地图数据接口，无法获取地图数据信息！");
        if (aboutAddress)
            failure.Because(missing);
        else
            failure.Because(u"手机的存储卡是只读的");
        QString offer;
        QString note;
        bool settings = false;
        OnNextModalOf<frmMsg>([&](frmMsg* box) {
            offer = box->NoButton()->isVisible() ? box->NoButton()->Text() : QString();
            note = box->NoteView()->toPlainText();
            if (takeOffer) {
                OnNextModalOf<frmServerSet>([&](frmServerSet* dialog) {
                    settings = true;
                    dialog->reject();
                });
                QTest::mouseClick(box->NoButton(), Qt::LeftButton, {}, QPoint(5, 5));
            } else {
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        m_wnd->ShowFailure(failure.text, kestrel::FailureNote(failure));
        QCOMPARE(offer, aboutAddress ? QStringLiteral("服务器设置") : QString());
        QVERIFY2(note.contains(aboutAddress ? QStringLiteral("[Web]中的MapData") : QStringLiteral("只读")),
                 qPrintable(note));
        QCOMPARE(settings, takeOffer);
    }
};

QTEST_MAIN(MenuFocusTest)
#include "MenuFocusTest.moc"
