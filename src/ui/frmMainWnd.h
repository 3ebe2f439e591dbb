#pragma once
// The tool's only top-level window: skinned caption area, left function pane with
// the phone, title strip and the panel host. It is the core's main view; its host
// (QtHost) delivers the core's messages to WndProc.

#include "app/KSeal.h"
#include "app/MainView.h"
#include "core/Failure.h"
#include "device/Eject.h"
#include "ui/Panels.h"
#include "ui/QtHost.h"
#include "ui/UiWorker.h"

#include <QWidget>

#include <memory>

class LabelButton;
class LinkLabel;
class QLabel;
class QTimer;
class ucSelcUDisk;

constexpr std::uint32_t KS_WM_SYSCOMMAND = 0x0112;
constexpr std::intptr_t KS_SC_MINIMIZE = 0xF020;
constexpr std::intptr_t KS_SC_RESTORE = 0xF120;

class frmMainWnd : public QWidget, public IMainView {
    Q_OBJECT
public:
    // Starts the engine, which builds the window among its start-up steps; throws when
    // one fails. The window's end stops the engine.
    frmMainWnd();
    ~frmMainWnd() override;
    // Why the engine refused to start (shown and logged already); kind None once started.
    const kestrel::Failure& StartFailure() const { return m_startFailure; }

    // Panels other units provide; set before the window is built.
    static PanelFactories s_panels;

    // Where worker threads send their messages (the engine's hMainWnd).
    QtHost& Host() { return m_host; }
    // The engine the window shows and drives.
    CKSeal& Seal() { return m_seal; }
    // Brings the window back unless it sits in the tray, where it stays and a box shows
    // alone.
    void RaiseUnlessInTray();

    // IMainView
    void OnFunc_ClickDataManage(std::int32_t nOperate) override;
    void OnFunc_ShowNotice() override;
    void OnFunc_GetDeviceRoot(const char16_t* szName = nullptr) override;
    std::int32_t ShowMsg(std::u16string_view text, std::int32_t nNum) override;
    void ShowFailure(std::u16string_view text, std::u16string_view note) override;
    void SetDeviceInfo() override;
    bool IsInDownloadStep() override;
    bool IsDataManageShown() override;
    void ShowWeather() override;

    void OnFunc_Regist() override;
    void ShowUserName(std::u16string_view name) override;
    void BuildWindow() override;

    void OnFunc_ClickAdvice();
    // "安全弹出": lets go of the current phone on a worker, the panes disabled meanwhile,
    // then says how it went. Refused while an operation runs.
    void OnFunc_Eject();
    // The box that ends a successful install or delete, offering the eject.
    void ShowDoneMsg(std::u16string_view text);
    bool IsEjecting() const { return m_bEjecting; }
    std::int32_t OnFunc_ShowCtrl(LabelButton* lblBtn, const QString& strTile, QWidget* ctrl);
    void OnCase_ShowWindows(std::int32_t bShow);
    void OnCase_NotifyEvent(std::int32_t code);
    void ShowAbout();

    // Window message handling, on the UI thread.
    void WndProc(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

    // Paints the part of the window background under ctrl (a child at any depth).
    static void BkImagePaint(QWidget* ctrl, QPainter& p);

    // For tests and the screenshot tool.
    QWidget* CurrentPanel() const;
    QString PanelTitle() const;
    QLabel* DeviceLabel() const { return OnFunc_lblDevice; }
    QLabel* PixelLabel() const { return OnFunc_lblPixel; }
    QLabel* SystemLabel() const { return OnFunc_lblSystem; }
    QLabel* PathLabel() const { return OnMain_lblPath; }
    LabelButton* ChooseDeviceButton() const { return OnFunc_lblChooseDevice; }
    LinkLabel* EjectLink() const { return OnFunc_lblEject; }
    ucSelcUDisk* SelcUDiskPanel() const { return m_ucSelcUDisk; }
    LabelButton* HelpButton() const { return OnCase_picHelp; }
    LabelButton* MapUpdateButton() const { return OnFunc_lblMapUpdate; }
    QWidget* FunctionPane() const { return OnFunc_pnlMain; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void CreateControls();
    void InitControl();
    void FreshSkin();
    void OnHelp();
    void InitKeyboard();
    void FreshEject();
    void EndEject(const EjectResult& r);
    void ChainTabOrder();
    template <class T, class Make>
    T* EnsurePanel(T*& field, Make make);

    // caption area
    QLabel* OnCase_lblTile = nullptr;
    LabelButton* OnCase_picHelp = nullptr;
    LabelButton* OnCase_picMin = nullptr;
    LabelButton* OnCase_picClose = nullptr;
    // left function pane
    QWidget* OnFunc_pnlMain = nullptr;
    QLabel* OnFunc_picPhone = nullptr;
    QLabel* OnFunc_lblDevice = nullptr;
    QLabel* OnFunc_lblPixel = nullptr;
    QLabel* OnFunc_lblSystem = nullptr;
    LabelButton* OnFunc_lblChooseDevice = nullptr;
    LinkLabel* OnFunc_lblEject = nullptr;
    // Keeps the link's state with the data panel's operations, which tell no one.
    QTimer* m_tmEject = nullptr;
    LabelButton* OnFunc_lblMapUpdate = nullptr;
    LabelButton* OnFunc_lblDataManage = nullptr;
    LabelButton* OnFunc_lblAdvice = nullptr;
    // title strip and panel host
    QWidget* OnMain_pnlTile = nullptr;
    QLabel* OnMain_lblTile = nullptr;
    QLabel* OnMain_lblPath = nullptr;
    QWidget* OnMain_pnlMain = nullptr;
    ucLoginPanel* m_ucLogin = nullptr;
    ucWeatherPanel* m_ucWeather = nullptr;

    ucSelcUDisk* m_ucSelcUDisk = nullptr;
    ucNoticePanel* m_ucNotice = nullptr;
    ucDataPanel* m_ucOprtData = nullptr;
    QWidget* m_ucAdvice = nullptr;
    QWidget* m_ucRegist = nullptr;

    kestrel::Failure m_startFailure;
    bool m_bEjecting = false;
    kestrel::UiWorker m_tEject;

    QtHost m_host{[this](std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
        WndProc(msg, wParam, lParam);
    }};
    // The window's engine and the desktop it asks; both end before the host.
    std::unique_ptr<IDesktop> m_desktop;
    CKSeal m_seal;
};
