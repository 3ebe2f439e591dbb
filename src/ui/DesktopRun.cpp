#include "ui/DesktopRun.h"

#include "core/AppDir.h"
#include "core/Failure.h"
#include "core/FolderLock.h"
#include "core/Log.h"
#include "core/Text.h"
#include "ui/AccountPanels.h"
#include "ui/SingleInstance.h"
#include "ui/frmMainWnd.h"
#include "ui/ucNotice.h"
#include "ui/ucOprtData.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <memory>

namespace {

// The skin may not be loaded, so the plain message box.
void PlainBox(std::u16string_view text, std::u16string_view reason = {}) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), QString::fromStdString(U16ToUtf8(text)),
                    QMessageBox::Ok);
    if (!reason.empty())
        box.setInformativeText(QString::fromStdString(U16ToUtf8(reason)));
    box.exec();
}

// Another copy (the desktop program of another user, or kestrel-cli) owns the user
// folder's catalogue and downloads (the program folder, for an unpacked copy): this one
// says so and touches nothing.
bool TakeUserFolder(kestrel::CFolderLock& lock) {
    MakeUserDir();
    switch (lock.Acquire(UserDirFs())) {
    case kestrel::CFolderLock::Result::Held:
        return true;
    case kestrel::CFolderLock::Result::Busy:
        PlainBox(kestrel::kFolderBusyText);
        break;
    case kestrel::CFolderLock::Result::Unwritable:
        PlainBox(kestrel::kFolderReadOnlyText);
        break;
    }
    return false;
}

// The instance lock is let go however the run ends.
struct AppMutexRelease {
    ~AppMutexRelease() { FreeAppMutex(); }
};

}  // namespace

int RunDesktop() {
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
    const AppMutexRelease release;
    kestrel::CFolderLock folderLock;
    if (!TakeUserFolder(folderLock))
        return 1;
    frmMainWnd::s_panels.oprtData = [](CKSeal& seal, QWidget* parent) {
        return new ucOprtData(seal, parent);
    };
    frmMainWnd::s_panels.notice = [](CKSeal& seal, QWidget* parent) { return new ucNotice(seal, parent); };
    AddAccountPanels(frmMainWnd::s_panels);

    // A close ends the process (AppExit); the window is deleted here only when the
    // loop ends otherwise or the start failed.
    std::unique_ptr<frmMainWnd> window;
    try {
        window = std::make_unique<frmMainWnd>();
    } catch (const std::exception& e) {
        kestrel::Failure f(kestrel::FailureKind::Other, kestrel::kStartFailedText);
        f.Because(Utf8ToU16(e.what()));
        f.Log();
        PlainBox(f.text, f.Reason());
        return 1;
    }
    if (window->StartFailure())
        return 1;  // shown and logged by the engine's start
    window->show();
    QApplication::exec();
    return 0;
}
