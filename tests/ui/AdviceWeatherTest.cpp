// The feedback form and the weather strip with its city selection, against the stand-in.

#include "PanelKit.h"
#include "app/CityInfo.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "net/webservice/WebGlobal.h"
#include "ui/AccountPanels.h"
#include "ui/LabelButton.h"
#include "ui/LimitedTextEdit.h"
#include "ui/frmMainWnd.h"
#include "ui/ucAdvice.h"
#include "ui/ucWeather.h"
#include "ui/ucWeatherCity.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QTest>

namespace {

// The redraw tests write this into the sky label first. The forecast and hint texts checked here
// all differ from it, so any change away from it proves that the strip was redrawn, even when the
// new text equals the one shown before.
const QString kUnset = QStringLiteral("-");

// Each entry holds city name, date, sky phrase and wind, in that order. All four must be there
// because e[3] is read unconditionally. The two temperatures are fixed, which is why every row
// that yields a forecast expects 12℃-20℃.
QByteArray Forecast(const QList<QStringList>& entries) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"GBK\"?><og>";
    for (const QStringList& e : entries) {
        // The texts go in without escaping, so an entry must not contain < or &.
        xml += "<weather><cityname>" + e[0].toUtf8() + "</cityname><date>" + e[1].toUtf8() +
               "</date><winfo>" + e[2].toUtf8() +
               "</winfo><htemperature>最高：20°C</htemperature><ltemperature>最低：12°C</ltemperature>"
               "<wind>" +
               e[3].toUtf8() + "</wind></weather>";
    }
    return xml + "</og>";
}

}  // namespace

// All tests share one window, one kit and one user setting, and Qt Test runs the slots in the
// order they are declared. Several tests build on what an earlier one left behind: WeatherAtStart
// needs the untouched start-up state, MunicipalityIsChosenAtOnce needs a city other than its own
// to be selected, and SubmitWhileSending needs the login made by Submit. Keep that in mind before
// moving a slot or running one alone.
class AdviceWeatherTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PanelKit> m_kit;
    // Declared before m_main and therefore destroyed after it, so the folder outlives the window
    // that was opened on it.
    QTemporaryDir m_lock;
    MainWindowFixture m_main;
    frmMainWnd* m_wnd = nullptr;  // m_main's
    ucWeather* m_weather = nullptr;

    // Opens the form through the window's own click handler and takes whatever panel is then
    // current. The result is null if that panel is not the feedback form.
    ucAdvice* ShowAdvice() {
        m_wnd->OnFunc_ClickAdvice();
        return qobject_cast<ucAdvice*>(m_wnd->CurrentPanel());
    }

    // Starts a weather request and waits until the strip was redrawn.
    bool RefreshWeather() {
        // The placeholder has to be set before the request starts. Set afterwards, it could
        // overwrite an answer that had already been drawn, and the wait would run into its
        // timeout.
        m_weather->WinfoLabel()->setText(kUnset);
        m_wnd->Seal().StartWeather();
        // True means only that the label was redrawn, not that the request succeeded. The tests
        // for a failed request and for a missing address rely on this.
        return QTest::qWaitFor([&] { return m_weather->WinfoLabel()->text() != kUnset; }, 15000);
    }

    QImage Picture(const QString& name) const { return QImage(m_kit->AppPath() + "/weather/" + name); }

