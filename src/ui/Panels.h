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

class CKSeal;

// Each factory builds its panel on the window's engine with the given parent.
struct PanelFactories {
    std::function<ucDataPanel*(CKSeal&, QWidget*)> oprtData;
    std::function<ucNoticePanel*(CKSeal&, QWidget*)> notice;
    std::function<QWidget*(CKSeal&, QWidget*)> advice;
    std::function<QWidget*(CKSeal&, QWidget*)> regist;
    std::function<ucLoginPanel*(CKSeal&, QWidget*)> login;      // 320 x 60 strip over the caption area
    std::function<ucWeatherPanel*(CKSeal&, QWidget*)> weather;  // 230 x 60 strip over the caption area
};
