/*
 * Builds the frameless main window and routes what happens in it. The engine calls back to build
 * the controls; afterwards work arrives as button clicks, as host messages in WndProc and as view
 * calls from the engine. Clicks on the left pane end in OnFunc_ShowCtrl, which swaps the one panel
 * shown on the right, most panels being made at first use. The current device, a running
 * operation, bCheckData and m_bEjecting together decide what the user may start, and whether the
 * window may close.
 */
#include "ui/frmMainWnd.h"

#include "app/FailureNote.h"
#include "app/KSeal.h"
#include "core/Ini.h"
#include "core/Text.h"
#include "device/Device.h"
#include "device/Eject.h"
#include "operations/OprtData.h"
#include "ui/ControlEx.h"
#include "ui/HelpPage.h"
#include "ui/LabelButton.h"
#include "ui/LinkLabel.h"
#include "ui/NotifyEx.h"
#include "ui/QtDesktop.h"
#include "ui/Skin.h"
#include "ui/ToolTipEx.h"
#include "ui/UiFont.h"
#include "ui/frmAbout.h"
#include "ui/frmMsg.h"
#include "ui/ucSelcUDisk.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QThread>
#include <QTimer>

// Login and weather factories are read while the window is built, the others when their panel is
// first wanted, so they must be set by then. An empty factory simply leaves its panel out.
PanelFactories frmMainWnd::s_panels;

namespace {

const QColor kWhiteSmoke(245, 245, 245);
const QColor kTitleStrip(59, 163, 221);
const QString kIndent = QStringLiteral("\u3000\u3000");
const QColor kLinkBlue(0, 0, 255);
const QString kEjectText = QStringLiteral("安全弹出");
const QString kEjectLinkText = QStringLiteral("安全弹出手机");
// How often the eject link looks whether an operation started or ended.
constexpr int kEjectFreshMs = 250;

// A pane that looks transparent over the window background.
class SlicePanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        frmMainWnd::BkImagePaint(this, p);
    }
};

// An invalid colour, the default, keeps the palette's own text colour. The label gets a position
// but no size here.
QLabel* MakeLabel(QWidget* parent, int x, int y, const QFont& font, const QColor& color = {}) {
    auto* lbl = new QLabel(parent);
    lbl->move(x, y);
    lbl->setFont(font);
    if (color.isValid()) {
        QPalette pal = lbl->palette();
        pal.setColor(QPalette::WindowText, color);
        lbl->setPalette(pal);
    }
    return lbl;
}

// The three buttons are 45 high and sit at 120, 165 and 210, so they touch and end at 255, just
// above the eject link at 264. Slot 12 is the look of a button that is not selected.
LabelButton* MakeFunctionButton(QWidget* parent, int y, const QString& text) {
    auto* btn = new LabelButton(parent);
    btn->setGeometry(6, y, 195, 45);
    btn->SetText(kIndent + text);
    btn->SetAlignment(Qt::AlignLeft);
    btn->setFont(KsFont(14.25, true));
    btn->SetTextColor(kWhiteSmoke);
    btn->SetImages(12);
    return btn;
}

// The buttons join without gaps: help covers 670 to 702, minimise 702 to 734 and close 734 to 783.
// Their pictures follow in FreshSkin.
LabelButton* MakeCaptionButton(QWidget* parent, int x, int w) {
    auto* btn = new LabelButton(parent);
    btn->setGeometry(x, 0, w, 20);
    return btn;
}

}  // namespace

frmMainWnd::frmMainWnd() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    // The native window exists before any control; the engine's start builds the rest
    // (BuildWindow) in its place among the start-up steps.
    setAttribute(Qt::WA_NativeWindow);
    // Asking for the id is what makes Qt create the native window now and not at the first show.
    winId();
    // Must exist before StartEngine, which receives a plain pointer to it; this window keeps the
    // ownership.
    m_desktop = MakeQtDesktop(m_seal, this);
    m_startFailure = m_seal.StartEngine(m_host, *this, {.pDesktop = m_desktop.get()});
}

