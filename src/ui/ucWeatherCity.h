#pragma once
// The drop-down strip of the weather strip for choosing the weather city from the city
// table: provinces on the left, their cities on the right.

#include <QWidget>
#include <cstdint>
#include <vector>

class QComboBox;

class CKSeal;

class ucWeatherCity : public QWidget {
    Q_OBJECT
public:
    explicit ucWeatherCity(CKSeal& seal, QWidget* parent = nullptr);
    ~ucWeatherCity() override;

    // Shows the strip with nothing chosen and the focus in the province list.
    void Open();
    void ChooseProv(int nIndex);
    void ChooseCity(int nIndex);

    // For tests and the screenshot tool.
    QComboBox* ProvinceList() const { return cmb_prov; }
    QComboBox* CityList() const { return cmb_city; }

signals:
    void hidden();
    // Closed by Escape, nothing chosen.
    void cancelled();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    CKSeal& m_seal;
    void ListProvinces();
    void Choose(const char16_t* szName, std::int32_t nCode);
    void OnFocusChanged(QWidget* now);

    QComboBox* cmb_prov = nullptr;
    QComboBox* cmb_city = nullptr;
    bool m_bLoaded = false;
    // The record of each entry of cmb_city.
    std::vector<std::int32_t> m_cityRecords;
};
