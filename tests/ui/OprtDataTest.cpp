// The notice and the data management panel in the main window, against the stand-in and
// a demo phone folder: the list in both modes, choosing, download and install, delete,
// cancel and resume, the loading state and the closing rule.

#include "SeamsGuard.h"
#include "Standin.h"
#include "UiTestSupport.h"
#include "app/KSeal.h"
#include "app/ProgressText.h"
#include "core/Ini.h"
#include "operations/OprtData.h"
#include "ui/LabelButton.h"
#include "ui/UiLocale.h"
#include "ui/UiWorker.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"
#include "ui/ucNotice.h"
#include "ui/ucOprtData.h"
#include "ui/ucSelcUDisk.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Record indexes of the demo catalogue.
enum Demo {
    kBase = 0,       // 全国基础地图, older on the phone
    kTraffic = 1,    // 实时交通数据, current
    kTheme = 2,      // 导航主题, current
    kBeijingP = 3,   // 北京市 (province)
    kBeijing = 4,    // 北京市, older
    kJiangsu = 5,    // 江苏省
    kNanjing = 6,    // 南京市, current
    kSuzhou = 7,     // 苏州市, not on the phone
    kGuangdong = 8,  // 广东省
    kGuangzhou = 9,  // 广州市, not on the phone
    kShenzhen = 10,  // 深圳市, older
};

const QColor kGreen(0, 128, 0), kRed(255, 0, 0), kGrey(128, 128, 128), kBlack(0, 0, 0);

// Answers every skinned message box as it opens and keeps its text.
class BoxAnswers {
public:
    explicit BoxAnswers(bool yes = true) : m_yes(yes) {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<frmMsg*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QString text = box->ShownText();
            while (text.startsWith(QChar(0x3000)))
                text.remove(0, 1);
            texts << text;
            notes << box->NoteView()->toPlainText();
            twoButtons << box->NoButton()->isVisible();
            // A warning is not confirmed by Enter: its "确定" is clicked.
            if (m_yes)
                QTest::mouseClick(box->YesButton(), Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        m_poll.start();
    }
    bool Saw(const QString& text) const { return texts.contains(text); }
    QStringList texts;
    QStringList notes;
    QList<bool> twoButtons;

private:
    bool m_yes;
    QTimer m_poll;
};

}  // namespace

class OprtDataTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_served, m_phone;
    std::unique_ptr<Standin> m_standin;
    std::unique_ptr<DemoAppDir> m_app;
    MainWindowFixture m_main;
    frmMainWnd* m_wnd = nullptr;  // m_main's

    ucOprtData* Panel() const { return qobject_cast<ucOprtData*>(m_wnd->CurrentPanel()); }
    int Value(int record, int slot) const {
        return m_wnd->Seal().stOprtData.stData.stDataInfo.pDataVers[record].bCheck[slot];
    }
    int State(int record) const {
        return m_wnd->Seal().stOprtData.stData.stDataInfo.pDataVers[record].nState;
    }
    QString Pnd() const { return m_phone + "/velantordata50/"; }
    QString PcFolder() const { return m_app->Path() + "/Data/KS-N810/V13.2.1102.0030/"; }

    void Demo(const QStringList& args) {
        QProcess gen;
        gen.start(QStringLiteral(KESTREL_DEMO_DATA_PATH), args);
        QVERIFY(gen.waitForFinished(60000));
        QCOMPARE(gen.exitCode(), 0);
    }

    // A fresh demo phone and an empty PC data folder.
    void FreshPhone() {
        QVERIFY(QDir(Pnd()).removeRecursively());
        QVERIFY(QDir(m_app->Path() + "/Data").removeRecursively());
        Demo({"--phone", m_phone, "--size", "2M"});
    }

    // The disk is chosen; waits until the data list of the given mode shows the catalogue.
    void LoadList() {
        m_wnd->Seal().StartCityList(ucSelcUDisk::RemovableRootOf(m_phone));
        QTRY_VERIFY_WITH_TIMEOUT(!m_wnd->Seal().bCheckData, 30000);
        QTRY_VERIFY(Panel());
        QTRY_VERIFY(Panel()->VersionLabel()->text().startsWith(QStringLiteral("最新版本号：")));
    }

    void ClickRow(int record) {
        ucOprtData* p = Panel();
        QTreeWidgetItem* row = p->RowOf(record);
        QVERIFY(row);
        QTest::mouseClick(p->Tree()->viewport(), Qt::LeftButton, {}, p->CheckRect(row).center());
    }

    void ClickButton(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10)); }

    void SetRate(int bytesPerSecond) {
        for (const char* pkg : {"/city/suzhou.zip", "/city/guangzhou.zip", "/base/china.zip",
                                "/city/beijing.zip", "/city/shenzhen.zip"})
            m_standin->Get(std::string("/_fault?path=") + pkg +
                           (bytesPerSecond ? "&rate=" + std::to_string(bytesPerSecond) : std::string()));
    }

