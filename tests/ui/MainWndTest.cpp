// The main window: start-up, the first panel, the device area, the panel switch,
// messages and timers from worker threads, activation and the closing rule.

#include "UDisksStandin.h"
#include "UiTestSupport.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"
#include "ui/ControlEx.h"
#include "ui/FolderBrowser.h"
#include "ui/LabelButton.h"
#include "ui/LinkLabel.h"
#include "ui/SingleInstance.h"
#include "ui/Skin.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"
#include "ui/ucSelcUDisk.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A data panel whose state the test sets.
class FixtureDataPanel : public ucDataPanel {
public:
    using ucDataPanel::ucDataPanel;
    // Keeps the operation numbers in the order they came, so a test can check both the latest and
    // the whole sequence.
    void ShowData(std::int32_t nOperate) override { shown.push_back(nOperate); }
    void DealMessage(std::int32_t w, std::int32_t l) override { messages.push_back({w, l}); }
    std::int32_t IsOperate() const override { return operating; }
    std::int32_t IsLoadWebData() const override { return loading; }

    std::vector<std::int32_t> shown;
    std::vector<std::pair<std::int32_t, std::int32_t>> messages;
    // Non-zero makes the panel report a running operation; the window then refuses to change
    // panels or to close.
    std::int32_t operating = 0;
    // Non-zero makes the panel report a download, which the window passes on through
    // IsInDownloadStep.
    std::int32_t loading = 0;
};

// Runs fn on a worker thread while this (the UI) thread keeps handling events.
void OnWorker(const std::function<void()>& fn) {
    // Written by the worker and read by this thread, hence atomic. It is set after fn has
    // returned, so join has next to nothing left to wait for.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    // Polling handles events between the looks. A plain join would block this thread, and a worker
    // waiting for the UI thread to show a box could not go on.
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    worker.join();
}

}  // namespace

// Qt Test runs the functions in the order they are declared, and here that order matters: they
// share one window and one phone folder. ChosenPhoneIsRemembered reads what
// DiskSelectionStartsTheLoad stored, CloseRefusedWhileOperating needs the panel made in
// DataPanelSlotsIn, and a refused close changes the window for good, so it stands last.
class MainWndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // A plain folder that plays the phone's removable disk. Tests delete it to pull the phone out
    // and make it again to plug it in.
    QString m_phone;
    std::unique_ptr<DemoAppDir> m_app;
    MainWindowFixture m_main;
    frmMainWnd* m_wnd = nullptr;  // m_main's
    // Null until DataPanelSlotsIn has the window build the panel. The panel is made with a parent
    // widget, which owns it.
    FixtureDataPanel* m_data = nullptr;