frmMainWnd::~frmMainWnd() {
    // The workers, the panels' among them, end before the host and the panels they hand
    // their end steps to; the panels, which hold the engine, go before it.
    m_seal.StopEngine();
    // QWidget's own destructor would delete the children too, but only after this class's members
    // are destroyed, and the panels were given m_seal.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void frmMainWnd::RaiseUnlessInTray() {
    if (!NotifyEx::IsShow())
        OnCase_ShowWindows(1);
}

// The order matters: InitControl fills controls made by CreateControls and copies the window title
// into the title label, so both must be in place before it.
void frmMainWnd::BuildWindow() {
    CreateControls();
    ControlEx::SetRgn(this);
    setWindowIcon(g_skin.icoLogo);
    setWindowTitle(QStringLiteral("Kestrel手机管家") + QStringLiteral(" 测试版"));
    InitControl();
    FreshSkin();
}

void frmMainWnd::CreateControls() {
    setFixedSize(800, 600);
    setAutoFillBackground(false);

    OnCase_lblTile = MakeLabel(this, 20, 9, KsFont(14.25, true), kWhiteSmoke);
    // Lets eventFilter see presses on the label, so the window can be dragged by its title as
    // well.
    OnCase_lblTile->installEventFilter(this);
    OnCase_picHelp = MakeCaptionButton(this, 670, 32);
    OnCase_picMin = MakeCaptionButton(this, 702, 32);
    OnCase_picClose = MakeCaptionButton(this, 734, 49);

    OnFunc_pnlMain = new SlicePanel(this);
    OnFunc_pnlMain->setGeometry(0, 110, 205, 445);
    OnFunc_picPhone = new QLabel(OnFunc_pnlMain);
    OnFunc_picPhone->setGeometry(11, 5, 60, 100);
    const QFont paneFont = KsFont(10.5);
    OnFunc_lblDevice = MakeLabel(OnFunc_pnlMain, 73, 7, paneFont);
    OnFunc_lblPixel = MakeLabel(OnFunc_pnlMain, 73, 30, paneFont);
    OnFunc_lblSystem = MakeLabel(OnFunc_pnlMain, 73, 53, paneFont);
    OnFunc_lblChooseDevice = new LabelButton(OnFunc_pnlMain);
    OnFunc_lblChooseDevice->setGeometry(95, 80, 76, 25);
    OnFunc_lblChooseDevice->setFont(paneFont);
    // Below the function buttons: the phone's box above has no room left.
    OnFunc_lblEject = new LinkLabel(kEjectLinkText, OnFunc_pnlMain);
    OnFunc_lblEject->setFont(paneFont);
    QPalette link = OnFunc_lblEject->palette();
    // Set for the active and the inactive window alike. The disabled colours stay as they are, so
    // a link that FreshEject switches off still looks switched off.
    link.setColor(QPalette::Active, QPalette::WindowText, kLinkBlue);
    link.setColor(QPalette::Inactive, QPalette::WindowText, kLinkBlue);
    OnFunc_lblEject->setPalette(link);
    OnFunc_lblEject->move(16, 264);
    OnFunc_lblEject->adjustSize();
    OnFunc_lblEject->setAccessibleName(kEjectLinkText);
    OnFunc_lblMapUpdate = MakeFunctionButton(OnFunc_pnlMain, 120, QStringLiteral("地图更新"));
    OnFunc_lblDataManage = MakeFunctionButton(OnFunc_pnlMain, 165, QStringLiteral("数据管理"));
    OnFunc_lblAdvice = MakeFunctionButton(OnFunc_pnlMain, 210, QStringLiteral("意见反馈"));

    OnMain_pnlTile = new QWidget(this);
    // The strip and the panel area below form one column: 110 + 30 = 140, where the area starts,
    // and 140 + 415 = 555, level with the bottom of the left pane at 110 + 445.
    OnMain_pnlTile->setGeometry(206, 110, 567, 30);
    OnMain_pnlTile->setAutoFillBackground(true);
    QPalette strip = OnMain_pnlTile->palette();
    strip.setColor(QPalette::Window, kTitleStrip);
    OnMain_pnlTile->setPalette(strip);
    OnMain_lblTile = MakeLabel(OnMain_pnlTile, 22, 7, KsFont(12, true), kWhiteSmoke);
    OnMain_lblPath = MakeLabel(OnMain_pnlTile, 206, 7, KsFont(10.5), kWhiteSmoke);
    // A fixed width, because SetDeviceInfo shortens the path to fit exactly this label.
    OnMain_lblPath->resize(349, 16);
    OnMain_lblPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    OnMain_pnlMain = new QWidget(this);
    OnMain_pnlMain->setGeometry(206, 140, 567, 415);
    OnMain_pnlMain->setAutoFillBackground(true);
    QPalette host = OnMain_pnlMain->palette();
    host.setColor(QPalette::Window, Qt::white);
    OnMain_pnlMain->setPalette(host);

    connect(OnCase_picMin, &LabelButton::entered, this,
            [this] { ToolTipEx::Show(OnCase_picMin, QStringLiteral("最小化")); });
    connect(OnCase_picClose, &LabelButton::entered, this,
            [this] { ToolTipEx::Show(OnCase_picClose, QStringLiteral("关闭")); });
    connect(OnCase_picHelp, &LabelButton::entered, this,
            [this] { ToolTipEx::Show(OnCase_picHelp, QStringLiteral("帮助")); });
    for (LabelButton* b : {OnCase_picMin, OnCase_picClose, OnCase_picHelp})
        connect(b, &LabelButton::left, this, [] { ToolTipEx::Close(); });
    connect(OnCase_picMin, &LabelButton::clicked, this, [this] { OnCase_ShowWindows(0); });
    // Goes through closeEvent, which can still refuse.
    connect(OnCase_picClose, &LabelButton::clicked, this, [this] { close(); });
    connect(OnCase_picHelp, &LabelButton::clicked, this, [this] { OnHelp(); });
    connect(OnFunc_lblChooseDevice, &LabelButton::clicked, this, [this] { OnFunc_GetDeviceRoot(nullptr); });
    connect(OnFunc_lblEject, &LinkLabel::activated, this, [this] { OnFunc_Eject(); });
    m_tmEject = new QTimer(this);
    connect(m_tmEject, &QTimer::timeout, this, [this] { FreshEject(); });
    // FreshEject reads the device and both busy flags anew at each tick, so the link follows a
    // change within about a quarter of a second.
    m_tmEject->start(kEjectFreshMs);
    connect(OnFunc_lblMapUpdate, &LabelButton::clicked, this, [this] { OnFunc_ClickDataManage(1); });
    connect(OnFunc_lblDataManage, &LabelButton::clicked, this, [this] { OnFunc_ClickDataManage(2); });
    connect(OnFunc_lblAdvice, &LabelButton::clicked, this, [this] { OnFunc_ClickAdvice(); });
    InitKeyboard();
}

