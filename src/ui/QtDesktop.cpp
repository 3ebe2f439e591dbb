// The controller's steps that need the desktop toolkit.

#include "ui/QtDesktop.h"

#include "app/KSeal.h"
#include "core/AppDir.h"
#include "core/Text.h"
#include "ui/NotifyEx.h"
#include "ui/QtHost.h"
#include "ui/SingleInstance.h"
#include "ui/Skin.h"
#include "ui/UiWorker.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Where the window manager cannot move a window, it follows the mouse here until
// the button is released.
class DragFollower : public QObject {
public:
    // grab is the distance from the window's top left corner to the mouse, and stays fixed during
    // the drag.
    DragFollower(QWidget* window, QPoint grab) : m_window(window), m_grab(grab) {
        // Filtering on the application catches the mouse events whichever child widget receives
        // them.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseMove) {
            const auto* me = static_cast<QMouseEvent*>(e);
            // m_window turns null if the window is destroyed during the drag.
            if (m_window && (me->buttons() & Qt::LeftButton))
                m_window->move(me->globalPosition().toPoint() - m_grab);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            qApp->removeEventFilter(this);
            // Deletion is put off because this object's own filter is still running.
            deleteLater();
        }
        // The event is not consumed, so the widget under the mouse gets its release as usual.
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPoint m_grab;
};

// Carries out the controller's desktop steps with Qt. The window may be null, so the methods that
// use it check first.
class Desktop final : public IDesktop {
public:
    Desktop(CKSeal& seal, frmMainWnd* window) : m_seal(seal), m_window(window) {}

    void Listen() override {
        if (g_pSingleInstance)
            g_pSingleInstance->Listen([this] {
                // The host is looked up at each activation, not when listening starts, and Post
                // leaves the work to the host's thread. The callback holds this, so the object
                // must outlive the listening.
                if (IHost* host = m_seal.hMainWnd)
                    host->Post(UMSG_ACTIVATE, 0, 0);
            });
    }

    void Unlisten() override {
        if (g_pSingleInstance)
            g_pSingleInstance->Close();
    }

    std::int32_t LoadPic(std::u16string_view strPicName) override {
        const QString name = QString::fromStdU16String(std::u16string(strPicName));
        const std::u16string path = FindResource(m_seal.strAppPath, strPicName);
        const SkinPackage pkg = ReadSkinPackage(QString::fromStdString(ToFsPath(path)));
        if (pkg.nError != SkinError::None) {
            // The skin is not there yet, so the plain message box.
            QMessageBox box(pkg.nError == SkinError::Missing ? QMessageBox::Critical : QMessageBox::NoIcon,
                            QStringLiteral("提示"), SkinErrorText(pkg, name), QMessageBox::Ok);
            box.exec();
            return 0;
        }
        // Slot k of the package becomes slot k of the skin, and slot 0 doubles as the program
        // icon. A failed read returned above, so the skin in use stays as it was.
        g_skin.imgPic.resize(KS_SKIN_COUNT);
        for (int k = 0; k < KS_SKIN_COUNT; ++k)
            g_skin.imgPic[static_cast<std::size_t>(k)] =
                QPixmap::fromImage(pkg.images[static_cast<std::size_t>(k)]);
        g_skin.icoLogo = QIcon(g_skin.imgPic[0]);
        return 1;
    }

    // Returns 1 if no skin was ever loaded, else 0. The pictures are emptied but the vector keeps
    // its size, so slot numbers still index valid, null pixmaps.
    std::int32_t FreePic() override {
        if (g_skin.imgPic.empty())
            return 1;
        for (QPixmap& pic : g_skin.imgPic)
            pic = QPixmap();
        g_skin.icoLogo = QIcon();
        return 0;
    }

    std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum, std::u16string_view note) override {
        if (m_window)
            m_window->RaiseUnlessInTray();
        frmMsg box;
        return box.ShowMsg(QString::fromStdU16String(std::u16string(text)), nNum,
                           QString::fromStdU16String(std::u16string(note)));
    }

    void MoveWindows(void* hWnd) override { DragWindow(static_cast<QWidget*>(hWnd)); }

    void HideTray() override { NotifyEx::Hide(); }

    void EndUiWork() override {
        // BeginExit must come before the join: a worker blocked in the host waits for this thread,
        // and joining it first would leave both waiting.
        if (m_window)
            m_window->Host().BeginExit();
        kestrel::UiWorker::JoinAll();
    }

    void HideMainWindow() override {
        if (m_window)
            m_window->hide();
    }

    void Quit() override {
        NotifyEx::Free();
        // This only asks the event loop to end and then returns, so the mutex is still released
        // below.
        QCoreApplication::exit(0);
        FreeAppMutex();
    }

private:
    CKSeal& m_seal;
    frmMainWnd* m_window;
};

}  // namespace

void DragWindow(QWidget* widget) {
    auto* window = widget->window();
    // Fails where the platform has no system move; the handle is null while the widget has no
    // native window.
    if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove())
        return;
    // With the mouse at (500, 300) and the frame at (420, 280) the grab is (80, 20); moving the
    // mouse to (510, 310) puts the window at (430, 290). The follower has no owner and deletes
    // itself on release.
    new DragFollower(window, QCursor::pos() - window->frameGeometry().topLeft());
}

std::unique_ptr<IDesktop> MakeQtDesktop(CKSeal& seal, frmMainWnd* window) {
    return std::make_unique<Desktop>(seal, window);
}