private slots:
    void initTestCase() {
        m_phone = m_root.filePath("PHONE");
        QVERIFY(QDir().mkpath(m_phone + "/velantordata50/mapdata"));
        // Set before the window opens, so the program takes the folder for a removable disk from
        // its start.
        qputenv("KESTREL_REMOVABLE", m_phone.toLocal8Bit());
        m_app = std::make_unique<DemoAppDir>();
        // The same folder is used again in SecondStartBringsTheWindowForward, whose second
        // instance must look for the lock in the same place.
        m_main.Open(m_root.path());
        if (QTest::currentTestFailed())
            return;
        m_wnd = m_main.Window();
    }

    void cleanupTestCase() { m_main.Close(); }

    // Has to run first: it checks the panel, the labels and the flags as start-up leaves them, and
    // the later functions change them.
    void StartUpState() {
        // The seal holds interface pointers, so the window and its host are cast to those
        // interfaces before the addresses are compared.
        QCOMPARE(m_wnd->Seal().frmMainWnd, static_cast<IMainView*>(m_wnd));
        QCOMPARE(m_wnd->Seal().hMainWnd, static_cast<IHost*>(&m_wnd->Host()));
        QCOMPARE(m_wnd->Seal().bfrmMainInit.load(), 1);
        // The program keeps its paths with backslashes, which toNativeSeparators does not produce
        // on this platform; "/tmp/app" is expected as "\tmp\app".
        QCOMPARE(QString::fromStdU16String(m_wnd->Seal().strAppPath),
                 QDir::toNativeSeparators(m_app->Path()).replace('/', '\\'));
        QVERIFY(m_main.Instance()->IsListening());
        QCOMPARE(g_skin.imgPic.size(), std::size_t(26));
        QCOMPARE(QString::fromStdU16String(m_wnd->Seal().stAppConf.GetPath()),
                 QString(m_app->Path() + "/Tessera.ini").replace('/', '\\'));
        QCOMPARE(m_wnd->Seal().stOprtData.pCurData, &m_wnd->Seal().stOprtData.stData);
        QCOMPARE(m_wnd->Seal().stOprtData.pDevice.load(), nullptr);

        QCOMPARE(m_wnd->size(), QSize(800, 600));
        QCOMPARE(m_wnd->mask(), ControlEx::OutlineRegion(800, 600));
        QCOMPARE(m_wnd->windowTitle(), QStringLiteral("Kestrel手机管家 测试版"));

        // the first panel: disk selection, no phone
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("选择盘符"));
        QCOMPARE(m_wnd->CurrentPanel(), static_cast<QWidget*>(m_wnd->SelcUDiskPanel()));
        QCOMPARE(m_wnd->SelcUDiskPanel()->geometry(), QRect(0, 0, 567, 415));
        QCOMPARE(m_wnd->DeviceLabel()->text(), QStringLiteral("\u3000\u3000未知机型"));
        QCOMPARE(m_wnd->PathLabel()->text(), QStringLiteral("没有检测到您的设备"));
        // isHidden asks about the label itself and, unlike isVisible, does not depend on whether
        // its parents are shown.
        QVERIFY(m_wnd->PixelLabel()->isHidden());
        QVERIFY(m_wnd->SystemLabel()->isHidden());
        QCOMPARE(m_wnd->ChooseDeviceButton()->Text(), QStringLiteral("选择路径"));
        QVERIFY(m_wnd->ChooseDeviceButton()->isEnabled());
        QVERIFY(!m_wnd->EjectLink()->isEnabled());
    }

    // The left pane shows the window background under it.
    void PaneLooksThroughToTheBackground() {
        // grab renders the window with its children, so a pane that painted a ground of its own
        // would differ from background picture 1 at these points.
        const QImage shot = m_wnd->grab().toImage();
        const QImage bg = SkinImage(1).toImage();
        for (QPoint p : {QPoint(150, 520), QPoint(20, 400), QPoint(203, 480)})
            QCOMPARE(shot.pixel(p), bg.pixel(p));
    }

    void RemovableRoot() {
        // A path inside the disk gives the disk's root: PHONE/velantordata50 leads to PHONE. The
        // folder that holds PHONE is not on the disk and gives an empty string, as does an empty
        // path.
        QCOMPARE(QString::fromStdU16String(ucSelcUDisk::RemovableRootOf(m_phone + "/velantordata50")),
                 m_phone);
        QVERIFY(ucSelcUDisk::RemovableRootOf(m_root.path()).empty());
        QVERIFY(ucSelcUDisk::RemovableRootOf(QString()).empty());
    }

    void DataFunctionsWithoutPhone() {
        m_wnd->OnFunc_ClickAdvice();
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("意见反馈"));
        QCOMPARE(m_wnd->CurrentPanel(), nullptr);  // that panel is not part of this build
        m_wnd->Seal().bCheckData = 1;              // a catalogue load runs: ignored
        m_wnd->OnFunc_ClickDataManage(1);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("意见反馈"));
        // Cleared before the click, which would otherwise be ignored like the call above. With no
        // phone connected, the map update button leads to the disk selection.
        m_wnd->Seal().bCheckData = 0;
        QTest::mouseClick(m_wnd->MapUpdateButton(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("选择盘符"));
        QCOMPARE(m_wnd->CurrentPanel(), static_cast<QWidget*>(m_wnd->SelcUDiskPanel()));
    }

    void MessageFromWorker() {
        QString shown;
        // Set up before the message is sent, because the box is modal and something has to close
        // it before the worker's call can end.
        OnNextModal([&shown](QWidget* box) {
            shown = qobject_cast<frmMsg*>(box)->ShownText();
            QTest::keyClick(box, Qt::Key_Return);
        });
        OnWorker([&] {
            // The text travels as a bare pointer in the message, so it must stay alive until it
            // has been shown; a string literal does.
            m_wnd->Host().Send(UMSG_SHOWMSG, reinterpret_cast<std::intptr_t>(u"来自工作线程的消息"), 1);
        });
        QCOMPARE(shown, QStringLiteral("\u3000\u3000来自工作线程的消息"));
    }

    // A box a running step sends tells its failure's reason under the text, and the log;
    // one from no step has no note. Only the design's text is in the text.
    void MessageFromAStep_data() {
        // Decides bRunning alone. The failure is recorded in both rows, so the flag is what
        // separates a step's box from any other.
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("note");
        // Only the beginning of the note, up to the log label. The log's path differs between
        // machines, so its end is checked separately against "log.log".
        QTest::newRow("a failing step")
            << true
            << QStringLiteral(
                   "原因：苏州市：服务器回复状态 404，地址 http://127.0.0.1/city/suzhou.zip\n日志：");
        QTest::newRow("no step") << false << QString();
    }
    void MessageFromAStep() {
        QFETCH(bool, running);
        QFETCH(QString, note);
        // The parts come back in the note in this order: the city from About, then the status and
        // the address from Answer.
        SetOprtFailure(m_wnd->Seal().stOprtData,
                       kestrel::Failure(kestrel::FailureKind::Server, u"要下载的文件不存在!")
                           .About(u"苏州市")
                           .Answer(404, "http://127.0.0.1/city/suzhou.zip"));
        m_wnd->Seal().stOprtData.bRunning = running ? 1 : 0;
        QString shown, shownNote;
        OnNextModal([&](QWidget* w) {
            auto* box = qobject_cast<frmMsg*>(w);
            shown = box->ShownText();
            shownNote = box->NoteView()->toPlainText();
            QTest::keyClick(box, Qt::Key_Return);
        });
        OnWorker([&] {
            m_wnd->Host().Send(UMSG_SHOWMSG, reinterpret_cast<std::intptr_t>(u"要下载的文件不存在!"), 1);
        });
        // The shared state is put back before the first check, since a failed one would leave the
        // function and the next test would inherit a running step.
        m_wnd->Seal().stOprtData.bRunning = 0;
        {
            // The failure is shared with worker threads, so it is replaced under its mutex.
            std::lock_guard lock(m_wnd->Seal().stOprtData.failureMutex);
            m_wnd->Seal().stOprtData.stFailure = {};
        }
        QCOMPARE(shown, QStringLiteral("\u3000\u3000要下载的文件不存在!"));
        QVERIFY2(shownNote.startsWith(note), qPrintable(shownNote));
        if (running)
            QVERIFY2(shownNote.endsWith(QStringLiteral("log.log")), qPrintable(shownNote));
    }

    void TimersRunOnTheUiThread() {
        std::atomic<int> ticks{0};
        // The callback notes a wrong thread here, and the check is made at the end on the test's
        // own thread.
        std::atomic<bool> onUi{true};
        const auto ui = QThread::currentThread();
        OnWorker([&] {
            // Set from a worker on purpose: the ticks must still arrive on the UI thread, the one
            // this test runs on.
            m_wnd->Host().SetTimer(7, 10, [&] {
                if (QThread::currentThread() != ui)
                    onUi = false;
                ++ticks;
            });
        });
        QTRY_VERIFY(ticks >= 3);
        OnWorker([&] { m_wnd->Host().KillTimer(7); });
        // Ticks run on this same thread, so none can slip in between the end of OnWorker and this
        // reading.
        const int after = ticks;
        // 60 ms is six periods of the 10 ms timer, enough for a timer still running to show itself
        // in the count.
        QTest::qWait(60);
        QCOMPARE(ticks.load(), after);
        QVERIFY(onUi);
    }

    void DeviceAreaFollowsThePhone() {
        const std::u16string mount = m_phone.toStdU16String();
        std::shared_ptr<CUDisk> disk = GetUDisk(mount);
        QVERIFY(disk);
        QVERIFY(CStrDeal::Copy(disk->m_szName, std::u16string_view(u"Kestrel N1")));
        QVERIFY(CStrDeal::Copy(disk->m_szPixel, std::u16string_view(u"480*800")));
        QVERIFY(CStrDeal::Copy(disk->m_szSystem, std::u16string_view(u"android")));
        // The disk record keeps its paths with backslashes, so the folder is converted before it
        // is copied in.
        const std::u16string root = QString(m_phone + "/velantordata50").replace('/', '\\').toStdU16String();
        QVERIFY(CStrDeal::Copy(disk->m_szAppPath, std::u16string_view(root)));
        QVERIFY(CStrDeal::Copy(disk->m_szDataPath, std::u16string_view(root + u"\\mapdata")));

        // made current from a worker thread, as the catalogue load does
        OnWorker([&] { m_wnd->Seal().SetDeviceState(disk.get()); });
        // Compared without waiting: by the time SetDeviceState returns on the worker, the labels
        // must already be up to date.
        QCOMPARE(m_wnd->DeviceLabel()->text(), QStringLiteral("Kestrel N1"));
        QCOMPARE(m_wnd->PixelLabel()->text(), QStringLiteral("屏幕：480*800"));
        QCOMPARE(m_wnd->SystemLabel()->text(), QStringLiteral("平台：android"));
        QVERIFY(!m_wnd->PixelLabel()->isHidden());
        QCOMPARE(m_wnd->ChooseDeviceButton()->Text(), QStringLiteral("更改路径"));
        // While a phone is connected the button is off, and its tooltip tells the user to unplug
        // the phone first.
        QVERIFY(!m_wnd->ChooseDeviceButton()->isEnabled());
        QCOMPARE(m_wnd->ChooseDeviceButton()->toolTip(),
                 QStringLiteral("手机已连接；拔出手机后才能选择其他路径"));
        // The data path went in with backslashes, while the tooltip shows it with forward slashes,
        // as the user knows it.
        QCOMPARE(m_wnd->PathLabel()->toolTip(),
                 QStringLiteral("地址：") + m_phone + "/velantordata50/mapdata");
        // The test gives up its own reference before the phone goes, so that it does not keep the
        // record alive.
        disk.reset();

        // the phone is pulled out: the volume monitor reports it, the area clears
        QVERIFY(QDir(m_phone).removeRecursively());
        // The removal is noticed in the background, so the label is polled for up to 15 seconds;
        // the checks after it can then be made at once.
        QTRY_COMPARE_WITH_TIMEOUT(m_wnd->PathLabel()->text(), QStringLiteral("没有检测到您的设备"), 15000);
        QCOMPARE(m_wnd->Seal().stOprtData.pDevice.load(), nullptr);
        QCOMPARE(m_wnd->DeviceLabel()->text(), QStringLiteral("\u3000\u3000未知机型"));
        QVERIFY(m_wnd->PixelLabel()->isHidden());
        QVERIFY(m_wnd->ChooseDeviceButton()->isEnabled());
    }

    // "安全弹出" in the device area, or the offer of the box that ends an install: the
    // phone is let go of through udisks2 (the stand-in on a private bus, which lists the
    // phone folder as its mount) on a worker, and the box says how it went.
    void EjectLink_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("gone");
        QTest::newRow("link, ejected") << "link" << QString() << "手机已安全弹出，可以拔下了。" << true;
        QTest::newRow("end box, ejected") << "offer" << QString() << "手机已安全弹出，可以拔下了。" << true;
        QTest::newRow("busy") << "link"
                              << "org.freedesktop.UDisks2.Error.DeviceBusy"
                              << "gio（进程 9）" << false;
        QTest::newRow("not authorised") << "link"
                                        << "org.freedesktop.UDisks2.Error.NotAuthorized"
                                        << "系统不允许您弹出这个磁盘" << false;
    }
    void EjectLink() {
        QFETCH(QString, from);
        QFETCH(QString, error);
        QFETCH(QString, says);
        QFETCH(bool, gone);
        // DeviceAreaFollowsThePhone deleted the phone folder, so it is made again here.
        QVERIFY(QDir().mkpath(m_phone + "/velantordata50/mapdata"));
        std::shared_ptr<CUDisk> disk = GetUDisk(m_phone.toStdU16String());
        QVERIFY(CStrDeal::Copy(disk->m_szName, std::u16string_view(u"Kestrel N1")));
        // Its data root: a volume of another test coming or going leaves the phone current.
        const std::u16string root = QString(m_phone + "/velantordata50").replace('/', '\\').toStdU16String();
        QVERIFY(CStrDeal::Copy(disk->m_szAppPath, std::u16string_view(root)));
        m_wnd->Seal().SetDeviceState(disk.get());
        LinkLabel* link = m_wnd->EjectLink();
        QVERIFY(link->isVisible());
        QVERIFY(link->isEnabled());
        QCOMPARE(link->text(), QStringLiteral("安全弹出手机"));
        // Not while the phone is being read.
        m_wnd->Seal().bCheckData = 1;
        // The flag is set directly, with no call that would refresh the link, so the link is
        // polled until it has followed.
        QTRY_VERIFY(!link->isEnabled());
        m_wnd->Seal().bCheckData = 0;
        QTRY_VERIFY(link->isEnabled());

        UDisksStandin::Setup setup;
        // The block device is mounted at the phone folder and belongs to the drive "Phone" listed
        // next, which is how the program gets from the folder to the drive.
        setup.blocks = {{"sdc1", m_phone.toStdString(), "Phone"}};
        setup.drives = {{"Phone"}};
        // The process named in this error text comes back in the box of the busy row: "process 9
        // gio" is shown as "gio（进程 9）".
        if (!error.isEmpty())
            setup.unmountError = {error.toStdString(), "Error unmounting: target is busy (process 9 gio)"};
        UDisksStandin udisks(setup);

        // The result's box; the box that ends the install is answered by its offer.
        const QString doneText = QStringLiteral("\u3000\u3000已完成操作!");
        QString shown;
        bool panesOff = false;
        // Both the box that ends the install and the result's box are frmMsg. The second function
        // turns down the first of them by its text, so this handler waits for the result.
        OnNextModal(
            [&](QWidget* w) {
                shown = qobject_cast<frmMsg*>(w)->ShownText();
                QTest::keyClick(w, Qt::Key_Return);
            },
            [&](QWidget* w) {
                auto* box = qobject_cast<frmMsg*>(w);
                return box && box->ShownText() != doneText;
            });
        if (from == "offer") {
            // The offer to eject sits on the box's No button.
            OnNextModalOf<frmMsg>([](frmMsg* box) { QTest::mouseClick(box->NoButton(), Qt::LeftButton); });
            m_wnd->ShowDoneMsg(u"已完成操作!");
            // The eject may still be running or may already have shown its result when this is
            // reached, so either one will do.
            QTRY_VERIFY(m_wnd->IsEjecting() || !shown.isEmpty());
        } else {
            link->Click();
        }
        // Looked at straight after the click, while the worker is still busy: the function pane
        // must be off for that time.
        panesOff = !m_wnd->FunctionPane()->isEnabled() && m_wnd->IsEjecting();
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 30000);
        QVERIFY(shown.contains(says));
        // Coming from the offer, the eject can be over before the line above looks, so there the
        // pane's state is not required.
        QVERIFY(panesOff || from == "offer");
        QVERIFY(!m_wnd->IsEjecting());
        QVERIFY(m_wnd->FunctionPane()->isEnabled());
        // Success alone drops the phone. After a refusal it stays current, and the link stays on
        // for another try.
        QCOMPARE(m_wnd->Seal().stOprtData.pDevice.load() == nullptr, gone);
        QCOMPARE(link->isEnabled(), !gone);
        QCOMPARE(m_wnd->PathLabel()->text() == QStringLiteral("没有检测到您的设备"), gone);
        QCOMPARE(udisks.Calls().size(), std::size_t(gone ? 2 : 1));
        disk.reset();
        // In the refused rows the phone is still current, so it is cleared here for the next row.
        m_wnd->Seal().SetDeviceState(nullptr);
        MoveAllUDisk();
    }

    // The folder browser speaks Chinese only: no size, type or date column; a folder
    // must be chosen before it can be confirmed; Escape closes it.
    void FolderBrowserTexts() {
        FolderBrowser browser(QStringLiteral("请选择手机所在的盘符"));
        QCOMPARE(browser.windowTitle(), QStringLiteral("请选择手机所在的盘符"));
        QStringList labels;
        for (QLabel* l : browser.findChildren<QLabel*>())
            labels << l->text();
        // The whole list is compared, so an added label fails the test as surely as a changed
        // text.
        QCOMPARE(labels, (QStringList{"请选择手机所在的盘符", "可移动磁盘：", "文件夹："}));
        QCOMPARE(browser.OkButton()->text(), QStringLiteral("确定"));
        QCOMPARE(browser.CancelButton()->text(), QStringLiteral("取消"));
        QVERIFY(browser.Tree()->isHeaderHidden());
        // Column 0 holds the folder names and stays; the model's other columns are hidden.
        for (int c = 1; c < browser.Tree()->model()->columnCount(); ++c)
            QVERIFY(browser.Tree()->isColumnHidden(c));
        QVERIFY(!browser.Tree()->isColumnHidden(0));

        QVERIFY(!browser.OkButton()->isEnabled());
        // A path that does not exist keeps the button off even though the box is no longer empty.
        browser.PathBox()->setText(m_root.filePath("no such folder"));
        QVERIFY(!browser.OkButton()->isEnabled());
        browser.SetFolder(m_root.path());
        QVERIFY(browser.OkButton()->isEnabled());
        QCOMPARE(browser.Folder(), QDir::cleanPath(m_root.path()));

        bool rejected = false;
        connect(&browser, &QDialog::rejected, this, [&rejected] { rejected = true; });
        browser.show();
        QTest::keyClick(&browser, Qt::Key_Escape);
        QVERIFY(rejected);
    }

    // It opens at the phone chosen last while that folder exists, else where removable
    // disks are mounted, else in the home folder.
    void FolderBrowserStart_data() {
        // ROOT and HOME stand for folders whose paths are known only at run time; expand puts them
        // in, so "ROOT/gone" becomes a missing folder below m_root.
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("start");
        QTest::newRow("remembered") << "ROOT"
                                    << "ROOT";
        QTest::newRow("remembered but gone") << "ROOT/gone"
                                             << "HOME";
        QTest::newRow("none") << ""
                              << "HOME";
    }
    void FolderBrowserStart() {
        QFETCH(QString, remembered);
        QFETCH(QString, start);
        const QByteArray user = qgetenv("USER");
        const QByteArray home = qgetenv("HOME");
        QTemporaryDir fakeHome;
        // With a user that does not exist, no mount folder of the real one is found, and the
        // search falls through to HOME, here an empty temporary folder.
        qputenv("USER", "kestrel-no-such-user");
        qputenv("HOME", fakeHome.path().toLocal8Bit());
        auto expand = [&](QString s) {
            return s.replace("ROOT", m_root.path()).replace("HOME", fakeHome.path());
        };
        const QString got = FolderBrowser::StartFolder(expand(remembered));
        // The environment belongs to the whole process, so it is restored before the comparison,
        // which may leave the function.
        qputenv("USER", user);
        qputenv("HOME", home);
        QCOMPARE(QDir::cleanPath(got), QDir::cleanPath(expand(start)));
    }

    void SecondStartBringsTheWindowForward() {
        // Minimised first, so that the window coming back shows the request has arrived.
        m_wnd->showMinimized();
        QTRY_VERIFY(m_wnd->isMinimized());
        SingleInstance second(m_root.path());
        QCOMPARE(second.Acquire(), SingleInstance::Result::Running);
        QVERIFY(second.ForwardActivate());
        QTRY_VERIFY(!m_wnd->isMinimized());
    }

    // The browser again after a folder on no removable disk; cancelling leaves the panel.
    void DiskSelectionRefusesAFixedDisk() {
        QString shown;
        bool reopened = false;
        // Each handler is set up inside the one before it, in the order the windows come: browser,
        // message, browser again. Rejecting the last one ends the round.
        OnNextModalOf<FolderBrowser>([&](FolderBrowser* dlg) {
            QCOMPARE(dlg->windowTitle(), QStringLiteral("请选择手机所在的盘符"));
            OnNextModalOf<frmMsg>([&](frmMsg* box) {
                shown = box->ShownText();
                OnNextModalOf<FolderBrowser>([&](FolderBrowser* again) {
                    // True only if the second browser came up and does not carry over the folder
                    // just refused.
                    reopened = again->PathBox()->text().isEmpty();
                    again->reject();
                });
                QTest::keyClick(box, Qt::Key_Return);
            });
            // m_root exists, so the browser accepts it, but it lies on no removable disk, as
            // RemovableRoot shows.
            dlg->SetFolder(m_root.path());
            dlg->accept();
        });
        // Comes back after all three windows are closed, so the results can be compared at once.
        m_wnd->SelcUDiskPanel()->SetUDsik();
        QCOMPARE(shown, QStringLiteral("\u3000\u3000请选择U盘"));
        QVERIFY(reopened);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("选择盘符"));
        QCOMPARE(m_wnd->Seal().bCheckData.load(), 0);
    }

    // A folder on the phone's volume starts the catalogue load; a phone without the
    // navigation application is reported and the disk selection comes back.
    void DiskSelectionStartsTheLoad() {
        QVERIFY(QDir().mkpath(m_phone + "/velantordata50"));
        OnNextModalOf<FolderBrowser>([&](FolderBrowser* dlg) {
            dlg->SetFolder(m_phone + "/velantordata50");
            dlg->accept();
        });
        QString shown;
        m_wnd->SelcUDiskPanel()->SetUDsik();
        // Set up after SetUDsik has returned, because this message comes from the load, which is
        // still running then.
        OnNextModalOf<frmMsg>([&](frmMsg* box) {
            shown = box->ShownText();
            QTest::keyClick(box, Qt::Key_Return);
        });
        // the notice comes first (not acknowledged before); that panel is not part of this build
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("注意事项"));
        // The load goes on by itself while this thread handles events, hence the polling with a
        // long limit.
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringLiteral("\u3000\u3000机型未知，请首先运行Kestrel导航"),
                                  15000);
        QTRY_COMPARE(m_wnd->PanelTitle(), QStringLiteral("选择盘符"));
        QCOMPARE(m_wnd->Seal().bCheckData.load(), 0);
    }

    // The phone folder chosen last is kept in Config.ini; the browser opens there next
    // time, with it chosen.
    void ChosenPhoneIsRemembered() {
        char16_t sz[KS_MAX_PATH] = {};
        m_wnd->Seal().stUserConf.Read(u"Config", u"PhonePath", u"", sz, KS_MAX_PATH);
        const QString kept = QString::fromStdU16String(std::u16string(U16View(sz)));
        // What is kept is the folder that was chosen, not the root of its disk. It was stored by
        // the test before this one.
        QCOMPARE(kept, m_phone + "/velantordata50");
        bool expanded = false;
        // Starts as "-" so that a browser that never opened can be told from one with an empty
        // path box.
        QString chosen = QStringLiteral("-");
        OnNextModalOf<FolderBrowser>([&](FolderBrowser* dlg) {
            auto* model = qobject_cast<QFileSystemModel*>(dlg->Tree()->model());
            expanded = model && dlg->Tree()->isExpanded(model->index(kept));
            chosen = dlg->PathBox()->text();
            dlg->reject();
        });
        m_wnd->SelcUDiskPanel()->SetUDsik();
        QVERIFY(expanded);
        QCOMPARE(chosen, QDir::toNativeSeparators(kept));
    }

    void DataPanelSlotsIn() {
        // Registered long after the window opened: the window looks the factory up when the panel
        // is first needed. The panel is also kept in m_data for this test and the next.
        frmMainWnd::s_panels.oprtData = [this](CKSeal&, QWidget* parent) {
            return m_data = new FixtureDataPanel(parent);
        };
        m_wnd->OnFunc_ClickDataManage(-2);  // the catalogue load's start: no checks
        QVERIFY(m_data);
        QCOMPARE(m_wnd->CurrentPanel(), static_cast<QWidget*>(m_data));
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("地图更新"));
        // The start value -2 reaches the panel as operation 1, the one titled "地图更新".
        QCOMPARE(m_data->shown, std::vector<std::int32_t>{1});
        QCOMPARE(m_data->geometry(), QRect(0, 0, 567, 415));

        m_wnd->Host().Post(UMSG_OPERATE, 3, 4);
        // Post does not wait for the message to be handled, so its arrival is polled; both numbers
        // must come through unchanged.
        QTRY_COMPARE(m_data->messages.size(), std::size_t(1));
        QCOMPARE(m_data->messages[0], std::make_pair(3, 4));

        m_data->loading = 1;  // a download to the PC needs no phone
        QVERIFY(m_wnd->IsInDownloadStep());
        // No phone is connected, which in DataFunctionsWithoutPhone led to the disk selection; the
        // running download lets this call through to the panel.
        m_wnd->OnFunc_ClickDataManage(2);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("数据管理"));
        QCOMPARE(m_data->shown.back(), 2);
        m_data->loading = 0;
    }

    // Last: a refused close leaves the window up but no longer activatable.
    void CloseRefusedWhileOperating() {
        QVERIFY(m_data);
        m_data->operating = 1;
        // Both ways of changing the panel are tried, the direct call, which answers 0, and the
        // device function. The data panel has to stay in front.
        QCOMPARE(m_wnd->OnFunc_ShowCtrl(nullptr, QStringLiteral("选择盘符"), m_wnd->SelcUDiskPanel()), 0);
        m_wnd->OnFunc_GetDeviceRoot(nullptr);
        QCOMPARE(m_wnd->CurrentPanel(), static_cast<QWidget*>(m_data));

        bool boxShown = false;
        // Set up before close is called, since the box that explains the refusal is modal and
        // holds up that call.
        OnNextModal([&boxShown](QWidget* box) {
            boxShown = true;
            QTest::keyClick(box, Qt::Key_Return);
        });
        QVERIFY(!m_wnd->close());
        QVERIFY(boxShown);
        QVERIFY(m_wnd->isVisible());
        // The flag is already cleared when the close is refused and is not set again; the
        // activation below depends on it.
        QCOMPARE(m_wnd->Seal().bfrmMainInit.load(), 0);

        m_wnd->showMinimized();
        QTRY_VERIFY(m_wnd->isMinimized());
        m_wnd->Host().Post(UMSG_ACTIVATE, 0, 0);
        // Nothing is expected to happen, so there is nothing to poll for; the wait gives the
        // posted message time to be handled.
        QTest::qWait(100);
        QVERIFY(m_wnd->isMinimized());
        // The panel reports itself idle again, so the window can be closed in cleanupTestCase.
        m_data->operating = 0;
    }
};

// The test class is declared in this .cpp, so its moc output is included after the main function.
QTEST_MAIN(MainWndTest)
#include "MainWndTest.moc"
