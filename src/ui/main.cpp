// Entry point: one copy per user; a second start brings the first copy forward.

#include "ui/DesktopRun.h"
#include "ui/UiFont.h"
#include "ui/UiLocale.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(KsFont(9));
    QTranslator qtChinese;
    LoadQtTranslation(qtChinese);
    return RunDesktop();
}