// Names for assistive technology, the help button's menu (right click or the menu key)
// with the About box, and F1 for help.
void frmMainWnd::InitKeyboard() {
    OnCase_picHelp->setAccessibleName(QStringLiteral("帮助"));
    OnCase_picMin->setAccessibleName(QStringLiteral("最小化"));
    OnCase_picClose->setAccessibleName(QStringLiteral("关闭"));
    OnCase_picHelp->setAccessibleDescription(QStringLiteral("右击或按菜单键可查看“关于”"));
    OnCase_picHelp->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(OnCase_picHelp, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("帮助"), this, [this] { OnHelp(); });
        menu.addAction(QStringLiteral("关于"), this, [this] { ShowAbout(); });
        // The menu lives on the stack, which works because exec returns only once it is closed.
        // The requested position is relative to the button and has to be mapped to the screen.
        menu.exec(OnCase_picHelp->mapToGlobal(at));
    });
    new QShortcut(QKeySequence(Qt::Key_F1), this, this, [this] { OnHelp(); });
}

void frmMainWnd::ShowAbout() {
    frmAbout about(this);
    about.exec();
}

// Tab runs through the header strips, the left pane, the panels and the caption buttons;
// hidden panels drop out of it by themselves.
void frmMainWnd::ChainTabOrder() {
    // The whole chain is rebuilt from scratch. Code that adds a panel must call this again, as
    // EnsurePanel and OnFunc_GetDeviceRoot do, or the new panel's fields stay outside the intended
    // order.
    QList<QWidget*> order = ControlEx::TabStops(m_ucLogin);
    order << OnFunc_lblChooseDevice << OnFunc_lblMapUpdate << OnFunc_lblDataManage << OnFunc_lblAdvice
          << OnFunc_lblEject;
    for (QWidget* panel : OnMain_pnlMain->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        order << ControlEx::TabStops(panel);
    order << ControlEx::TabStops(m_ucWeather) << OnCase_picHelp << OnCase_picMin << OnCase_picClose;
    ControlEx::ChainTabOrder(order);
}

void frmMainWnd::InitControl() {
    // The tray icon is initialised before it receives its picture and its handler.
    NotifyEx::Init();
    NotifyEx::SetIcon(g_skin.icoLogo);
    NotifyEx::SetEvent([this](std::int32_t code) { OnCase_NotifyEvent(code); });
    ToolTipEx::Init();
    ControlEx::SetAutoText(OnCase_lblTile, windowTitle());
    OnFunc_picPhone->setPixmap(SkinImage(25));
    // Login and weather are created here because they sit in the header permanently. Login spans
    // 250 to 570 and weather 570 to 800, the right edge of the window.
    if (s_panels.login) {
        m_ucLogin = s_panels.login(m_seal, this);
        m_ucLogin->setGeometry(250, 42, 320, 60);
        ControlEx::AddAt(this, m_ucLogin, 0);
    }
    if (s_panels.weather) {
        m_ucWeather = s_panels.weather(m_seal, this);
        m_ucWeather->setGeometry(570, 42, 230, 60);
        ControlEx::AddAt(this, m_ucWeather, 0);
    }
    ChainTabOrder();
}

void frmMainWnd::FreshSkin() {
    // The function buttons are absent here because OnFunc_ShowCtrl switches them between slots 12
    // and 13.
    OnCase_picHelp->SetImages(6, 7);
    OnCase_picMin->SetImages(2, 3);
    OnCase_picClose->SetImages(4, 5);
    OnFunc_lblChooseDevice->SetImages(10, 11);
}

void frmMainWnd::BkImagePaint(QWidget* ctrl, QPainter& p) {
    const QPoint origin = ctrl->mapTo(ctrl->window(), QPoint(0, 0));
    // Copies the part of the window picture that lies beneath the control: the left pane at (0,
    // 110), 205 by 445, draws that very rectangle at its own origin, so the picture runs on
    // without a seam.
    p.drawPixmap(QPoint(0, 0), SkinImage(1), QRect(origin, ctrl->size()));
}

void frmMainWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The window does not fill its own background, so black covers whatever the picture leaves
    // open, or everything if slot 1 is empty.
    p.fillRect(rect(), Qt::black);
    p.drawPixmap(0, 0, SkinImage(1));
}

