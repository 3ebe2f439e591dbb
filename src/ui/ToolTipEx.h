#pragma once
// The one tooltip shared by all windows: shown at once, for five seconds, also when
// the window is not active.

class QWidget;
class QString;

class ToolTipEx {
public:
    ToolTipEx() = delete;

    static void Init();
    static void Close();
    static void Show(QWidget* con, const QString& str);
    static bool IsActive();

private:
    static bool s_bInit;
    static bool s_bActive;
};
