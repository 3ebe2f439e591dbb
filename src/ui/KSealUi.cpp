// The controller's members that need the desktop toolkit.

#include "app/KSeal.h"
#include "core/AppDir.h"
#include "core/Text.h"
#include "operations/OprtData.h"
#include "ui/NotifyEx.h"
#include "ui/SingleInstance.h"
#include "ui/Skin.h"
#include "ui/UiWorker.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cstdlib>

namespace {

// Where the window manager cannot move a window, it follows the mouse here until
// the button is released.
class DragFollower : public QObject {
public:
    DragFollower(QWidget* window, QPoint grab) : m_window(window), m_grab(grab) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseMove) {
            const auto* me = static_cast<QMouseEvent*>(e);
            if (m_window && (me->buttons() & Qt::LeftButton))
                m_window->move(me->globalPosition().toPoint() - m_grab);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            qApp->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPoint m_grab;
};

}  // namespace

int CKSeal::InitGlobalData() {
    g_strAppPath = UserDirWin();
    MakeUserDir();
    // From here on a second copy finds this one.
    if (g_pSingleInstance)
        g_pSingleInstance->Listen([] {
            if (g_hMainWnd)
                g_hMainWnd->Post(UMSG_ACTIVATE, 0, 0);
        });
    return 1;
}

int CKSeal::FreeGlobalData() {
    NotifyEx::Hide();
    FreePic();
    if (auto* main = dynamic_cast<frmMainWnd*>(g_frmMainWnd))
        main->StopDeviceWatch();
    FreeDevice();
    if (g_hMainWnd) {
        if (g_pSingleInstance)
            g_pSingleInstance->Close();
        g_hMainWnd = nullptr;
    }
    return 1;
}

void CKSeal::StopWorkers() {
    static std::atomic<bool> stopped{false};
    if (stopped.exchange(true))
        return;
    // Workers waiting for the UI thread are let go, and those that use the catalogue
    // or the window have ended, before anything is freed.
    if (auto* main = dynamic_cast<frmMainWnd*>(g_frmMainWnd))
        main->Host().BeginExit();
    // A close is refused while an operation runs; should one still run, it stops here.
    if (g_stOprtData.bRunning)
        AbortOprtData(g_stOprtData.pDevice);
    // Web requests end at once: closing does not wait for a server that does not answer.
    JoinWorkers(true);
    kestrel::UiWorker::JoinAll();
}

void CKSeal::AppExit() {
    if (auto* main = dynamic_cast<frmMainWnd*>(g_frmMainWnd))
        main->hide();
    StopWorkers();
    FreeGlobalData();
    NotifyEx::Free();
    QCoreApplication::exit(0);
    FreeAppMutex();
    std::exit(0);
}

std::int32_t CKSeal::ShowMsg(std::u16string_view text, std::int32_t nNum) {
    frmMsg box;
    return box.ShowMsg(QString::fromStdU16String(std::u16string(text)), nNum);
}

void CKSeal::MoveWindows(void* hWnd) {
    auto* window = static_cast<QWidget*>(hWnd)->window();
    if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove())
        return;
    new DragFollower(window, QCursor::pos() - window->frameGeometry().topLeft());
}

int CKSeal::LoadPic(std::u16string_view strPicName) {
    const QString name = QString::fromStdU16String(std::u16string(strPicName));
    const std::u16string path = FindResource(g_strAppPath, strPicName);
    const SkinPackage pkg = ReadSkinPackage(QString::fromStdString(ToFsPath(path)));
    if (pkg.nError != SkinError::None) {
        // The skin is not there yet, so the plain message box.
        QMessageBox box(pkg.nError == SkinError::Missing ? QMessageBox::Critical : QMessageBox::NoIcon,
                        QStringLiteral("提示"), SkinErrorText(pkg, name), QMessageBox::Ok);
        box.exec();
        if (pkg.nError == SkinError::Missing)
            AppExit();
        return 0;
    }
    g_imgPic.resize(KS_SKIN_COUNT);
    for (int k = 0; k < KS_SKIN_COUNT; ++k)
        g_imgPic[static_cast<std::size_t>(k)] = QPixmap::fromImage(pkg.images[static_cast<std::size_t>(k)]);
    g_icoLogo = QIcon(g_imgPic[0]);
    return 1;
}

int CKSeal::FreePic() {
    if (g_imgPic.empty())
        return 1;
    for (QPixmap& pic : g_imgPic)
        pic = QPixmap();
    g_icoLogo = QIcon();
    return 0;
}

int FreeAppMutex() { return g_pSingleInstance ? g_pSingleInstance->Release() : 0; }
