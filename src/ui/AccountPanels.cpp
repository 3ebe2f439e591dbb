#include "ui/AccountPanels.h"

#include "ui/Panels.h"
#include "ui/ucAdvice.h"
#include "ui/ucLogin.h"
#include "ui/ucRegist.h"
#include "ui/ucWeather.h"

void AddAccountPanels(PanelFactories& panels) {
    panels.login = [](QWidget* parent) { return new ucLogin(parent); };
    panels.regist = [](QWidget* parent) { return new ucRegist(parent); };
    panels.advice = [](QWidget* parent) { return new ucAdvice(parent); };
    panels.weather = [](QWidget* parent) { return new ucWeather(parent); };
}
