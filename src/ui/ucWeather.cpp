/*
 * Shows the weather in a small strip that stays hidden until there is something to tell.
 * ShowWeather takes the current list from m_seal, picks a record and lays out one or two pictures
 * with three lines of text; without a list it turns to ShowMissingAddress. A click on the city
 * name creates the city selection on first use and lets the strip grow to hold it; the selection's
 * hidden signal shrinks it again.
 */
#include "ui/ucWeather.h"

#include "app/KSeal.h"
#include "app/ServiceHint.h"
#include "core/Text.h"
#include "net/webservice/WebGlobal.h"
#include "ui/ControlEx.h"
#include "ui/LinkLabel.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"
#include "ui/ucWeatherCity.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace {

constexpr int kStripHeight = 60;
const QColor kText(245, 245, 245);

// The label class is a parameter because the city name is a LinkLabel, while the other lines are
// plain labels in the same style.
template <class Label = QLabel>
Label* StripLabel(QWidget* parent, int x, int y, bool bold = false) {
    auto* lbl = new Label(parent);
    lbl->move(x, y);
    lbl->setFont(KsFont(10.5, bold));
    QPalette pal = lbl->palette();
    pal.setColor(QPalette::WindowText, kText);
    lbl->setPalette(pal);
    return lbl;
}

// WenQuanYi Micro Hei maps "℃" to an empty glyph; DejaVu Sans draws it.
QFont TemperatureFont() {
    QFont font = KsFont(10.5);
    QStringList families = font.families();
    // Third place, or the end of a shorter list: A, B, C becomes A, B, DejaVu Sans, C. The fonts
    // before it keep drawing the characters they have.
    families.insert(static_cast<int>(std::min<qsizetype>(2, families.size())), QStringLiteral("DejaVu Sans"));
    font.setFamilies(families);
    return font;
}

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// A record names a city and a day unless either is missing or reads "null".
bool Usable(const Weather& w) {
    // A prefix test that ignores case, so "NULL" and longer texts that begin with it are rejected
    // too.
    auto ok = [](const std::u16string& s) {
        return !s.empty() &&
               !QString::fromStdU16String(s).startsWith(QLatin1String("null"), Qt::CaseInsensitive);
    };
    return ok(w.cityname) && ok(w.date);
}

}  // namespace

ucWeather::ucWeather(CKSeal& seal, QWidget* parent) : ucWeatherPanel(parent), m_seal(seal) {
    resize(230, kStripHeight);
    auto* city = StripLabel<LinkLabel>(this, -2, 8, true);
    city->resize(74, 14);
    city->setAlignment(Qt::AlignCenter);
    city->setToolTip(QStringLiteral("单击选择天气预报的城市"));
    city->setAccessibleDescription(city->toolTip());
    city->installEventFilter(this);
    connect(city, &LinkLabel::activated, this, &ucWeather::ShowCitySelect);
    lbl_cityname = city;
    pic_winfo1 = new QLabel(this);
    pic_winfo1->setGeometry(3, 29, 30, 30);
    pic_winfo2 = new QLabel(this);
    pic_winfo2->setGeometry(34, 29, 30, 30);
    for (QLabel* pic : {pic_winfo1, pic_winfo2})
        pic->setAlignment(Qt::AlignCenter);
    lbl_winfo = StripLabel(this, 75, 4);
    lbl_temperature = StripLabel(this, 75, 23);
    lbl_temperature->setFont(TemperatureFont());
    lbl_wind = StripLabel(this, 75, 42);
    // The first ShowWeather with something to show makes the strip visible.
    hide();
}

ucWeather::~ucWeather() = default;

void ucWeather::paintEvent(QPaintEvent*) {
    QPainter p(this);
    frmMainWnd::BkImagePaint(this, p);
}

