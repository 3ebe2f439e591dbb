#pragma once
// What the panel tests share: a stand-in with a served folder, a program folder whose
// configuration points at it (with the city table and the weather pictures), and the
// text of the next message box.

#include "Standin.h"
#include "UiTestSupport.h"

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class PanelKit {
public:
    // users: lines of users.txt (userid|username|password|city|email|mobile).
    explicit PanelKit(const QByteArray& users = {});

    Standin& Server() { return *m_standin; }
    QString AppPath() const { return m_app->Path(); }
    QString ServedPath() const { return m_served.path(); }
    // A canned answer of the stand-in for NAME (regist, advice, weather); empty removes it.
    void SetAnswer(const QString& name, const QByteArray& xml);
    void SetDelay(const QString& name, int ms);
    // The last body posted to NAME, as text.
    QString LastRequest(const QString& name) const;
    // A file of the program folder as text.
    QString AppFile(const QString& name) const;

private:
    QTemporaryDir m_served;
    std::unique_ptr<Standin> m_standin;
    std::unique_ptr<DemoAppDir> m_app;
};

// Runs act, answers the next message box with Enter and returns its text without the
// indent; "<none>" when no box came within the time.
QString NextMessage(const std::function<void()>& act, int timeoutMs = 15000);