// ---- host messages ---------------------------------------------------------------

void frmMainWnd::WndProc(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
    case KS_WM_SYSCOMMAND:
        if (wParam == KS_SC_MINIMIZE) {
            // The tray icon is not touched here; changeEvent shows it once the window state has
            // really changed.
            showMinimized();
        } else if (wParam == KS_SC_RESTORE) {
            NotifyEx::Hide();
            OnFunc_pnlMain->repaint();
            showNormal();
            raise();
            activateWindow();
            // a message box that asked for this stays in front of it
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->raise();
        }
        break;
    case UMSG_ACTIVATE:
        // Requests from a second copy are dropped unless bfrmMainInit is 1. The alert marks the
        // window in the task bar in case the desktop does not let it come to the front.
        if (m_seal.bfrmMainInit == 1) {
            OnCase_ShowWindows(1);
            QApplication::alert(this);
        }
        break;
    case UMSG_SHOWMSG:
        // Only a running step's worker sends boxes: what they tell is its failure.
        // Its texts name packages and entries from outside: shown inert.
        m_seal.ShowMsg(InertText(U16View(reinterpret_cast<const char16_t*>(wParam))),
                       static_cast<std::int32_t>(lParam),
                       m_seal.stOprtData.bRunning
                           ? kestrel::StepFailureNote(m_seal.stOprtData,
                                                      U16View(reinterpret_cast<const char16_t*>(wParam)))
                           : std::u16string());
        break;
    case UMSG_OPERATE:
        // Progress messages that arrive before the data panel exists are dropped.
        if (m_ucOprtData)
            m_ucOprtData->DealMessage(static_cast<std::int32_t>(wParam), static_cast<std::int32_t>(lParam));
        break;
    default:
        break;
    }
}