private slots:
    void initTestCase() {
        // The kit is created before the window opens, because opening the window already sends the
        // first weather request.
        m_kit = std::make_unique<PanelKit>("30001|chen|secret1|||\n");
        AddAccountPanels(frmMainWnd::s_panels);
        m_main.Open(m_lock.path());
        // A failed check inside Open leaves only Open itself, so this function has to stop on its
        // own before it uses the window.
        if (QTest::currentTestFailed())
            return;
        m_wnd = m_main.Window();
        m_weather = m_wnd->findChild<ucWeather*>();
        QVERIFY(m_weather);
    }

    void cleanupTestCase() { m_main.Close(); }

    // The start-up request fills the strip, hidden until then.
    void WeatherAtStart() {
        QTRY_VERIFY_WITH_TIMEOUT(m_weather->isVisible(), 15000);
        QCOMPARE(m_weather->geometry(), QRect(570, 42, 230, 60));
        // The city that is asked for when no choice has been made yet.
        QVERIFY(m_kit->LastRequest("weather").contains("<city>010</city>"));
        QCOMPARE(m_weather->CityLabel()->text(), QStringLiteral("北京"));
        // The start-up answer is not set by this test, so only the caption and the unit are
        // compared, not the numbers between them.
        QVERIFY(m_weather->TemperatureLabel()->text().startsWith(QStringLiteral("温度：")));
        QVERIFY(m_weather->TemperatureLabel()->text().endsWith(QStringLiteral("℃")));
        QVERIFY(m_weather->WindLabel()->text().startsWith(QStringLiteral("风力：")));
        QVERIFY(!m_weather->Picture1()->isHidden());
    }

    // Each row gives one answer and everything the strip must show for it. An empty picture list
    // means that both picture labels are hidden.
    void Pictures_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("winfo");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QString>("wind");
        QTest::addColumn<QString>("temperature");
        QTest::newRow("one") << Forecast({{"厦门", "2026-12-14", "晴", "北风2级"}}) << "厦门"
                             << "晴" << QStringList{"qing.png"} << "风力：北风2级"
                             << "温度：12℃-20℃";
        // A phrase with 转 stands for a change and gives two pictures in reading order: 多云 becomes
        // duoyun.png and 小雨 becomes xiaoyu.png.
        QTest::newRow("two") << Forecast({{"厦门", "2026-12-14", "多云转小雨", "东风3级"}}) << "厦门"
                             << "多云转小雨" << QStringList{"duoyun.png", "xiaoyu.png"} << "风力：东风3级"
                             << "温度：12℃-20℃";
        // A phrase with 到 gives a single picture, the one for the part after it. The label still
        // shows the whole phrase.
        QTest::newRow("range looked up by its second")
            << Forecast({{"厦门", "2026-12-14", "小雨到中雨", "无"}}) << "厦门"
            << "小雨到中雨" << QStringList{"zhongyu.png"} << "风力：无"
            << "温度：12℃-20℃";
        // Three parts do not fit the two picture places, and the record is then not shown even in
        // part: the city falls back to 北京市 instead of 厦门, and wind and temperature keep only their
        // captions.
        QTest::newRow("three") << Forecast({{"厦门", "2026-12-14", "晴转多云转阴", "北风2级"}}) << "北京市"
                               << "暂无数据" << QStringList{} << "风力："
                               << "温度：";
        // A phrase without a picture ends in the same fallback, so one unknown word also costs the
        // city, wind and temperature of its record.
        QTest::newRow("unknown phrase") << Forecast({{"厦门", "2026-12-14", "冰雹", "北风2级"}}) << "北京市"
                                        << "暂无数据" << QStringList{} << "风力："
                                        << "温度：";
        // The name NULL in capitals marks a record to pass over. Were it used, its phrase 冰雹 would
        // lead to the fallback of the row above instead of 福州.
        QTest::newRow("null record skipped")
            << Forecast({{"NULL", "2026-12-14", "冰雹", "-"}, {"福州", "2026-12-15", "阴", "南风1级"}})
            << "福州"
            << "阴" << QStringList{"yin.png"} << "风力：南风1级"
            << "温度：12℃-20℃";
        // None of the three counts as usable, not even the last, which has a city name and the
        // date text x. The second record is then shown as it stands, so the city label literally
        // reads null.
        QTest::newRow("no usable record: the second")
            << Forecast({{"", "2026-12-14", "晴", "-"}, {"null", "", "雾", "微风"}, {"泉州", "x", "晴", "-"}})
            << "null"
            << "雾" << QStringList{"wu.png"} << "风力：微风"
            << "温度：12℃-20℃";
    }

    void Pictures() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, city);
        QFETCH(QString, winfo);
        QFETCH(QStringList, pictures);
        QFETCH(QString, wind);
        QFETCH(QString, temperature);
        // The answer stays in force until another is set, so it also serves later requests.
        m_kit->SetAnswer("weather", answer);
        QVERIFY(RefreshWeather());
        QCOMPARE(m_weather->CityLabel()->text(), city);
        QCOMPARE(m_weather->WinfoLabel()->text(), winfo);
        QCOMPARE(m_weather->WindLabel()->text(), wind);
        QCOMPARE(m_weather->TemperatureLabel()->text(), temperature);
        QLabel* pic1 = m_weather->Picture1();
        QLabel* pic2 = m_weather->Picture2();
        // isHidden reports the label's own flag. isVisible would also depend on whether the strip
        // and the window are showing.
        QCOMPARE(pic1->isHidden(), pictures.isEmpty());
        QCOMPARE(pic2->isHidden(), pictures.size() < 2);
        if (pictures.size() == 1)
            QCOMPARE(pic1->geometry(), QRect(18, 29, 30, 30));
        // Both layouts share the centre x = 33. A single picture covers 18 to 48, and a pair
        // covers 2 to 32 and 34 to 64 with a gap of 2 between them.
        if (pictures.size() == 2) {
            QCOMPARE(pic1->geometry(), QRect(2, 29, 30, 30));
            QCOMPARE(pic2->geometry(), QRect(34, 29, 30, 30));
            // Images of different formats never compare equal, and a pixmap may hold its pixels in
            // another format than the file, so both sides are converted first.
            QCOMPARE(pic2->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                     Picture(pictures[1]).convertToFormat(QImage::Format_ARGB32));
        }
        if (!pictures.isEmpty())
            QCOMPARE(pic1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                     Picture(pictures[0]).convertToFormat(QImage::Format_ARGB32));
    }

    // A failed request keeps the forecast and redraws it.
    void FailedRequestKeepsTheForecast() {
        m_kit->SetAnswer("weather", Forecast({{"漳州", "2026-12-14", "阴", "北风2级"}}));
        QVERIFY(RefreshWeather());
        // This text cannot be parsed, which makes the next request fail after a good forecast has
        // been stored.
        m_kit->SetAnswer("weather", "not xml <");
        QVERIFY(RefreshWeather());
        QCOMPARE(m_weather->CityLabel()->text(), QStringLiteral("漳州"));
        QCOMPARE(m_weather->WinfoLabel()->text(), QStringLiteral("阴"));
        // Takes the fixed answer back. Later tests expect a reply that names the city they asked
        // for, not 漳州.
        m_kit->SetAnswer("weather", {});
    }

    // No weather address (a fresh install): the strip says so instead of staying blank,
    // the whole reason in its tooltip; with the address back the forecast replaces it.
    void NoAddressShowsAHint() {
        // A copy, because the address is cleared on the next line and has to be put back for the
        // tests that follow.
        const std::u16string url = m_wnd->Seal().stWeb.stWebUrl.Weather;
        m_wnd->Seal().stWeb.stWebUrl.Weather.clear();
        // A failed request keeps the stored forecast, so the one from the earlier tests is dropped
        // here. A fresh install has none to fall back on.
        m_wnd->Seal().stWeb.stWeather.store(nullptr);
        QVERIFY(RefreshWeather());
        QVERIFY(m_weather->isVisible());
        QCOMPARE(m_weather->WinfoLabel()->text(), QStringLiteral("未设置天气服务地址"));
        QCOMPARE(m_weather->TemperatureLabel()->text(), QStringLiteral("请看Tessera.ini"));
        QVERIFY(m_weather->Picture1()->isHidden() && m_weather->Picture2()->isHidden());
        const QString tip = m_weather->WinfoLabel()->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("天气服务的地址（[Web]中的Weather）")), qPrintable(tip));
        // Nothing cut: each text fits the strip.
        for (QLabel* lbl : {m_weather->WinfoLabel(), m_weather->TemperatureLabel()})
            QVERIFY(lbl->geometry().right() < m_weather->width());
        m_wnd->Seal().stWeb.stWebUrl.Weather = url;
        m_kit->SetAnswer("weather", Forecast({{"漳州", "2026-12-14", "阴", "北风2级"}}));
        QVERIFY(RefreshWeather());
        QCOMPARE(m_weather->WinfoLabel()->text(), QStringLiteral("阴"));
        // The tooltip has to go together with the hint, or a valid forecast would still carry the
        // old reason.
        QVERIFY(m_weather->WinfoLabel()->toolTip().isEmpty());
        m_kit->SetAnswer("weather", {});
    }

    // Follows a choice from the click on the city name through province and city to the stored
    // setting, the configuration file, the new request and the redrawn strip.
    void CitySelection() {
        QTRY_VERIFY_WITH_TIMEOUT(m_weather->isVisible(), 15000);
        QTest::mouseClick(m_weather->CityLabel(), Qt::LeftButton);
        ucWeatherCity* select = m_weather->CitySelect();
        QVERIFY(select);
        QVERIFY(select->isVisible());
        QCOMPARE(select->geometry(), QRect(0, 22, 228, 41));
        // The selection starts at y = 22 and is 41 high, so it ends at 63, beyond the normal strip
        // height of 60. Closing it must bring the 60 back.
        QVERIFY(m_weather->height() >= 63);  // the strip makes room for it
        QComboBox* prov = select->ProvinceList();
        QCOMPARE(prov->geometry(), QRect(6, 12, 103, 22));
        QCOMPARE(select->CityList()->geometry(), QRect(112, 12, 103, 22));
        QCOMPARE(prov->maxVisibleItems(), 40);
        // Nothing is preselected, although a city is already in use.
        QCOMPARE(prov->currentIndex(), -1);
        QVERIFY(prov->count() > 20);
        QCOMPARE(prov->itemText(0), QStringLiteral("北京市"));  // the head record is not listed
        QVERIFY(prov->findText(QStringLiteral("中国")) < 0);

        const int fujian = prov->findText(QStringLiteral("福建省"));
        QVERIFY(fujian >= 0);
        // Stands for the user's pick. setCurrentIndex would not send activated, and emitting it
        // leaves the current index alone, so the choice reaches the selection only through the
        // argument.
        emit prov->activated(fujian);
        QVERIFY(select->isVisible());
        QComboBox* city = select->CityList();
        const int xiamen = city->findText(QStringLiteral("厦门"));
        QVERIFY(xiamen >= 0);
        QVERIFY(city->findText(QStringLiteral("杭州")) < 0);  // another province's

        // The pick itself starts the request, so the placeholder must be in place before it.
        m_weather->WinfoLabel()->setText(kUnset);
        emit city->activated(xiamen);
        QVERIFY(!select->isVisible());
        QCOMPARE(m_weather->height(), 60);
        QCOMPARE(m_wnd->Seal().stUserParam.nCityCode, 592);
        QCOMPARE(QString::fromStdU16String(m_wnd->Seal().stUserParam.szCityName), QStringLiteral("厦门"));
        // The choice is already in the file at this point, before the weather answer has been
        // waited for.
        QVERIFY(m_kit->AppFile("Config.ini").contains(QStringLiteral("CityName=厦门")));
        QVERIFY(m_kit->AppFile("Config.ini").contains(QStringLiteral("CityCode=592")));
        QTRY_VERIFY_WITH_TIMEOUT(m_weather->WinfoLabel()->text() != kUnset, 15000);
        // The code is kept as a number, 592, and goes out with a leading zero as 0592. In the same
        // way 22 is sent as 022.
        QVERIFY(m_kit->LastRequest("weather").contains("<city>0592</city>"));
        QCOMPARE(m_weather->CityLabel()->text(), QStringLiteral("厦门"));

        // the same city again: nothing written, no request
        QTest::mouseClick(m_weather->CityLabel(), Qt::LeftButton);
        // Opening the selection clears the city list, so the province has to be picked again
        // before 厦门 can be found.
        emit prov->activated(fujian);
        m_weather->WinfoLabel()->setText(kUnset);
        emit city->activated(city->findText(QStringLiteral("厦门")));
        // The absence of a request cannot be waited for. The test allows 300 ms and then checks
        // that the placeholder is still there.
        QTest::qWait(300);
        QCOMPARE(m_weather->WinfoLabel()->text(), kUnset);
    }

    // A municipality has no cities to list, so picking the province completes the choice: the
    // selection closes and the city list stays empty. The code before it is 592 from
    // CitySelection. Picking the city already in use would send nothing, and the wait below would
    // fail.
    void MunicipalityIsChosenAtOnce() {
        QTest::mouseClick(m_weather->CityLabel(), Qt::LeftButton);
        ucWeatherCity* select = m_weather->CitySelect();
        QComboBox* prov = select->ProvinceList();
        QCOMPARE(select->CityList()->count(), 0);  // cleared when opened
        m_weather->WinfoLabel()->setText(kUnset);
        emit prov->activated(prov->findText(QStringLiteral("天津市")));
        QVERIFY(!select->isVisible());
        QCOMPARE(select->CityList()->count(), 0);
        QCOMPARE(m_wnd->Seal().stUserParam.nCityCode, 22);
        QVERIFY(m_kit->AppFile("Config.ini").contains(QStringLiteral("CityName=天津市")));
        QTRY_VERIFY_WITH_TIMEOUT(m_weather->WinfoLabel()->text() != kUnset, 15000);
        QVERIFY(m_kit->LastRequest("weather").contains("<city>022</city>"));
        // The strip reads 天津, while the configuration file keeps the longer 天津市 from the list.
        QCOMPARE(m_weather->CityLabel()->text(), QStringLiteral("天津"));
    }

    // Replaces the city table on disk for the length of the test, picks a city whose code is 0 and
    // expects 10 to be stored, together with the city's own name.
    void CityCodeZeroBecomesTen() {
        // A table of its own: one province with a city that has no code.
        const QString table = m_kit->AppPath() + "/CityInfo.dat";
        QFile f(table);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray original = f.readAll();
        f.close();
        // Created while the original table is still in place. It lists the new one all the same,
        // so the table must be read after construction, not during it.
        ucWeatherCity probe(m_wnd->Seal());
        QByteArray own;
        // Appends the four bytes of the number in the byte order of the machine.
        auto put = [&own](qint32 v) { own.append(reinterpret_cast<const char*>(&v), 4); };
        // One record is 44 bytes: three 4-byte numbers and a 32-byte name field in UTF-16. At most
        // 15 units are copied, 30 bytes, so the field always ends with a zero unit.
        auto rec = [&](qint32 ad, qint32 code, qint32 level, const QString& name) {
            put(ad);
            put(code);
            put(level);
            QByteArray n(32, '\0');
            memcpy(n.data(), name.utf16(), std::min<qsizetype>(15, name.size()) * 2);
            own += n;
        };
        // The table starts with its record count. Here that makes 4 + 3 * 44 = 136 bytes.
        put(3);
        // Level 0 is the head record, 1 a province and 2 a city. The head is not listed, so one
        // province and one city remain to be counted below.
        rec(100000, 0, 0, "中国");
        rec(650000, 0, 1, "新疆");
        rec(659999, 0, 2, "无码市");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(own);
        // Closing writes out the buffered bytes, so the table is complete on disk before the
        // selection reads it.
        f.close();
        // A known value other than 10, so that the 10 expected below can only come from the
        // choice.
        m_wnd->Seal().stUserParam.nCityCode = 22;
        probe.show();
        QCOMPARE(probe.ProvinceList()->count(), 1);
        emit probe.ProvinceList()->activated(0);
        QCOMPARE(probe.CityList()->count(), 1);
        emit probe.CityList()->activated(0);
        QCOMPARE(m_wnd->Seal().stUserParam.nCityCode, 10);
        QCOMPARE(QString::fromStdU16String(m_wnd->Seal().stUserParam.szCityName), QStringLiteral("无码市"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(original);
        f.close();
        // Lets events set off by the choice run while probe still exists.
        QTest::qWait(200);
    }

    // The selection closes when the focus goes elsewhere.
    void FocusLeavingHidesTheSelection() {
        // A widget has the keyboard focus only inside the active window, so the focus checks below
        // need the window to be active first.
        QApplication::setActiveWindow(m_wnd);
        QTRY_VERIFY(m_wnd->isActiveWindow());
        QTest::mouseClick(m_weather->CityLabel(), Qt::LeftButton);
        ucWeatherCity* select = m_weather->CitySelect();
        QVERIFY(select->isVisible());
        QTRY_VERIFY(select->ProvinceList()->hasFocus());
        // Moving from one list to the other stays within the selection and must not close it, or
        // no city could ever be picked by keyboard.
        select->CityList()->setFocus();
        QVERIFY(select->isVisible());
        m_wnd->setFocus();
        QTRY_VERIFY(!select->isVisible());
        QCOMPARE(m_weather->height(), 60);
    }

    // Escape closes the selection without a choice; the focus goes back to the city name.
    void EscapeClosesTheSelection_data() {
        QTest::addColumn<bool>("inCityList");
        QTest::newRow("in the province list") << false;
        QTest::newRow("in the city list") << true;
    }
    void EscapeClosesTheSelection() {
        QFETCH(bool, inCityList);
        QApplication::setActiveWindow(m_wnd);
        QTRY_VERIFY(m_wnd->isActiveWindow());
        // Remembered to show at the end that Escape changed nothing in the setting.
        const std::int32_t code = m_wnd->Seal().stUserParam.nCityCode;
        QTest::mouseClick(m_weather->CityLabel(), Qt::LeftButton);
        ucWeatherCity* select = m_weather->CitySelect();
        QVERIFY(select->isVisible());
        QComboBox* list = inCityList ? select->CityList() : select->ProvinceList();
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Escape);
        // Checked without waiting: the selection must be closed by the time the key press returns.
        QVERIFY(!select->isVisible());
        QVERIFY(m_weather->CityLabel()->hasFocus());
        QCOMPARE(m_weather->height(), 60);
        QCOMPARE(m_wnd->Seal().stUserParam.nCityCode, code);
    }

    void AdviceLayout() {
        ucAdvice* form = ShowAdvice();
        QVERIFY(form);
        QCOMPARE(m_wnd->PanelTitle(), QStringLiteral("意见反馈"));
        QCOMPARE(form->ContentBox()->geometry(), QRect(33, 116, 493, 218));
        QCOMPARE(form->SubmitButton()->geometry(), QRect(245, 358, 76, 25));
        QCOMPARE(form->SubmitButton()->Text(), QStringLiteral("提 交"));
        // The texts are collected from all labels of the form and looked up as whole strings, so a
        // changed character or line break, such as the \n at the end of the last one, fails the
        // test.
        QStringList texts;
        for (QLabel* l : form->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(
            QStringLiteral("非常感谢您对Kestrel手机导航的支持和关注，请在这里留下您宝贵的意见或建议！")));
        QVERIFY(texts.contains(QStringLiteral("请使用用户名登录后再反馈，您的支持是我们最大的动力。")));
        QVERIFY(texts.contains(QStringLiteral("请简要描述您对本站的意见或建议，限250字\n")));
    }

    void Limit_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("pasted");
        QTest::addColumn<int>("after");
        QTest::newRow("251 pasted") << 0 << 251 << 250;
        QTest::newRow("250 pasted") << 0 << 250 << 250;
        // 240 characters leave room for 10, so the first 10 of the 30 pasted are taken and the
        // other 20 dropped.
        QTest::newRow("pasted into 240") << 240 << 30 << 250;
        QTest::newRow("full") << 250 << 5 << 250;
    }

    void Limit() {
        QFETCH(int, before);
        QFETCH(int, pasted);
        QFETCH(int, after);
        ucAdvice* form = ShowAdvice();
        kestrel::LimitedTextEdit* box = form->ContentBox();
        // Existing and pasted text use different characters, so the check on the beginning shows
        // that the limit cuts the new input and leaves the old text alone.
        box->setPlainText(QString(before, QChar(u'好')));
        box->moveCursor(QTextCursor::End);
        box->setFocus();
        QApplication::clipboard()->setText(QString(pasted, QChar('x')));
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->toPlainText().size(), after);
        QVERIFY(box->toPlainText().startsWith(QString(before, QChar(u'好'))));
        QTest::keyClicks(box, "abc");
        // The three typed letters count only while there is room. With 0 before and 250 pasted
        // this is max(250, min(250, 253)) = 250, so nothing is added, and the other rows come to
        // 250 as well.
        QCOMPARE(box->toPlainText().size(), std::max(after, std::min(250, before + pasted + 3)));
        box->clear();
    }

    // The counter under the box follows the text; input refused at the limit says so in red.
    void Counter_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("pasted");
        QTest::addColumn<int>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("refused");
        const QString full = QStringLiteral("已输入 250/250 字，已达上限，多出的字没有输入");
        QTest::newRow("empty") << 0 << 0 << 0 << QStringLiteral("已输入 0/250 字") << false;
        QTest::newRow("typed") << 0 << 0 << 5 << QStringLiteral("已输入 5/250 字") << false;
        // Reaching the limit is not a refusal: 245 + 5 gives exactly 250 and the plain text. The
        // warning needs input that did not fit, as in the two rows after it.
        QTest::newRow("pasted to the limit") << 245 << 5 << 0 << QStringLiteral("已输入 250/250 字") << false;
        QTest::newRow("pasted beyond") << 240 << 30 << 0 << full << true;
        QTest::newRow("typed at the limit") << 250 << 0 << 1 << full << true;
    }
    void Counter() {
        QFETCH(int, before);
        QFETCH(int, pasted);
        QFETCH(int, typed);
        QFETCH(QString, shown);
        QFETCH(bool, refused);
        ucAdvice* form = ShowAdvice();
        kestrel::LimitedTextEdit* box = form->ContentBox();
        box->setPlainText(QString(before, QChar(u'好')));
        box->moveCursor(QTextCursor::End);
        box->setFocus();
        if (pasted) {
            QApplication::clipboard()->setText(QString(pasted, QChar('x')));
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        }
        QTest::keyClicks(box, QString(typed, QChar('a')));
        QCOMPARE(form->CountLabel()->text(), shown);
        // Compares the colour test with refused, so a red counter without a refusal fails just as
        // a missing red one does.
        QCOMPARE(form->CountLabel()->palette().color(QPalette::WindowText) == QColor(Qt::red), refused);
        // room again: the warning goes
        box->clear();
        QCOMPARE(form->CountLabel()->text(), QStringLiteral("已输入 0/250 字"));
    }

    // The column kept tells whether the text is still in the box after the message. Only a
    // successful submission empties it, so a refused user does not have to type it again.
    void Submit_data() {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty") << true << ""
                               << "反馈内容不能为空！" << true;
        // White space counts as empty, yet the box keeps it unchanged.
        QTest::newRow("spaces only") << true << "   \n  "
                                     << "反馈内容不能为空！" << true;
        QTest::newRow("not logged in") << false << "地图很好"
                                       << "请先登录，再反馈。" << true;
        QTest::newRow("sent") << true << "  希望增加<离线>&路线  "
                              << "提交成功！" << false;
    }

    void Submit() {
        QFETCH(bool, loggedIn);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, kept);
        // Logs in only when no session is left from an earlier row. The third row drops the
        // session, so the fourth logs in again. An empty text in the result means success.
        if (loggedIn && !m_wnd->Seal().stWeb.stRegist.load()) {
            Regist user;
            user.username = u"chen";
            user.pwd = u"secret1";
            QCOMPARE(QString::fromStdU16String(m_wnd->Seal().stWeb.SubmitRegist(REGIST_LOGIN, user).text),
                     QString());
        }
        // Clearing the stored user is enough to count as logged out; no request is sent for it.
        if (!loggedIn)
            m_wnd->Seal().stWeb.stRegist.store(nullptr);
        ucAdvice* form = ShowAdvice();
        form->ContentBox()->setPlainText(text);
        QCOMPARE(NextMessage([&] { QTest::mouseClick(form->SubmitButton(), Qt::LeftButton); }), message);
        QCOMPARE(form->ContentBox()->toPlainText(), kept ? text : QString());
        // The request carries the text without its outer spaces and with <, > and & escaped, while
        // the box held it as typed.
        if (message == QStringLiteral("提交成功！"))
            QVERIFY(m_kit->LastRequest("advice").contains(
                QStringLiteral("<problem>希望增加&lt;离线&gt;&amp;路线</problem>")));
    }

    void SubmitWhileSending() {
        // Holds because the last row of Submit logged in.
        QVERIFY(m_wnd->Seal().stWeb.stRegist.load());
        // Keeps the first submission under way for 1.5 seconds, so the second call surely meets
        // it.
        m_kit->SetDelay("advice", 1500);
        ucAdvice* form = ShowAdvice();
        form->ContentBox()->setPlainText("第二条意见");
        form->Submit();
        QCOMPARE(NextMessage([&] { form->Submit(); }), QStringLiteral("正在提交意见，请稍候再提交！"));
        // Nothing new is started here. The message belongs to the first submission, which the
        // refused second one must not have disturbed.
        QCOMPARE(NextMessage([] {}), QStringLiteral("提交成功！"));
        m_kit->SetDelay("advice", 0);
    }
};

QTEST_MAIN(AdviceWeatherTest)
#include "AdviceWeatherTest.moc"
