#include "PanelKit.h"

#include "core/GbkText.h"
#include "ui/frmMsg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace {
void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}
}  // namespace

PanelKit::PanelKit(const QByteArray& users) {
    // Opening a file for writing does not create its folder, so SetAnswer and SetDelay rely on
    // this one.
    QDir(m_served.path()).mkpath("answers");
    if (!users.isEmpty())
        WriteFile(m_served.filePath("users.txt"), users);
    m_standin = std::make_unique<Standin>(m_served.path().toStdString());
    const QByteArray url = QByteArray::fromStdString(m_standin->URL());
    m_app = std::make_unique<DemoAppDir>("[Web]\nRegist=" + url + "/regist\nAdvice=" + url +
                                         "/advice\nWeather=" + url + "/weather\n");
    QFile::copy(QStringLiteral(KESTREL_BIN_DIR "/CityInfo.dat"), m_app->Path() + "/CityInfo.dat");
    QDir(m_app->Path()).mkpath("weather");
    const QDir pictures(QStringLiteral(KESTREL_BIN_DIR "/weather"));
    for (const QString& name : pictures.entryList(QDir::Files))
        QFile::copy(pictures.filePath(name), m_app->Path() + "/weather/" + name);
}

void PanelKit::SetAnswer(const QString& name, const QByteArray& xml) {
    const QString path = m_served.filePath("answers/" + name + ".xml");
    if (xml.isEmpty())
        QFile::remove(path);
    else
        WriteFile(path, xml);
}

void PanelKit::SetDelay(const QString& name, int ms) {
    const QString path = m_served.filePath("answers/" + name + ".delay");
    // Zero or a negative delay deletes the file; 250 for weather writes "250" to
    // answers/weather.delay.
    if (ms <= 0)
        QFile::remove(path);
    else
        WriteFile(path, QByteArray::number(ms));
}

QString PanelKit::LastRequest(const QString& name) const {
    return QString::fromStdString(GbkToUtf8(m_standin->Get("/_web/last/" + name.toStdString())));
}

QString PanelKit::AppFile(const QString& name) const {
    QFile f(m_app->Path() + "/" + name);
    // A file that cannot be opened gives a null string, which compares equal to an empty file's
    // text.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString NextMessage(const std::function<void()>& act, int timeoutMs) {
    QString shown = QStringLiteral("<none>");
    // Owned here, so a box that never came leaves no poll behind to catch a later one.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<frmMsg*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        shown = box->ShownText().mid(2);
        QTest::keyClick(box, Qt::Key_Return);
    });
    // Started before act, because a modal box opened there blocks act until a tick in its nested
    // event loop presses Enter.
    poll.start();
    act();
    // Counts only waiting after act returns, for boxes that come later.
    for (int waited = 0; poll.isActive() && waited < timeoutMs; waited += 20)
        QTest::qWait(20);
    return shown;
}