// ---- view --------------------------------------------------------------------

std::int32_t frmMainWnd::ShowMsg(std::u16string_view text, std::int32_t nNum) {
    return m_seal.ShowMsg(text, nNum);
}

void frmMainWnd::ShowFailure(std::u16string_view text, std::u16string_view note) {
    // The text may carry the server's own words; the note keeps its lines.
    m_seal.ShowMsg(InertText(text), 1, note);
}

void frmMainWnd::SetDeviceInfo() {
    // Widgets may be touched only on the UI thread. A call from a worker queues itself there and
    // returns, so the labels may change after the caller has moved on.
    if (QThread::currentThread() != thread()) {
        m_host.RunOnUiThread([this] { SetDeviceInfo(); });
        return;
    }
    // Loaded once, so that the test and all the reads below use the same device even if the engine
    // swaps the pointer meanwhile.
    const CDevice* dev = m_seal.stOprtData.pDevice.load();
    if (dev) {
        ControlEx::SetAutoText(OnFunc_lblDevice,
                               QString::fromStdU16String(InertText(U16View(dev->m_szName))));
        ControlEx::SetAutoText(
            OnFunc_lblPixel,
            QStringLiteral("屏幕：") + QString::fromStdU16String(InertText(U16View(dev->m_szPixel))));
        ControlEx::SetAutoText(
            OnFunc_lblSystem,
            QStringLiteral("平台：") + QString::fromStdU16String(InertText(U16View(dev->m_szSystem))));
        OnFunc_lblPixel->show();
        OnFunc_lblSystem->show();
        OnFunc_lblChooseDevice->SetText(QStringLiteral("更改路径"));
        // A connected phone determines the path, so choosing one by hand is possible only in the
        // branch without a device.
        OnFunc_lblChooseDevice->setEnabled(false);
        OnFunc_lblChooseDevice->setToolTip(QStringLiteral("手机已连接；拔出手机后才能选择其他路径"));
        const QString path =
            QStringLiteral("地址：") + QString::fromStdU16String(ToNativePath(U16View(dev->m_szDataPath)));
        // Shortened in the middle, which keeps both the start of the path and its last folder
        // readable; the tooltip holds the full path.
        OnMain_lblPath->setText(
            OnMain_lblPath->fontMetrics().elidedText(path, Qt::ElideMiddle, OnMain_lblPath->width()));
        OnMain_lblPath->setToolTip(path);
    } else {
        ControlEx::SetAutoText(OnFunc_lblDevice, kIndent + QStringLiteral("未知机型"));
        OnFunc_lblPixel->hide();
        OnFunc_lblSystem->hide();
        OnFunc_lblChooseDevice->SetText(QStringLiteral("选择路径"));
        OnFunc_lblChooseDevice->setEnabled(true);
        OnFunc_lblChooseDevice->setToolTip(QStringLiteral("选择手机所在的盘符"));
        OnMain_lblPath->setText(QStringLiteral("没有检测到您的设备"));
        OnMain_lblPath->setToolTip(QString());
    }
    // Updates the link at once instead of leaving it to the next timer tick.
    FreshEject();
}

