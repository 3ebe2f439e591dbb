/*
 * Offers a province list and a city list, and stores the choice as the city for the weather. Both
 * lists are views of the table in m_seal.stCityInfos, loaded on the first show: ListProvinces
 * notes where each province starts, ChooseProv fills the cities from that stretch, and ChooseCity
 * maps an entry back to its record. Choose saves name and code and starts a new weather query. The
 * selection closes after a choice, on Escape, or when the focus goes elsewhere.
 */
#include "ui/ucWeatherCity.h"

#include "app/CityInfo.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "core/Text.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <type_traits>

namespace {

constexpr int kMaxProvinces = static_cast<int>(std::extent_v<decltype(tagKSCityInfos::nProvStart)>) - 1;

QString Name(const tagKSCityInfo& rec) {
    return QString::fromStdU16String(std::u16string(U16View(rec.szName)));
}

// Whether w is the strip, a widget in it, or a list popup opened from it.
bool Inside(const QWidget* strip, const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (w == strip)
            return true;
    return false;
}

}  // namespace

ucWeatherCity::ucWeatherCity(CKSeal& seal, QWidget* parent) : QWidget(parent), m_seal(seal) {
    resize(228, 41);
    cmb_prov = new QComboBox(this);
    cmb_prov->setGeometry(6, 12, 103, 22);
    cmb_city = new QComboBox(this);
    cmb_city->setGeometry(112, 12, 103, 22);
    for (QComboBox* cmb : {cmb_prov, cmb_city}) {
        cmb->setFont(KsFont(9));
        cmb->setMaxVisibleItems(40);
    }
    cmb_prov->setAccessibleName(QStringLiteral("省份"));
    cmb_city->setAccessibleName(QStringLiteral("城市"));
    // activated comes from a user's choice, not from setCurrentIndex, so clearing the selection in
    // Open chooses nothing.
    connect(cmb_prov, &QComboBox::activated, this, &ucWeatherCity::ChooseProv);
    connect(cmb_city, &QComboBox::activated, this, &ucWeatherCity::ChooseCity);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
}

// The table is held by m_seal, but its loading and release are both done by this class.
ucWeatherCity::~ucWeatherCity() { FreeCityInfo(m_seal.stCityInfos); }

void ucWeatherCity::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, SkinImage(19));
}

void ucWeatherCity::showEvent(QShowEvent* e) {
    // Loaded once, however often the selection is opened.
    if (!m_bLoaded) {
        m_bLoaded = true;
        LoadCityInfo(m_seal.stCityInfos, m_seal.strAppPath);
        ListProvinces();
    }
    QWidget::showEvent(e);
}

void ucWeatherCity::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Sent for every way of closing, so the owner can take back the space in one place.
    emit hidden();
}

// Escape closes the strip without a choice; the focus goes back to the city name.
void ucWeatherCity::keyPressEvent(QKeyEvent* e) {
    if (e->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(e);
        return;
    }
    hide();
    emit cancelled();
}

void ucWeatherCity::ListProvinces() {
    cmb_prov->clear();
    tagKSCityInfos& t = m_seal.stCityInfos;
    // Counted again from zero; the index entries below are written in step with the list entries,
    // so a list index is also a province index.
    t.nProvNum = 0;
    // The index table has room for 63 provinces and the end mark; more are not offered.
    for (std::int32_t i = 1; i < t.nCityNum && t.nProvNum < kMaxProvinces; ++i) {
        if (t.pCityInfo[static_cast<std::size_t>(i)].nLevel != 1)
            continue;
        cmb_prov->addItem(Name(t.pCityInfo[static_cast<std::size_t>(i)]));
        t.nProvStart[t.nProvNum++] = i;
    }
    // The end mark lets every province end where the next begins. Provinces at records 1 and 5 in
    // a table of 9 give 1, 5, 9: the first covers 1 to 4, the last 5 to 8.
    t.nProvStart[t.nProvNum] = t.nCityNum;
}

// The order matters: the first show fills the province list, and a combo box selects its first
// entry when filled, so the selection is cleared afterwards.
void ucWeatherCity::Open() {
    raise();
    show();
    cmb_prov->setCurrentIndex(-1);
    cmb_city->clear();
    m_cityRecords.clear();
    cmb_prov->setFocus();
}

void ucWeatherCity::ChooseProv(int nIndex) {
    tagKSCityInfos& t = m_seal.stCityInfos;
    // The table may have been emptied since the lists were filled.
    if (nIndex < 0 || nIndex >= t.nProvNum || t.nProvStart[nIndex] >= t.nCityNum)
        return;
    t.nCurProv = nIndex;
    t.nCurStart = t.nProvStart[nIndex];
    const tagKSCityInfo& prov = t.pCityInfo[static_cast<std::size_t>(t.nCurStart)];
    // A municipality is its own city and is chosen at once, without a city list.
    if (GetMunicipality(prov.nAdcode) != 0) {
        Choose(prov.szName, prov.nCityCode);
        return;
    }
    cmb_city->clear();
    m_cityRecords.clear();
    // Steps past the province record to the first one below it.
    ++t.nCurStart;
    // The province ends at the next level 1 record. Other levels are passed over, so list
    // positions and record numbers drift apart; m_cityRecords keeps the link.
    for (std::int32_t i = t.nCurStart; i < t.nCityNum; ++i) {
        const tagKSCityInfo& rec = t.pCityInfo[static_cast<std::size_t>(i)];
        if (rec.nLevel == 1)
            break;
        if (rec.nLevel != 2)
            continue;
        cmb_city->addItem(Name(rec));
        m_cityRecords.push_back(i);
    }
}

void ucWeatherCity::ChooseCity(int nIndex) {
    const tagKSCityInfos& t = m_seal.stCityInfos;
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_cityRecords.size())
        return;
    // Records of other levels are not listed, so the entry's own record is used.
    const std::int32_t rec = m_cityRecords[static_cast<std::size_t>(nIndex)];
    // The record must still lie within the current province and the table.
    if (rec >= t.nProvStart[t.nCurProv + 1] || rec >= t.nCityNum)
        return;
    const tagKSCityInfo& city = t.pCityInfo[static_cast<std::size_t>(rec)];
    // Choose ignores code 0, so a city without a code is passed on as 10.
    Choose(city.szName, city.nCityCode ? city.nCityCode : 10);
}

// Closes in any case, but a code of 0 or the code already set changes nothing and starts no query.
// The name is copied to the settings in memory first, as the saved text is read from there, and
// the query starts last, when name and code are both in place.
void ucWeatherCity::Choose(const char16_t* szName, std::int32_t nCode) {
    hide();
    if (QWidget* main = window())
        main->setFocus();
    if (nCode == 0 || nCode == m_seal.stUserParam.nCityCode)
        return;
    (void)CStrDeal::Copy(m_seal.stUserParam.szCityName, U16View(szName));  // a city table name: 16 of 128
    m_seal.stUserParam.nCityCode = nCode;
    m_seal.stUserConf.Write(u"Config", u"CityName", U16View(m_seal.stUserParam.szCityName));
    m_seal.stUserConf.Write(u"Config", u"CityCode", nCode);
    m_seal.StartWeather();
}

// A null widget, when the focus leaves the program, counts as outside and closes the selection
// too.
void ucWeatherCity::OnFocusChanged(QWidget* now) {
    if (!isVisible() || Inside(this, now))
        return;
    // A list's popup holds the focus while it is open.
    for (QComboBox* cmb : {cmb_prov, cmb_city})
        if (cmb->view() && cmb->view()->isVisible())
            return;
    hide();
}