private slots:
    void initTestCase() {
        m_served = m_root.filePath("served");
        m_phone = m_root.filePath("PHONE");
        QVERIFY(QDir().mkpath(m_served));
        QVERIFY(QDir().mkpath(m_phone));
        Demo({"--served", m_served, "--size", "2M"});
        m_standin = std::make_unique<Standin>(m_served.toStdString());
        const QByteArray url = QByteArray::fromStdString(m_standin->URL());
        m_app = std::make_unique<DemoAppDir>("[Web]\nMapData=" + url + "/mapdata\n");
        qputenv("KESTREL_REMOVABLE", m_phone.toLocal8Bit());
        frmMainWnd::s_panels.oprtData = [](CKSeal& seal, QWidget* parent) {
            return new ucOprtData(seal, parent);
        };
        frmMainWnd::s_panels.notice = [](CKSeal& seal, QWidget* parent) {
            return new ucNotice(seal, parent);
        };
        m_main.Open(m_root.path());
        if (QTest::currentTestFailed())
            return;
        m_wnd = m_main.Window();
    }

    void cleanupTestCase() { m_main.Close(); }

    void init() {
        m_standin->Get("/_reset");
        FreshPhone();
    }

    // Qt's own dialogs (the folder browser, standard buttons) speak Chinese too.
    void QtTextsInChinese() {
        QTranslator translator;
        QVERIFY(LoadQtTranslation(translator));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
    }

    // The first start after choosing a phone shows the notice; its tick decides whether
    // the next start shows it again, and an unchanged tick writes nothing.
    void Notice_data() {
        QTest::addColumn<bool>("tick");
        QTest::newRow("left unticked") << false;
        QTest::newRow("ticked") << true;
    }
    void Notice() {
        QFETCH(bool, tick);
        m_wnd->Seal().stUserParam.bKnowNotice = 0;
        QFile::remove(m_app->Path() + "/Config.ini");
        m_wnd->Seal().StartCityList(ucSelcUDisk::RemovableRootOf(m_phone));
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("注意事项"));
        auto* notice = qobject_cast<ucNotice*>(m_wnd->CurrentPanel());
        QVERIFY(notice);
        QCOMPARE(notice->geometry(), QRect(0, 0, 567, 415));
        QCOMPARE(notice->KnowBox()->pos(), QPoint(23, 332));
        QCOMPARE(notice->KnowBox()->text(), QStringLiteral("好的，我知道了(以后不再显示)。"));
        QCOMPARE(notice->OkButton()->geometry(), QRect(256, 372, 76, 25));
        QCOMPARE(notice->OkButton()->Text(), QStringLiteral("确 定"));
        QVERIFY(!notice->KnowBox()->isChecked());
        if (tick)
            QTest::mouseClick(notice->KnowBox(), Qt::LeftButton, {},
                              QPoint(6, notice->KnowBox()->height() / 2));
        QCOMPARE(notice->KnowBox()->isChecked(), tick);
        ClickButton(notice->OkButton());
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("地图更新"));
        QVERIFY(Panel());
        QTRY_VERIFY_WITH_TIMEOUT(!m_wnd->Seal().bCheckData, 30000);
        QCOMPARE(m_wnd->Seal().stUserParam.bKnowNotice, tick ? 1 : 0);
        const QString conf = m_app->Path() + "/Config.ini";
        QCOMPARE(QFile::exists(conf), tick);  // nothing written when the tick is unchanged
        if (tick) {
            CIni ini;
            ini.SetPath(QString(conf).replace('/', '\\').toStdU16String());
            QCOMPARE(ini.Read(u"Config", u"KnowNotice", 0), 1);
            // the next start goes straight to the data list
            m_wnd->Seal().StartCityList(ucSelcUDisk::RemovableRootOf(m_phone));
            QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("地图更新"));
            QTRY_VERIFY_WITH_TIMEOUT(!m_wnd->Seal().bCheckData, 30000);
        }
        QFile c(conf);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.write("[Config]\nCreateLnk=1\nKnowNotice=1\n");
        m_wnd->Seal().stUserParam.bKnowNotice = 1;
    }

    // While the catalogue is being built the panel says so, and the rows, the boxes and the
    // buttons take no input: the load frees the records they would touch.
    void LoadingIgnoresInput() {
        LoadList();
        QFile delay(m_served + "/answers/mapdata.delay");
        QVERIFY(QDir().mkpath(m_served + "/answers"));
        QVERIFY(delay.open(QIODevice::WriteOnly));
        delay.write("1500");
        delay.close();
        BoxAnswers boxes;
        m_wnd->Seal().StartCityList(ucSelcUDisk::RemovableRootOf(m_phone));
        ucOprtData* p = Panel();
        QVERIFY(p);
        QCOMPARE(p->VersionLabel()->text(), QStringLiteral("正在获取数据信息..."));
        QVERIFY(!p->LoadButton()->isEnabled());
        QVERIFY(!p->UpdateButton()->isEnabled());
        QVERIFY(m_wnd->Seal().bCheckData);
        ClickRow(kSuzhou);
        ClickButton(p->AllBox());
        QTest::mouseClick(p->InvertLink(), Qt::LeftButton, {}, QPoint(5, 5));
        p->ClickLoadWeb();
        p->ClickDel();
        QCOMPARE(p->AllBox()->checkState(), Qt::Unchecked);
        QTRY_VERIFY_WITH_TIMEOUT(!m_wnd->Seal().bCheckData, 30000);
        QVERIFY(QFile::remove(m_served + "/answers/mapdata.delay"));
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(!p->IsOperate());
        for (int i = 0; i < m_wnd->Seal().stOprtData.stData.stDataInfo.nDataNum; ++i)
            QCOMPARE(Value(i, CHECK_INSTALL), 0);
    }

    // Install mode from the list to the phone: states and colours, a choice, the download
    // with its progress, the install, and the rows turning current.
    void InstallFlow_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("chosen");     // records chosen after the clicks
        QTest::addColumn<QList<int>>("installed");  // records current afterwards
        QTest::newRow("province") << QList<int>{kJiangsu} << QList<int>{kJiangsu, kSuzhou}
                                  << QList<int>{kSuzhou};
        QTest::newRow("city") << QList<int>{kGuangzhou} << QList<int>{kGuangdong, kGuangzhou}
                              << QList<int>{kGuangzhou};
        QTest::newRow("city, then its province")
            << QList<int>{kShenzhen, kGuangdong} << QList<int>{} << QList<int>{};
    }
    void InstallFlow() {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, chosen);
        QFETCH(QList<int>, installed);
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        ucOprtData* p = Panel();
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("地图更新"));
        QCOMPARE(p->VersionLabel()->text(), QStringLiteral("最新版本号：V13.2.1102.0030"));
        QVERIFY(p->LoadButton()->isVisible() && p->UpdateButton()->isVisible() &&
                !p->DelButton()->isVisible());
        QVERIFY(p->InvertLink()->isVisible());
        QVERIFY(!p->InfoLabel()->isVisible() && !p->ProgressBar()->isVisible());
        QCOMPARE(p->CancelLink()->text(), QStringLiteral("取消下载"));
        QVERIFY(!p->CancelLink()->isEnabled());

        const struct {
            int record;
            QString text;
            QColor colour;
            int depth;
        } rows[] = {
            {kBase, "全国基础地图(服务器有新数据)", kRed, 0},
            {kTraffic, "实时交通数据", kGrey, 0},
            {kTheme, "导航主题", kGrey, 0},
            {kBeijingP, "北京市", kBlack, 0},
            {kBeijing, "北京市(服务器有新数据)", kRed, 1},
            {kJiangsu, "江苏省", kBlack, 0},
            {kNanjing, "南京市", kGrey, 1},
            {kSuzhou, "苏州市(手机没有数据)", kGreen, 1},
            {kGuangzhou, "广州市(手机没有数据)", kGreen, 1},
            {kShenzhen, "深圳市(服务器有新数据)", kRed, 1},
        };
        for (const auto& r : rows) {
            QTreeWidgetItem* item = p->RowOf(r.record);
            QVERIFY2(item, qPrintable(r.text));
            QCOMPARE(item->text(0), r.text);
            QCOMPARE(item->foreground(0).color(), r.colour);
            QCOMPARE(item->parent() != nullptr, r.depth == 1);
        }
        QCOMPARE(p->Tree()->topLevelItemCount(), 6);
        const tagKSDataVer* recs = m_wnd->Seal().stOprtData.stData.stDataInfo.pDataVers.get();
        for (int record : {kBase, kSuzhou})
            QCOMPARE(p->RowOf(record)->text(1), QString::fromStdString(GetDataSizeStr(recs[record].nSize)));
        // a province is no package: it shows what its cities weigh
        QCOMPARE(recs[kJiangsu].nSize, 0);
        QCOMPARE(p->RowOf(kJiangsu)->text(1),
                 QString::fromStdString(GetDataSizeStr(recs[kNanjing].nSize + recs[kSuzhou].nSize)));

        // a click on a row's text chooses nothing; on its image it does
        QTest::mouseClick(p->Tree()->viewport(), Qt::LeftButton, {},
                          p->Tree()->visualItemRect(p->RowOf(kSuzhou)).center());
        QCOMPARE(Value(kSuzhou, CHECK_INSTALL), 0);
        for (int record : clicks)
            ClickRow(record);
        for (int i = 0; i < m_wnd->Seal().stOprtData.stData.stDataInfo.nDataNum; ++i)
            QCOMPARE(Value(i, CHECK_INSTALL), chosen.contains(i) ? 1 : 0);
        QCOMPARE(p->AllBox()->checkState(), chosen.isEmpty() ? Qt::Unchecked : Qt::PartiallyChecked);

        BoxAnswers boxes;
        if (chosen.isEmpty()) {
            ClickButton(p->LoadButton());
            QTRY_VERIFY(boxes.Saw(QStringLiteral("您还未选数据，请选择！")));
            QVERIFY(!p->IsOperate());
            return;
        }
        SetRate(60000);  // about four seconds a package: the timer reports progress
        ClickButton(p->LoadButton());
        QVERIFY(p->IsOperate());
        QVERIFY(p->IsLoadWebData());
        QCOMPARE(p->CancelLink()->text(), QStringLiteral("取消下载"));
        QVERIFY(p->CancelLink()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(p->InfoLabel()->text().startsWith(QStringLiteral("将花费")), 15000);
        QVERIFY(p->InfoLabel()->text().endsWith(QStringLiteral("时间下载到电脑，可以将手机拔出")));
        QVERIFY(p->TotalSizeLabel()->text().startsWith(QStringLiteral("总计下载大小：")));
        QVERIFY(p->SpeedLabel()->text().startsWith(QStringLiteral("速度：")));
        QVERIFY(p->PercentLabel()->text().endsWith('%'));
        QTRY_VERIFY_WITH_TIMEOUT(p->ProgressBar()->width() > 0, 15000);
        QVERIFY(p->ProgressBar()->width() <= 508);
        // every other function waits for the operation
        m_wnd->OnFunc_ClickDataManage(2);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("地图更新"));

        QTRY_VERIFY_WITH_TIMEOUT(boxes.Saw(QStringLiteral("已完成操作!")), 60000);
        QTRY_VERIFY(!p->IsOperate());
        SetRate(0);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("已完成操作!")});
        for (int record : installed) {
            QCOMPARE(State(record), int(STATE_SAME));
            QCOMPARE(p->RowOf(record)->foreground(0).color(), kGrey);
            QVERIFY(!p->RowOf(record)->text(0).contains('('));
        }
        QVERIFY(QFile::exists(Pnd() + (installed.contains(kSuzhou) ? "mapdata/dbdata/suzhou/map.dat"
                                                                   : "mapdata/dbdata/guangzhou/map.dat")));
        QCOMPARE(p->Step(), int(STEP_DOWNLOAD));
        QVERIFY(!p->InfoLabel()->isVisible());
    }

    // A package that waits complete on the PC says so, unless the phone has it already;
    // before a download the panel tells what the choice needs and the room on both sides.
    void DownloadedRowsAndThePlan() {
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        tagKSDataVer* recs = m_wnd->Seal().stOprtData.stData.stDataInfo.pDataVers.get();
        for (int record : {kSuzhou, kNanjing})
            std::memcpy(recs[record].szPCVer, recs[record].szVer, sizeof recs[record].szPCVer);
        m_wnd->OnFunc_ClickDataManage(1);
        ucOprtData* p = Panel();
        QCOMPARE(p->RowOf(kSuzhou)->text(0), QStringLiteral("苏州市(手机没有数据)(已下载)"));
        QCOMPARE(p->RowOf(kSuzhou)->foreground(0).color(), kGreen);
        QCOMPARE(p->RowOf(kNanjing)->text(0), QStringLiteral("南京市"));  // current on the phone
        QCOMPARE(p->RowOf(kGuangzhou)->text(0), QStringLiteral("广州市(手机没有数据)"));

        auto need = [p] { return p->PlanLabel()->text().section('\n', 0, 0); };
        QVERIFY(p->PlanLabel()->isVisible());
        QCOMPARE(need(), QStringLiteral("所选数据需下载：0 B"));
        ClickRow(kSuzhou);  // already on the PC
        QCOMPARE(need(), QStringLiteral("所选数据需下载：0 B"));
        ClickRow(kGuangzhou);
        QCOMPARE(need(), QStringLiteral("所选数据需下载：") +
                             QString::fromStdString(GetDataSizeStr(recs[kGuangzhou].nSize)).trimmed());
        const QString room = p->PlanLabel()->text().section('\n', 1);
        QVERIFY2(room.startsWith(QStringLiteral("电脑可用：")) &&
                     room.contains(QStringLiteral("\u3000手机可用：")) &&
                     !room.contains(QStringLiteral("未知")) && !room.contains(QStringLiteral("未连接")),
                 qPrintable(room));

        m_wnd->OnFunc_ClickDataManage(2);  // delete mode downloads nothing
        QVERIFY(!p->PlanLabel()->isVisible());
    }

    // In install mode select-all on a phone where everything is current says so and stays unticked.
    void SelectAllWhenEverythingIsCurrent() {
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        tagKSDataInfo& info = m_wnd->Seal().stOprtData.stData.stDataInfo;
        for (int i = 0; i < info.nDataNum; ++i)
            if (info.pDataVers[i].szVer[0])
                info.pDataVers[i].nState = STATE_SAME;
        m_wnd->OnFunc_ClickDataManage(1);
        ucOprtData* p = Panel();
        BoxAnswers boxes;
        ClickButton(p->AllBox());
        QTRY_VERIFY(boxes.Saw(QStringLiteral("您使用的已经是该软件版本的出厂预装数据！")));
        QCOMPARE(p->AllBox()->checkState(), Qt::Unchecked);
    }

    // Delete mode: only what the phone holds beyond the required list; the confirmation
    // decides.
    void DeleteFlow_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("refused") << false;
    }
    void DeleteFlow() {
        QFETCH(bool, confirm);
        LoadList();
        m_wnd->OnFunc_ClickDataManage(2);
        ucOprtData* p = Panel();
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("数据管理"));
        QVERIFY(!p->LoadButton()->isVisible() && !p->UpdateButton()->isVisible() &&
                p->DelButton()->isVisible());
        QCOMPARE(p->DelButton()->pos(), QPoint(460, 380));
        for (int record : {kBase, kTraffic, kTheme, kSuzhou, kGuangzhou})
            QVERIFY(!p->RowOf(record));
        for (int record : {kBeijingP, kBeijing, kJiangsu, kNanjing, kGuangdong, kShenzhen})
            QVERIFY(p->RowOf(record));
        QCOMPARE(p->RowOf(kBeijing)->text(0), QStringLiteral("北京市"));
        QCOMPARE(p->RowOf(kBeijing)->foreground(0).color(), kBlack);

        ClickRow(kBeijingP);
        QCOMPARE(Value(kBeijing, CHECK_DELETE), 1);
        QCOMPARE(Value(kBeijing, CHECK_INSTALL), 0);
        BoxAnswers boxes(confirm);
        ClickButton(p->DelButton());
        QTRY_VERIFY(!boxes.texts.isEmpty());
        QCOMPARE(boxes.texts.first(), QStringLiteral("请再次确认是否删除？"));
        QCOMPARE(boxes.notes.first(), QStringLiteral("将从手机KS-N810（%1）删除：北京市").arg(m_phone));
        QVERIFY(boxes.twoButtons.first());
        if (!confirm) {
            QTest::qWait(200);
            QVERIFY(!p->IsOperate());
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY(QFile::exists(Pnd() + "mapdata/dbdata/beijing/map.dat"));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Saw(QStringLiteral("已完成操作!")), 30000);
        QTRY_VERIFY(!p->IsOperate());
        QVERIFY(!QFile::exists(Pnd() + "mapdata/dbdata/beijing/map.dat"));
        QVERIFY(!p->RowOf(kBeijing));
        QVERIFY(!p->RowOf(kBeijingP));  // the group kept no member
        QVERIFY(QFile::exists(Pnd() + "mapdata/dbdata/nanjing/map.dat"));
    }

    // The delete confirmation warns: its sign, the phone and the cities under the text,
    // "取消" focused; Enter or Escape keep the data, only "确定" (clicked, or reached with
    // Tab and pressed with Enter) deletes.
    void DeleteConfirmation_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("enter at once") << "enter" << false;
        QTest::newRow("keypad enter") << "keypad" << false;
        QTest::newRow("space on the focused cancel") << "space" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("tab to confirm, enter") << "tab enter" << true;
        QTest::newRow("confirm clicked") << "click" << true;
    }
    void DeleteConfirmation() {
        QFETCH(QString, action);
        QFETCH(bool, deleted);
        LoadList();
        m_wnd->OnFunc_ClickDataManage(2);
        ucOprtData* p = Panel();
        ClickRow(kShenzhen);
        bool warned = false, cancelFocused = false, reachedYes = true;
        QString shown, detail;
        OnNextModalOf<frmMsg>([&](frmMsg* box) {
            shown = box->ShownText();
            detail = box->NoteView()->isVisible() ? box->NoteView()->toPlainText() : QString();
            warned = box->IsWarning() && box->IconLabel()->isVisible() &&
                     !box->IconLabel()->pixmap().isNull() &&
                     box->NoteView()->x() >= box->IconLabel()->geometry().right();
            cancelFocused = box->focusWidget() == box->NoButton();
            reachedYes = AnswerBox(box, action);
        });
        BoxAnswers results;  // the box that ends the step
        ClickButton(p->DelButton());
        QCOMPARE(shown, QStringLiteral("\u3000\u3000请再次确认是否删除？"));
        QCOMPARE(detail, QStringLiteral("将从手机KS-N810（%1）删除：深圳市").arg(m_phone));
        QVERIFY(warned);
        QVERIFY(cancelFocused);
        QVERIFY(reachedYes);
        if (deleted) {
            QTRY_VERIFY_WITH_TIMEOUT(results.Saw(QStringLiteral("已完成操作!")), 30000);
            QTRY_VERIFY(!p->IsOperate());
        } else {
            QTest::qWait(200);
            QVERIFY(!p->IsOperate());
            QVERIFY(results.texts.isEmpty());
        }
        QCOMPARE(QFile::exists(Pnd() + "mapdata/dbdata/shenzhen/map.dat"), !deleted);
        QVERIFY(QFile::exists(Pnd() + "mapdata/dbdata/beijing/map.dat"));
    }

    // The confirmation names a few of the cities, then how many there are; groups and
    // records the phone does not hold are not counted, as the delete step skips them.
    void DeleteDetailNamesAFewCities_data() {
        QTest::addColumn<QList<int>>("chosen");
        QTest::addColumn<QString>("cities");
        QTest::newRow("one") << QList<int>{kNanjing} << QStringLiteral("南京市");
        QTest::newRow("three, with their groups")
            << QList<int>{kBeijingP, kBeijing, kJiangsu, kNanjing, kGuangdong, kShenzhen}
            << QStringLiteral("北京市、南京市、深圳市");
        QTest::newRow("five: three named, then the count")
            << QList<int>{kBeijing, kNanjing, kSuzhou, kGuangzhou, kShenzhen}
            << QStringLiteral("北京市、南京市、苏州市等5个");
        QTest::newRow("a city the phone does not hold")
            << QList<int>{kNanjing, kGuangzhou} << QStringLiteral("南京市");
    }
    void DeleteDetailNamesAFewCities() {
        QFETCH(QList<int>, chosen);
        QFETCH(QString, cities);
        LoadList();
        m_wnd->OnFunc_ClickDataManage(2);
        tagKSDataInfo& info = m_wnd->Seal().stOprtData.stData.stDataInfo;
        const bool fiveRow = cities.endsWith(QStringLiteral("等5个"));
        for (int i = 0; i < info.nDataNum; ++i)
            info.pDataVers[i].bCheck[CHECK_DELETE] = chosen.contains(i) ? 1 : 0;
        // Two more cities on the phone for the row that needs five.
        if (fiveRow)
            for (int i : {kSuzhou, kGuangzhou}) {
                tagKSDataVer& r = info.pDataVers[i];
                std::memcpy(r.szPNDVer, r.szVer, sizeof r.szPNDVer);
                r.nState = STATE_SAME;
            }
        QCOMPARE(Panel()->DeleteDetail(),
                 QStringLiteral("将从手机KS-N810（%1）删除：%2").arg(m_phone, cities));
        for (int i = 0; i < info.nDataNum; ++i)
            info.pDataVers[i].bCheck[CHECK_DELETE] = 0;
    }

    // Cancel during a throttled download: the partial file and its resume record stay, the
    // next download resumes from there; closing meanwhile is refused.
    void CancelLeavesResumableFiles() {
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        ucOprtData* p = Panel();
        ClickRow(kSuzhou);
        SetRate(20000);
        BoxAnswers boxes;
        ClickButton(p->LoadButton());
        QTRY_VERIFY_WITH_TIMEOUT(p->InfoLabel()->text().startsWith(QStringLiteral("将花费")), 15000);

        QVERIFY(!m_wnd->close());
        QTRY_VERIFY(boxes.Saw(QStringLiteral("正在操作，请取消操作后在关闭！")));
        QVERIFY(m_wnd->isVisible());
        m_wnd->Seal().bfrmMainInit = 1;

        QTest::mouseClick(p->CancelLink(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!p->CancelLink()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Saw(QStringLiteral("已经取消操作!")), 30000);
        QTRY_VERIFY(!p->IsOperate());
        const QString pkg = PcFolder() + "city/suzhou.zip";
        QVERIFY(QFile::exists(pkg + ".td1"));
        QFile td2(pkg + ".td2");
        QVERIFY(td2.open(QIODevice::ReadOnly));
        const QByteArray offset = td2.readAll().trimmed();
        QVERIFY(offset.toLongLong() > 0);
        QVERIFY(!QFile::exists(Pnd() + "mapdata/dbdata/suzhou/map.dat"));

        // the choice stays; the next download resumes
        SetRate(0);
        QCOMPARE(Value(kSuzhou, CHECK_INSTALL), 1);
        ClickButton(p->LoadButton());
        QTRY_VERIFY2_WITH_TIMEOUT(boxes.Saw(QStringLiteral("已完成操作!")), qPrintable(boxes.texts.join('|')),
                                  30000);
        QTRY_VERIFY(!p->IsOperate());
        QVERIFY(QString::fromStdString(m_standin->Get("/_requests")).contains("bytes=" + offset + "-"));
        QVERIFY(QFile::exists(Pnd() + "mapdata/dbdata/suzhou/map.dat"));
        QCOMPARE(State(kSuzhou), int(STATE_SAME));
    }

    // A line faster than 10 MB/s shows its speed and the time left, not 0 and 0:00:00.
    void SpeedOnAFastLine() {
        Demo({"--served", m_served, "--size", "96M"});
        struct Restore {
            OprtDataTest* t;
            ~Restore() { t->Demo({"--served", t->m_served, "--size", "2M"}); }
        } restore{this};
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        ucOprtData* p = Panel();
        ClickButton(p->AllBox());
        SetRate(24 * 1048576);
        BoxAnswers boxes;
        QStringList speeds, infos;
        QTimer look;
        look.setInterval(100);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (p->SpeedLabel()->isVisible() && !p->SpeedLabel()->text().isEmpty())
                speeds << p->SpeedLabel()->text();
            if (p->InfoLabel()->isVisible())
                infos << p->InfoLabel()->text();
        });
        look.start();
        ClickButton(p->LoadButton());
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Saw(QStringLiteral("已完成操作!")), 120000);
        look.stop();
        SetRate(0);
        double fastest = 0;
        for (const QString& text : speeds)
            if (text.endsWith(QStringLiteral("MB/s")))
                fastest = std::max(fastest, text.mid(3).chopped(4).trimmed().toDouble());
        QVERIFY2(fastest > 10 && fastest < 40, qPrintable(speeds.join('|')));
        QVERIFY2(infos.filter(QRegularExpression(QStringLiteral("^将花费0:00:0[1-9]时间"))).size() > 0,
                 qPrintable(infos.join('|')));
    }

    // The select-all box shows the real state: everything choosable ticked is "all", also
    // after an invert and after a cancelled download rebuilt the list.
    void SelectAllStateAfterInvertAndCancel() {
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        ucOprtData* p = Panel();
        QTest::mouseClick(p->InvertLink(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(p->AllBox()->checkState(), Qt::Checked);
        QTest::mouseClick(p->InvertLink(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(p->AllBox()->checkState(), Qt::Unchecked);
        ClickButton(p->AllBox());
        QCOMPARE(p->AllBox()->checkState(), Qt::Checked);
        QCOMPARE(Value(kTraffic, CHECK_INSTALL), 0);  // current on the phone: not choosable

        SetRate(20000);
        BoxAnswers boxes;
        ClickButton(p->LoadButton());
        QTRY_VERIFY_WITH_TIMEOUT(p->InfoLabel()->text().startsWith(QStringLiteral("将花费")), 15000);
        QTest::mouseClick(p->CancelLink(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Saw(QStringLiteral("已经取消操作!")), 30000);
        QTRY_VERIFY(!p->IsOperate());
        SetRate(0);
        QCOMPARE(p->AllBox()->checkState(), Qt::Checked);
        ClickRow(kSuzhou);
        QCOMPARE(p->AllBox()->checkState(), Qt::PartiallyChecked);
    }

    // With the web service down the phone's data is not known: both views say why in place
    // of the list and offer "重新获取", which loads the catalogue once the service is back.
    // While that load runs, the update view keeps its own buttons.
    // A name from the server is shown on one line: its line breaks and bidirectional
    // controls appear as '?', so it cannot forge a line of the list's own.
    void ServerNamesAreShownInert() {
        QVERIFY(QDir().mkpath(m_served + "/answers"));
        const QString canned = m_served + "/answers/mapdata.xml";
        const auto remove = qScopeGuard([&] { QFile::remove(canned); });
        QFile answer(canned);
        QVERIFY(answer.open(QIODevice::WriteOnly));
        answer.write(
            QByteArray("<?xml version=\"1.0\" encoding=\"GBK\"?><opg><activitycode>0001</activitycode>"
                       "<rspcode>0</rspcode><info><version_data>V13.2.1102.0030</version_data><baseurl>") +
            QByteArray::fromStdString(m_standin->URL()) +
            QByteArray("/</baseurl><required/><optional><item name=\"苏州市&#10;已完成操作!&#x202E;\" "
                       "type=\"0\"><adcode>320500</adcode><suburl>city/suzhou.zip</suburl><size>1000</size>"
                       "<unzip_size>1000</unzip_size></item></optional></info></opg>"));
        answer.close();
        m_wnd->Seal().stUserParam.bKnowNotice = 1;  // straight to the list, whichever case ran before
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        QTreeWidgetItem* row = Panel()->RowOf(0);
        QVERIFY(row);
        QCOMPARE(row->text(0), QStringLiteral("苏州市?已完成操作!?(手机没有数据)"));
    }

    void FailedLoadOffersToFetchAgain() {
        QVERIFY(QDir().mkpath(m_served + "/answers"));
        QFile status(m_served + "/answers/mapdata.status");
        QVERIFY(status.open(QIODevice::WriteOnly));
        status.write("503");
        status.close();
        BoxAnswers boxes;
        m_wnd->Seal().StartCityList(ucSelcUDisk::RemovableRootOf(m_phone));
        QTRY_VERIFY_WITH_TIMEOUT(!m_wnd->Seal().bCheckData, 30000);
        QTRY_VERIFY(!boxes.texts.isEmpty());
        const QString error = boxes.texts.first();
        QVERIFY(!m_wnd->Seal().stCityListFailure.text.empty());
        QVERIFY(m_wnd->Seal().stOprtData.pDevice.load());

        for (const int mode : {2, 1}) {
            m_wnd->OnFunc_ClickDataManage(mode);
            ucOprtData* p = Panel();
            QVERIFY(p);
            QVERIFY(p->ReloadButton()->isVisible());
            QCOMPARE(p->ReloadButton()->Text(), QStringLiteral("重新获取"));
            QVERIFY2(p->LoadFailedLabel()->text().startsWith(error),
                     qPrintable(p->LoadFailedLabel()->text()));
            QVERIFY(!p->Tree()->isVisible());
            QVERIFY(!p->AllBox()->isVisible());
            QVERIFY(!p->LoadButton()->isEnabled() && !p->UpdateButton()->isEnabled() &&
                    !p->DelButton()->isEnabled());
            QCOMPARE(p->UpdateButton()->isVisible(), mode == 1);
            QCOMPARE(p->DelButton()->isVisible(), mode == 2);
        }

        QVERIFY(QFile::remove(m_served + "/answers/mapdata.status"));
        QFile delay(m_served + "/answers/mapdata.delay");
        QVERIFY(delay.open(QIODevice::WriteOnly));
        delay.write("1000");
        delay.close();
        m_wnd->OnFunc_ClickDataManage(2);
        ucOprtData* p = Panel();
        ClickButton(p->ReloadButton());
        QVERIFY(m_wnd->Seal().bCheckData);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("地图更新"));
        QCOMPARE(p->VersionLabel()->text(), QStringLiteral("正在获取数据信息..."));
        QVERIFY(p->UpdateButton()->isVisible() && !p->DelButton()->isVisible());
        QVERIFY(!p->ReloadButton()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!m_wnd->Seal().bCheckData, 30000);
        QVERIFY(QFile::remove(m_served + "/answers/mapdata.delay"));
        QTRY_VERIFY(p->VersionLabel()->text().startsWith(QStringLiteral("最新版本号：")));
        QVERIFY(p->Tree()->isVisible() && !p->ReloadButton()->isVisible());
        QVERIFY(p->RowOf(kSuzhou));
        QCOMPARE(boxes.texts.size(), 1);
    }

    // The phone is pulled out during the download: the download goes on and ends with
    // the engine's text, in one box that says where the data is and how it gets onto the
    // phone, and the choice stays frozen at the install step.
    void DownloadWithoutThePhoneStaysAtTheInstallStep() {
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        ucOprtData* p = Panel();
        ClickRow(kSuzhou);
        SetRate(40000);
        BoxAnswers boxes;
        ClickButton(p->LoadButton());
        QTRY_VERIFY_WITH_TIMEOUT(p->InfoLabel()->text().startsWith(QStringLiteral("将花费")), 15000);
        const QString away = m_phone + ".away";
        QVERIFY(QDir().rename(m_phone, away));
        QTRY_VERIFY_WITH_TIMEOUT(!m_wnd->Seal().stOprtData.pDevice.load(), 15000);
        QVERIFY(p->IsOperate());
        QTRY_VERIFY2_WITH_TIMEOUT(boxes.Saw(QStringLiteral("已完成操作，请连接手机!")),
                                  qPrintable(boxes.texts.join('|')), 60000);
        QTRY_VERIFY(!p->IsOperate());
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("已完成操作，请连接手机!")});
        QCOMPARE(boxes.notes,
                 QStringList{QStringLiteral("数据已下载到电脑，连接手机后点击“数据恢复”即可安装到手机。")});
        QCOMPARE(p->Step(), int(STEP_INSTALL));
        QVERIFY(QFile::exists(PcFolder() + "city/suzhou.zip"));
        ClickRow(kGuangzhou);
        QCOMPARE(Value(kGuangzhou, CHECK_INSTALL), 0);
        QCOMPARE(Value(kSuzhou, CHECK_INSTALL), 1);
        SetRate(0);
        QVERIFY(QDir().rename(away, m_phone));
    }

    // How an update ends when something is wrong: one box, the design's text, the failing
    // part's own text and package as the reason, and what was done before it.
    void OneBoxPerOutcome_data() {
        QTest::addColumn<QString>("spoil");  // what is wrong with Guangzhou, or the card
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("note");  // parts of the note, in order
        QTest::addColumn<bool>("fetched");      // whether anything was downloaded
        QTest::newRow("missing on the server")
            << "missing"
            << "未能完成操作!"
            << QStringList{"原因：广州市：要下载的文件不存在!（服务器回复状态 404",
                           "\n已下载到电脑：苏州市\n", "日志："}
            << true;
        QTest::newRow("damaged on the server")
            << "damaged"
            << "未能完成操作!"
            << QStringList{"原因：下载的 广州市 数据包已损坏，已删除，请重新下载！",
                           "\n已下载到电脑：苏州市\n"}
            << true;
        QTest::newRow("a card too small")
            << "card"
            << "SD卡的容量不够，请删除部分数据!" << QStringList{"原因：", "需要 ", "可用 1.00 KB"} << false;
    }
    void OneBoxPerOutcome() {
        QFETCH(QString, spoil);
        QFETCH(QString, text);
        QFETCH(QStringList, note);
        QFETCH(bool, fetched);
        const QString zip = m_served + "/city/guangzhou.zip";
        const QString aside = m_root.filePath("guangzhou.zip");
        QVERIFY(QFile::copy(zip, aside));
        SeamsGuard seams;
        if (spoil == "missing") {
            QVERIFY(QFile::remove(zip));
        } else if (spoil == "damaged") {
            QFile f(zip);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write(QByteArray(static_cast<int>(f.size()), 'x'));
        } else {
            seams.Set(&kestrel::CoreSeams::pndFreeSpace, [](const char16_t*, std::int64_t* n) {
                *n = 1024;
                return 1;
            });
        }
        m_wnd->OnFunc_ClickDataManage(1);
        LoadList();
        ucOprtData* p = Panel();
        ClickRow(kSuzhou);
        ClickRow(kGuangzhou);
        BoxAnswers boxes;
        ClickButton(p->LoadButton());
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty() && !p->IsOperate(), 60000);
        QTest::qWait(0);
        QCOMPARE(boxes.texts, QStringList{text});
        qsizetype at = 0;
        for (const QString& part : note) {
            at = boxes.notes.at(0).indexOf(part, at);
            QVERIFY2(at >= 0, qPrintable(part + " in\n" + boxes.notes.at(0)));
        }
        QCOMPARE(QFile::exists(PcFolder() + "city/suzhou.zip"), fetched);
        QVERIFY(!QFile::exists(Pnd() + "mapdata/dbdata/suzhou/map.dat"));
        QFile::remove(zip);
        QVERIFY(QFile::copy(aside, zip));
        QFile::remove(aside);
    }

    // Last: the exit's order (the host stops waiting for this thread, web requests are
    // aborted, the workers joined) ends a catalogue load waiting on a silent server at
    // once rather than after the server's delay.
    void ExitEndsASlowLoadAtOnce() {
        QVERIFY(QDir().mkpath(m_served + "/answers"));
        QFile delay(m_served + "/answers/mapdata.delay");
        QVERIFY(delay.open(QIODevice::WriteOnly));
        delay.write("30000");
        delay.close();
        m_wnd->Seal().StartCityList(ucSelcUDisk::RemovableRootOf(m_phone));
        QTest::qWait(500);  // the request is on its way
        QVERIFY(m_wnd->Seal().bCheckData);
        QElapsedTimer exit;
        exit.start();
        m_wnd->Host().BeginExit();
        m_wnd->Seal().JoinWorkers(true);
        kestrel::UiWorker::JoinAll();
        QVERIFY2(exit.elapsed() < 20000, qPrintable(QString::number(exit.elapsed())));
        QVERIFY(QFile::remove(m_served + "/answers/mapdata.delay"));
    }
};

QTEST_MAIN(OprtDataTest)
#include "OprtDataTest.moc"