// Usable with a phone that nothing works on.
void frmMainWnd::FreshEject() {
    const bool phone = m_seal.stOprtData.pDevice.load() != nullptr;
    const bool busy = (m_ucOprtData && m_ucOprtData->IsOperate()) || m_seal.bCheckData;
    OnFunc_lblEject->setEnabled(phone && !busy && !m_bEjecting);
    // The missing phone is named before the busy state, since without a phone there is nothing to
    // eject whatever else is running.
    OnFunc_lblEject->setToolTip(!phone ? QStringLiteral("没有连接手机")
                                : busy ? QStringLiteral("正在操作，操作结束后才能弹出手机")
                                       : QStringLiteral("卸载手机的存储卡并关闭其电源，之后可以拔下手机"));
}

void frmMainWnd::OnFunc_Eject() {
    // Gives null both for no device and for a device that is not a CUDisk; either way the call
    // ends without a message.
    const auto* disk = dynamic_cast<const CUDisk*>(m_seal.stOprtData.pDevice.load());
    if (!disk || m_bEjecting)
        return;
    // Checked again although the link is disabled when busy: its state can be one timer tick old,
    // and the offer in ShowDoneMsg comes here without using the link.
    if ((m_ucOprtData && m_ucOprtData->IsOperate()) || m_seal.bCheckData) {
        m_seal.ShowMsg(kEjectRunningText, 1);
        return;
    }
    // Copied into a string of its own because the worker uses it later, when the device object may
    // no longer be the current one.
    const std::u16string mount(U16View(disk->m_cUName));
    // udisks2 may take a while (polkit may ask for a password): nothing else starts on the
    // phone meanwhile, the window stays responsive.
    m_bEjecting = true;
    // Disabling the two containers blocks the function buttons, the path button and the current
    // panel in one step. EndEject must enable both again.
    OnFunc_pnlMain->setEnabled(false);
    OnMain_pnlMain->setEnabled(false);
    OnFunc_lblEject->setText(QStringLiteral("正在弹出..."));
    OnFunc_lblEject->adjustSize();
    FreshEject();
    m_tEject.Start([this, mount] {
        // Runs on the worker, which touches no widget itself: the result is copied into a call
        // that the UI thread executes. If hMainWnd is null by then, the result is dropped.
        const EjectResult r = m_seal.EjectPhone(mount);
        if (IHost* host = m_seal.hMainWnd)
            host->RunOnUiThread([this, r] { EndEject(r); });
    });
}

void frmMainWnd::EndEject(const EjectResult& r) {
    // Runs for success and failure alike. The flag is cleared before FreshEject, which would
    // otherwise keep the link disabled, and the window is usable again before the result is shown.
    m_bEjecting = false;
    OnFunc_pnlMain->setEnabled(true);
    OnMain_pnlMain->setEnabled(true);
    OnFunc_lblEject->setText(kEjectLinkText);
    OnFunc_lblEject->adjustSize();
    FreshEject();
    m_seal.ShowMsg(r.text, 1);
}

void frmMainWnd::ShowDoneMsg(std::u16string_view text) {
    // The window is restored through a host message, which can arrive while the box below is
    // already open; WndProc then raises the box again.
    RaiseUnlessInTray();
    frmMsg box;
    if (box.ShowOffer(QString::fromStdU16String(std::u16string(text)), kEjectText) == frmMsg::kOfferTaken)
        // After the box is gone and the step's end has run on this thread.
        QTimer::singleShot(0, this, [this] { OnFunc_Eject(); });
}

// Without a data panel no step can be running, so this and the next query answer false.
bool frmMainWnd::IsInDownloadStep() { return m_ucOprtData && m_ucOprtData->IsLoadWebData(); }

