// Entry point: one copy per user; a second start brings the first copy forward.

#include "app/KSeal.h"
#include "ui/AccountPanels.h"
#include "ui/SingleInstance.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(KsFont(9));

    SingleInstance instance;
    switch (instance.Acquire()) {
    case SingleInstance::Result::Failed:
        return 0;
    case SingleInstance::Result::Running:
        instance.ForwardActivate();
        return 0;
    case SingleInstance::Result::Held:
        break;
    }
    g_pSingleInstance = &instance;

    AddAccountPanels(frmMainWnd::s_panels);
    frmMainWnd* window = nullptr;
    try {
        window = new frmMainWnd;
    } catch (...) {
        FreeAppMutex();
        return 0;
    }
    window->show();
    app.exec();
    FreeAppMutex();
    return 0;
}
