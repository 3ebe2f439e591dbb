#pragma once
// The notification-area icon: menu "显示" / "关闭", hover text and balloon. Where the
// desktop has no notification area the icon never shows and IsShow stays false.

#include <QIcon>
#include <cstdint>
#include <functional>
#include <memory>

class QMenu;
class QAction;
class QSystemTrayIcon;

// 1 = menu "显示", 2 = menu "关闭", 3 = double click on the icon, 4 = menu "关于".
using NotifyEvent = std::function<void(std::int32_t)>;

class NotifyEx {
public:
    NotifyEx() = delete;

    static void Init();
    static void Show();
    static void Hide();
    static bool IsShow();
    static void SetIcon(const QIcon& icon);
    static void SetEvent(NotifyEvent e);
    // Releases the icon and its menu (at exit, after Hide).
    static void Free();

private:
    static void Raise(std::int32_t code);

    static std::unique_ptr<QSystemTrayIcon> s_Notify;
    static std::unique_ptr<QMenu> s_cmsNotify;
    static QAction* s_tsmiShow;
    static QAction* s_tsmiClose;
    static QAction* s_tsmiAbout;
    static NotifyEvent s_NotifyEvent;
};
