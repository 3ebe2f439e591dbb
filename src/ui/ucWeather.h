#pragma once
// The weather strip over the caption area: city, one or two pictures, the weather
// text, temperature and wind; a click on the city opens the city selection.

#include "ui/Panels.h"

class QLabel;
class ucWeatherCity;

class CKSeal;

class ucWeather : public ucWeatherPanel {
    Q_OBJECT
public:
    explicit ucWeather(CKSeal& seal, QWidget* parent = nullptr);
    ~ucWeather() override;

    void ShowWeather() override;
    void ShowCitySelect();

    // For tests and the screenshot tool.
    QLabel* CityLabel() const { return lbl_cityname; }
    QLabel* Picture1() const { return pic_winfo1; }
    QLabel* Picture2() const { return pic_winfo2; }
    QLabel* WinfoLabel() const { return lbl_winfo; }
    QLabel* TemperatureLabel() const { return lbl_temperature; }
    QLabel* WindLabel() const { return lbl_wind; }
    ucWeatherCity* CitySelect() const { return m_ucWeatherCity; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    CKSeal& m_seal;
    void SetPicture(QLabel* pic, const std::u16string& path);
    // No weather address configured: says so in the strip, which would stay blank.
    void ShowMissingAddress();

    QLabel* lbl_cityname = nullptr;
    QLabel* pic_winfo1 = nullptr;
    QLabel* pic_winfo2 = nullptr;
    QLabel* lbl_winfo = nullptr;
    QLabel* lbl_temperature = nullptr;
    QLabel* lbl_wind = nullptr;
    ucWeatherCity* m_ucWeatherCity = nullptr;
    bool m_bHint = false;  // the strip shows the missing-address hint
};
