/*
 * Keeps one tray icon and its menu in static members and reports user actions as a number to a
 * single callback. Init has to run before Show and SetIcon have an effect; before it, and again
 * after Free, they do nothing. The callback is stored apart from the icon, so SetEvent may come
 * before Init and its value outlasts Free.
 */
#include "ui/NotifyEx.h"

#include <QMenu>
#include <QSystemTrayIcon>

std::unique_ptr<QSystemTrayIcon> NotifyEx::s_Notify;
std::unique_ptr<QMenu> NotifyEx::s_cmsNotify;
QAction* NotifyEx::s_tsmiShow = nullptr;
QAction* NotifyEx::s_tsmiClose = nullptr;
QAction* NotifyEx::s_tsmiAbout = nullptr;
NotifyEvent NotifyEx::s_NotifyEvent;

void NotifyEx::Init() {
    // A repeated Init keeps the existing icon, menu and connections.
    if (s_Notify)
        return;
    s_cmsNotify = std::make_unique<QMenu>();
    s_tsmiShow = s_cmsNotify->addAction(QStringLiteral("显示"));
    s_tsmiClose = s_cmsNotify->addAction(QStringLiteral("关闭"));
    s_cmsNotify->addSeparator();
    s_tsmiAbout = s_cmsNotify->addAction(QStringLiteral("关于"));
    QObject::connect(s_cmsNotify.get(), &QMenu::triggered, [](QAction* item) {
        // 2 is the fallback, which here means the close entry.
        Raise(item == s_tsmiShow ? 1 : item == s_tsmiAbout ? 4 : 2);
    });
    s_Notify = std::make_unique<QSystemTrayIcon>();
    s_Notify->setToolTip(QStringLiteral("Kestrel升级工具"));
    // The icon does not take ownership of the menu, so s_cmsNotify keeps it alive and Free
    // destroys the icon first.
    s_Notify->setContextMenu(s_cmsNotify.get());
    QObject::connect(s_Notify.get(), &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::DoubleClick)
            Raise(3);
    });
}

void NotifyEx::Show() {
    if (!s_Notify || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    s_Notify->show();
    s_Notify->showMessage(QStringLiteral("提示"), QStringLiteral("双击显示"), QSystemTrayIcon::Information,
                          2000);
}

void NotifyEx::Hide() {
    if (s_Notify)
        s_Notify->hide();
}

bool NotifyEx::IsShow() { return s_Notify && s_Notify->isVisible(); }

void NotifyEx::SetIcon(const QIcon& icon) {
    if (s_Notify)
        s_Notify->setIcon(icon);
}

void NotifyEx::SetEvent(NotifyEvent e) { s_NotifyEvent = std::move(e); }

void NotifyEx::Free() {
    Hide();
    s_Notify.reset();
    s_cmsNotify.reset();
    // The menu owned these actions and has just deleted them.
    s_tsmiShow = s_tsmiClose = s_tsmiAbout = nullptr;
}

void NotifyEx::Raise(std::int32_t code) {
    if (s_NotifyEvent)
        s_NotifyEvent(code);
}
