#pragma once
// The help page inside the program, for a desktop without a browser: the installed page
// in a rich-text view, its links followed within it (web links go to the desktop). One
// window, raised again when asked for again.

#include <QWidget>

class QTextBrowser;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(const QString& page, QWidget* parent = nullptr);

    // Shows page in owner's one help window, made on first use as a window of owner (it
    // closes with it); null when page cannot be read.
    static HelpWindow* Open(const QString& page, QWidget* owner);
    // owner's open help window, or null.
    static HelpWindow* Current(QWidget* owner);

    // For tests and the screenshot tool.
    QTextBrowser* Browser() const { return m_view; }

private:
    QTextBrowser* m_view = nullptr;
};