bool frmMainWnd::IsDataManageShown() { return m_ucOprtData && m_ucOprtData->isVisible(); }

void frmMainWnd::ShowWeather() {
    if (m_ucWeather)
        m_ucWeather->ShowWeather();
}

template <class T, class Make>
T* frmMainWnd::EnsurePanel(T*& field, Make make) {
    // Creates the panel once and keeps it in field. Without a factory the field stays null, so
    // callers have to test it. The explicit hide keeps a new panel from appearing together with
    // its parent before OnFunc_ShowCtrl chooses it.
    if (!field && make) {
        field = make(m_seal, OnMain_pnlMain);
        field->hide();
        ChainTabOrder();
    }
    return field;
}

std::int32_t frmMainWnd::OnFunc_ShowCtrl(LabelButton* lblBtn, const QString& strTile, QWidget* ctrl) {
    // While an operation runs, its panel must stay in view: nothing is changed and 0 tells the
    // caller not to start its panel. Otherwise the result is 1.
    if (m_ucOprtData && m_ucOprtData->IsOperate())
        return 0;
    for (LabelButton* b : {OnFunc_lblMapUpdate, OnFunc_lblDataManage, OnFunc_lblAdvice})
        b->SetImages(12);
    // A null button leaves all three unselected, as for the path, notice and registration panels.
    if (lblBtn)
        lblBtn->SetImages(13);
    ControlEx::SetAutoText(OnMain_lblTile, strTile);
    const QList<QWidget*> kids = OnMain_pnlMain->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The others are hidden before ctrl is shown, so two panels do not overlap. The wanted panel
    // is skipped and, if already visible, gets no needless hide and show. A null ctrl leaves the
    // area empty.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (*it != ctrl)
            (*it)->hide();
    if (ctrl) {
        ctrl->setGeometry(0, 0, OnMain_pnlMain->width(), OnMain_pnlMain->height());
        ctrl->show();
    }
    return 1;
}

void frmMainWnd::OnFunc_GetDeviceRoot(const char16_t*) {
    if (!m_ucSelcUDisk) {
        // Made directly and not by a factory, so this panel is available whatever s_panels
        // contains.
        m_ucSelcUDisk = new ucSelcUDisk(m_seal, OnMain_pnlMain);
        m_ucSelcUDisk->hide();
        ChainTabOrder();
    }
    OnFunc_ShowCtrl(nullptr, QStringLiteral("选择盘符"), m_ucSelcUDisk);
}

void frmMainWnd::OnFunc_ShowNotice() {
    EnsurePanel(m_ucNotice, s_panels.notice);
    // BeginShow runs only when the switch was accepted and the panel exists.
    if (OnFunc_ShowCtrl(nullptr, QStringLiteral("注意事项"), m_ucNotice) && m_ucNotice)
        m_ucNotice->BeginShow();
}

void frmMainWnd::OnFunc_ClickDataManage(std::int32_t nOperate) {
    // The value -2 skips both checks and opens map update even without a phone. The value -1
    // passes the checks first; both then become 1. So -2 ends in ShowData(1), while a click on
    // data management passes 2 through unchanged.
    if (nOperate != -2) {
        if (m_seal.bCheckData)
            return;
        // Without a phone the user is sent to the path chooser, except while the data panel
        // reports IsLoadWebData.
        if (!m_seal.stOprtData.pDevice.load() && !(m_ucOprtData && m_ucOprtData->IsLoadWebData())) {
            OnFunc_GetDeviceRoot(nullptr);
            return;
        }
    }
    EnsurePanel(m_ucOprtData, s_panels.oprtData);
    if (nOperate < 0)
        nOperate = 1;
    const bool update = nOperate == 1;
    // If the switch is refused, ShowData is not called, so a click cannot reset the panel of a
    // running operation.
    if (OnFunc_ShowCtrl(update ? OnFunc_lblMapUpdate : OnFunc_lblDataManage,
                        update ? QStringLiteral("地图更新") : QStringLiteral("数据管理"), m_ucOprtData) &&
        m_ucOprtData)
        m_ucOprtData->ShowData(nOperate);
}

