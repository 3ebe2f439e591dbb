#pragma once
// Helpers of the UI tests: a program folder with the skin, the main window as the
// program opens and closes it, skin packages built by hand, and answering modal boxes
// from a timer.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QWidget;
class SingleInstance;
class frmMainWnd;
class frmMsg;

// A temporary program folder holding the built WinImg.dat and a Tessera.ini;
// KESTREL_APP_DIR points at it while the object lives.
class DemoAppDir {
public:
    explicit DemoAppDir(const QByteArray& tessera = {});
    ~DemoAppDir();
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldEnv;
};

// The main window of a panel test, with the single-instance lock and the program font.
// Open is called from initTestCase and checks as it goes (follow it with
// "if (QTest::currentTestFailed()) return;"); Close, or the end of the object, ends it
// as the program does: workers joined, window deleted, device freed.
class MainWindowFixture {
public:
    MainWindowFixture();
    ~MainWindowFixture();
    MainWindowFixture(const MainWindowFixture&) = delete;
    MainWindowFixture& operator=(const MainWindowFixture&) = delete;

    // Takes the lock in lockDir, then builds, shows and activates the window with the
    // panels set up in frmMainWnd::s_panels.
    void Open(const QString& lockDir);
    void Close();
    // Null before Open or when it failed.
    frmMainWnd* Window() const { return m_wnd; }
    SingleInstance* Instance() const { return m_instance.get(); }

private:
    std::unique_ptr<SingleInstance> m_instance;
    frmMainWnd* m_wnd = nullptr;
};

// A small PNG of w x h in colour rgb.
QByteArray TestPng(int w, int h, unsigned rgb);

// A package: count, then entries (offset, length) as given, then the blob.
QByteArray RawSkin(int count, const std::vector<std::pair<int, int>>& entries, const QByteArray& blob);
// A well-formed package of 26 distinct small images.
QByteArray ValidSkin();

// Runs act on the next modal widget that opens (polling until it does); with a
// filter, on the next one the filter accepts.
void OnNextModal(std::function<void(QWidget*)> act, std::function<bool(QWidget*)> filter = {});

template <class T>
void OnNextModalOf(std::function<void(T*)> act) {
    OnNextModal([act = std::move(act)](QWidget* w) { act(qobject_cast<T*>(w)); },
                [](QWidget* w) { return qobject_cast<T*>(w) != nullptr; });
}

// Answers a two-button box the way a person would: "enter", "keypad" (Enter on the keypad),
// "space", "escape", "tab enter"/"tab space" (Tab until 确定 has the focus first), "yes"/
// "click" (a click on 确定), anything else closes it. False when Tab never reached 确定.
bool AnswerBox(frmMsg* box, const QString& action);
