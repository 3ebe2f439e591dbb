#pragma once
// What the main window needs of the working panels that other units provide (data
// management, notice, feedback, registration, and the login and weather strips). A
// panel unit hands the main window a factory; until one does, that panel is absent
// and the panel host shows nothing in its place.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class ucDataPanel : public QWidget {
public:
    using QWidget::QWidget;
    virtual void ShowData(std::int32_t nOperate) = 0;
    virtual void DealMessage(std::int32_t nWparam, std::int32_t nLParam) = 0;
    virtual std::int32_t IsOperate() const = 0;
    virtual std::int32_t IsLoadWebData() const = 0;
};

class ucNoticePanel : public QWidget {
public:
    using QWidget::QWidget;
    virtual void BeginShow() = 0;
};

class ucLoginPanel : public QWidget {
public:
    using QWidget::QWidget;
    // Puts name into the user name box and logs out (after a registration).
    virtual void ShowUserName(const QString& name) = 0;
};

class ucWeatherPanel : public QWidget {
public:
    using QWidget::QWidget;
    virtual void ShowWeather() = 0;
};

// Each factory builds its panel with the given parent.
struct PanelFactories {
    std::function<ucDataPanel*(QWidget*)> oprtData;
    std::function<ucNoticePanel*(QWidget*)> notice;
    std::function<QWidget*(QWidget*)> advice;
    std::function<QWidget*(QWidget*)> regist;
    std::function<ucLoginPanel*(QWidget*)> login;      // 320 x 60 strip over the caption area
    std::function<ucWeatherPanel*(QWidget*)> weather;  // 230 x 60 strip over the caption area
};