void frmMainWnd::OnFunc_ClickAdvice() {
    // No device is asked for, so feedback can be opened without a phone.
    EnsurePanel(m_ucAdvice, s_panels.advice);
    OnFunc_ShowCtrl(OnFunc_lblAdvice, QStringLiteral("意见反馈"), m_ucAdvice);
}

void frmMainWnd::OnFunc_Regist() {
    EnsurePanel(m_ucRegist, s_panels.regist);
    OnFunc_ShowCtrl(nullptr, QStringLiteral("注册用户信息"), m_ucRegist);
}

void frmMainWnd::ShowUserName(std::u16string_view name) {
    if (m_ucLogin)
        m_ucLogin->ShowUserName(QString::fromStdU16String(std::u16string(name)));
}

QWidget* frmMainWnd::CurrentPanel() const {
    for (QWidget* w : OnMain_pnlMain->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden())
            return w;
    return nullptr;
}

QString frmMainWnd::PanelTitle() const { return OnMain_lblTile->text(); }

// ---- caption area and window events ---------------------------------------------

void frmMainWnd::OnCase_ShowWindows(std::int32_t bShow) {
    // Nonzero restores and zero minimises. The work is done in WndProc, so clicks, the tray and
    // the engine share one path.
    m_host.Post(KS_WM_SYSCOMMAND, bShow ? KS_SC_RESTORE : KS_SC_MINIMIZE, 0);
}

void frmMainWnd::OnCase_NotifyEvent(std::int32_t code) {
    // Tray codes 1 and 3 bring the window back, 2 closes it through closeEvent and 4 opens the
    // About box; other codes are ignored.
    if (code == 1 || code == 3)
        OnCase_ShowWindows(1);
    else if (code == 2)
        close();
    else if (code == 4)
        ShowAbout();
}

void frmMainWnd::OnHelp() { OpenHelp(m_seal); }

void frmMainWnd::mousePressEvent(QMouseEvent* e) {
    // The window has no system frame to drag, so a left press on its bare background starts the
    // move.
    if (e->button() == Qt::LeftButton)
        m_seal.MoveWindows(static_cast<QWidget*>(this));
}

bool frmMainWnd::eventFilter(QObject* obj, QEvent* e) {
    if (obj == OnCase_lblTile && e->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        m_seal.MoveWindows(static_cast<QWidget*>(this));
        // Consumes the press; passed on, it could reach mousePressEvent through the parent and
        // start a second move.
        return true;
    }
    return QWidget::eventFilter(obj, e);
}

void frmMainWnd::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange) {
        const auto before = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        // Comparing with the old state reacts only to a real change into or out of minimised. It
        // also catches changes made by the desktop, such as a click in the task bar, which do not
        // pass through WndProc.
        if (isMinimized() && !(before & Qt::WindowMinimized)) {
            NotifyEx::Show();
        } else if (!isMinimized() && (before & Qt::WindowMinimized)) {
            NotifyEx::Hide();
            OnFunc_pnlMain->repaint();
        }
    }
    QWidget::changeEvent(e);
}

void frmMainWnd::closeEvent(QCloseEvent* e) {
    m_seal.bfrmMainInit = 0;
    // udisks2's answer cannot be called back; the phone's state must be shown when it comes.
    if (m_bEjecting) {
        // The event is refused before the message appears, so the window stays open and EndEject
        // still has its widgets when the answer arrives.
        e->ignore();
        m_seal.ShowMsg(u"正在弹出手机，请稍候再关闭！", 1);
        return;
    }
    // The user has to cancel the operation first; closing does not cancel it.
    if (m_ucOprtData && m_ucOprtData->IsOperate()) {
        e->ignore();
        m_seal.ShowMsg(u"正在操作，请取消操作后在关闭！", 1);
        return;
    }
    e->accept();
    // Reached only when neither an eject nor an operation is in progress.
    m_seal.AppExit();
}
