// Entry point: one copy per user; a second start brings the first copy forward.

#include "core/AppDir.h"
#include "core/FolderLock.h"
#include "core/Text.h"
#include "ui/AccountPanels.h"
#include "ui/SingleInstance.h"
#include "ui/UiFont.h"
#include "ui/UiLocale.h"
#include "ui/frmMainWnd.h"
#include "ui/ucNotice.h"
#include "ui/ucOprtData.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// Another copy (the desktop program of another user, or kestrel-cli) owns the user
// folder's catalogue and downloads (the program folder, for an unpacked copy): this one
// says so and touches nothing. The skin is not loaded yet, so the plain message box.
bool TakeUserFolder(kestrel::CFolderLock& lock) {
    std::u16string_view text;
    MakeUserDir();
    switch (lock.Acquire(UserDirFs())) {
    case kestrel::CFolderLock::Result::Held:
        return true;
    case kestrel::CFolderLock::Result::Busy:
        text = kestrel::kFolderBusyText;
        break;
    case kestrel::CFolderLock::Result::Unwritable:
        text = kestrel::kFolderReadOnlyText;
        break;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), QString::fromStdString(U16ToUtf8(text)),
                    QMessageBox::Ok);
    box.exec();
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(KsFont(9));
    QTranslator qtChinese;
    LoadQtTranslation(qtChinese);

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
    kestrel::CFolderLock folderLock;
    if (!TakeUserFolder(folderLock)) {
        FreeAppMutex();
        return 1;
    }
    frmMainWnd::s_panels.oprtData = [](QWidget* parent) { return new ucOprtData(parent); };
    frmMainWnd::s_panels.notice = [](QWidget* parent) { return new ucNotice(parent); };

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
