/*
 * Puts four factories into the caller's panel table; nothing is built here, and each call of a
 * factory makes a new panel owned by the parent passed in.
 */
#include "ui/AccountPanels.h"

#include "ui/Panels.h"
#include "ui/ucAdvice.h"
#include "ui/ucLogin.h"
#include "ui/ucRegist.h"
#include "ui/ucWeather.h"

void AddAccountPanels(PanelFactories& panels) {
    panels.login = [](CKSeal& seal, QWidget* parent) { return new ucLogin(seal, parent); };
    panels.regist = [](CKSeal& seal, QWidget* parent) { return new ucRegist(seal, parent); };
    panels.advice = [](CKSeal& seal, QWidget* parent) { return new ucAdvice(seal, parent); };
    panels.weather = [](CKSeal& seal, QWidget* parent) { return new ucWeather(seal, parent); };
}