// Shrinks a picture that is too large and leaves a smaller one at its own size: 60 by 30 in a 30
// by 30 label becomes 30 by 15. A file that cannot be read leaves the label blank.
void ucWeather::SetPicture(QLabel* pic, const std::u16string& path) {
    QPixmap img(QString::fromStdString(ToFsPath(path)));
    if (!img.isNull() && (img.width() > pic->width() || img.height() > pic->height()))
        img = img.scaled(pic->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pic->setPixmap(img);
}

void ucWeather::ShowWeather() {
    // The local pointer keeps this list alive while rec points into it, even if a newer list is
    // stored meanwhile.
    const std::shared_ptr<const WeatherList> list = m_seal.stWeb.stWeather.load();
    if (!list || list->empty()) {
        ShowMissingAddress();
        return;
    }
    // The first usable of the first two records wins. If neither is usable the last one looked at
    // is taken: index 1 of a longer list, index 0 of a list with one entry.
    const std::size_t looked = std::min<std::size_t>(list->size(), 2);
    const Weather* rec = &(*list)[looked - 1];
    for (std::size_t i = 0; i < looked; ++i)
        if (Usable((*list)[i])) {
            rec = &(*list)[i];
            break;
        }
    const std::vector<std::u16string> icons = m_seal.stWeb.GetWinfoPng(rec->winfo);
    show();
    // The tips explain a missing address and would be wrong beside real weather.
    if (m_bHint) {
        for (QLabel* lbl : {lbl_winfo, lbl_temperature})
            lbl->setToolTip(QString());
        m_bHint = false;
    }

    // Without one or two pictures the record is not shown: the city name comes from the user's
    // settings and the lines keep just their captions.
    if (icons.empty() || icons.size() > 2) {
        lbl_cityname->setText(
            QString::fromStdU16String(std::u16string(U16View(m_seal.stUserParam.szCityName))));
        pic_winfo1->hide();
        pic_winfo2->hide();
        ControlEx::SetAutoText(lbl_winfo, QStringLiteral("暂无数据"));
        ControlEx::SetAutoText(lbl_wind, QStringLiteral("风力："));
        ControlEx::SetAutoText(lbl_temperature, QStringLiteral("温度："));
        return;
    }
    lbl_cityname->setText(Q(rec->cityname));
    // pic_winfo2 never moves and serves as the anchor at x 34. A single picture goes to 34 - 32 /
    // 2 = 18, the middle of the pair; as the left one of two it goes to 34 - 32 = 2.
    const int w = pic_winfo1->width();
    if (icons.size() == 1) {
        pic_winfo1->move(pic_winfo2->x() - (w + 2) / 2, pic_winfo1->y());
        SetPicture(pic_winfo1, icons[0]);
        pic_winfo1->show();
        pic_winfo2->hide();
    } else {
        pic_winfo1->move(pic_winfo2->x() - (w + 2), pic_winfo1->y());
        SetPicture(pic_winfo1, icons[0]);
        SetPicture(pic_winfo2, icons[1]);
        pic_winfo1->show();
        pic_winfo2->show();
    }
    ControlEx::SetAutoText(lbl_winfo, Q(rec->winfo));
    ControlEx::SetAutoText(lbl_wind, QStringLiteral("风力：") + Q(rec->wind));
    ControlEx::SetAutoText(
        lbl_temperature,
        QStringLiteral("温度：") + Q(CWebGlobal::GetTemperat(rec->ltemperature, rec->htemperature)));
}

// Called when there is no weather list. The reason text decides: empty means an address is set.
void ucWeather::ShowMissingAddress() {
    // With an address, a failed query leaves the strip as it was.
    const std::u16string reason = kestrel::MissingAddressReason(m_seal, kestrel::WebService::Weather);
    if (reason.empty())
        return;
    show();
    lbl_cityname->setText(QString::fromStdU16String(std::u16string(U16View(m_seal.stUserParam.szCityName))));
    pic_winfo1->hide();
    pic_winfo2->hide();
    ControlEx::SetAutoText(lbl_winfo, QStringLiteral("未设置天气服务地址"));
    ControlEx::SetAutoText(lbl_temperature, QStringLiteral("请看Tessera.ini"));
    ControlEx::SetAutoText(lbl_wind, QString());
    const QString tip = Q(reason);
    for (QLabel* lbl : {lbl_winfo, lbl_temperature})
        lbl->setToolTip(tip);
    // Tells the next ShowWeather to remove the tips.
    m_bHint = true;
}

void ucWeather::ShowCitySelect() {
    // Created once and kept as a child of the strip, so later clicks reuse it and the signals are
    // connected a single time.
    if (!m_ucWeatherCity) {
        m_ucWeatherCity = new ucWeatherCity(m_seal, this);
        m_ucWeatherCity->move(0, lbl_cityname->geometry().bottom() + 1);
        m_ucWeatherCity->hide();
        // The strip grows while the selection hangs below the city name.
        connect(m_ucWeatherCity, &ucWeatherCity::hidden, this, [this] { resize(width(), kStripHeight); });
        connect(m_ucWeatherCity, &ucWeatherCity::cancelled, lbl_cityname,
                [this] { lbl_cityname->setFocus(); });
        ControlEx::ChainTabOrder(
            {lbl_cityname, m_ucWeatherCity->ProvinceList(), m_ucWeatherCity->CityList()});
    }
    // A child is clipped to its parent, so the strip grows before the selection opens. With the
    // sizes set in the constructors it starts at y 22 and is 41 high, which makes the strip 63
    // instead of 60.
    resize(width(), std::max(kStripHeight, m_ucWeatherCity->geometry().bottom() + 1));
    m_ucWeatherCity->Open();
}

// Underlines the city name while the pointer is over it; the event still goes on to the label.
bool ucWeather::eventFilter(QObject* obj, QEvent* e) {
    if (obj == lbl_cityname) {
        if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
            QFont f = lbl_cityname->font();
            f.setUnderline(e->type() == QEvent::Enter);
            lbl_cityname->setFont(f);
        }
    }
    return ucWeatherPanel::eventFilter(obj, e);
}
