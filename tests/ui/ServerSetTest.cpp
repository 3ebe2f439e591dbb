// The server settings dialog on its own: the check of each address as typed, the save
// into the user's Tessera.ini, and the connection test against the stand-in.

#include "Standin.h"
#include "core/Ini.h"
#include "core/Text.h"
#include "net/download/CurlEasy.h"
#include "ui/frmServerSet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

namespace {

std::u16string Records(const QString& path) { return QString(path).replace('/', '\\').toStdU16String(); }

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QColor TextColour(QLabel* label) { return label->palette().color(QPalette::WindowText); }

}  // namespace

class ServerSetTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_served;
    QTemporaryDir m_refusal;
    std::unique_ptr<Standin> m_standin;
    std::unique_ptr<Standin> m_refusing;  // answers the map data query with an error code

private slots:
    void initTestCase() {
        QVERIFY(WriteAll(m_served.filePath("catalogue.txt"), "version=20261201\nrspcode=0\n"));
        m_standin = std::make_unique<Standin>(m_served.path().toStdString());
        QVERIFY(WriteAll(m_refusal.filePath("catalogue.txt"), "rspcode=1002\n"));
        m_refusing = std::make_unique<Standin>(m_refusal.path().toStdString());
    }

    // Each address is read as the web client reads it; the fault stands under it in red
    // and keeps 保存 off until it is mended. An empty address only says the service is off.
    void AddressCheck_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");  // a part of it; empty for none
        QTest::newRow("http with port and path") << "http://127.0.0.1:8080/mapdata"
                                                 << "";
        QTest::newRow("https host name") << "https://maps.example.cn/svc"
                                         << "";
        QTest::newRow("blanks around") << "  http://example.cn/a  "
                                       << "";
        QTest::newRow("IPv6 literal") << "http://[::1]:81/x"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no scheme") << "example.cn/mapdata"
                                   << "http://";
        QTest::newRow("other scheme") << "ftp://example.cn/mapdata"
                                      << "http://";
        QTest::newRow("port out of range") << "http://example.cn:70000/mapdata"
                                           << "65535";
        QTest::newRow("port zero") << "http://example.cn:0/mapdata"
                                   << "65535";
        QTest::newRow("port not a number") << "http://example.cn:8o/mapdata"
                                           << "65535";
        QTest::newRow("no host") << "http:///mapdata"
                                 << "主机";
        QTest::newRow("blank inside") << "http://exa mple.cn/"
                                      << "空格";
    }
    void AddressCheck() {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QTemporaryDir dir;
        frmServerSet dialog(Records(dir.filePath("none.ini")), Records(dir.filePath("Tessera.ini")));
        dialog.AddressBox(0)->setText(typed);
        const QString shown = dialog.StatusLabel(0)->text();
        QCOMPARE(frmServerSet::AddressError(typed).isEmpty(), error.isEmpty());
        if (error.isEmpty()) {
            QVERIFY(dialog.SaveButton()->isEnabled());
            QVERIFY(TextColour(dialog.StatusLabel(0)) != QColor(Qt::red));
            if (typed.isEmpty())
                QVERIFY2(shown.contains(QStringLiteral("未填写")), qPrintable(shown));
        } else {
            QVERIFY2(shown.contains(error), qPrintable(shown));
            QCOMPARE(TextColour(dialog.StatusLabel(0)), QColor(Qt::red));
            QVERIFY(!dialog.SaveButton()->isEnabled());
            // mended, it can be saved
            dialog.AddressBox(0)->setText(QStringLiteral("http://example.cn/mapdata"));
            QVERIFY(dialog.SaveButton()->isEnabled());
            QVERIFY(dialog.StatusLabel(0)->text().isEmpty());
        }
    }

    // The dialog shows what the program read; a save writes the four keys of [Web] and
    // keeps everything else of the file: comments, other keys, line ends. With no file of
    // its own yet, the one read at the start is copied first.
    void Save_data() {
        QTest::addColumn<bool>("ownExists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray before =
            "; vendor addresses\r\n[Web]\r\nMapData=http://old.example/mapdata\r\n"
            "Help=http://help.example/\r\n\r\n[Other]\r\nKeep=1\r\n";
        const QByteArray after =
            "; vendor addresses\r\n[Web]\r\nMapData=http://new.example:8080/mapdata\r\n"
            "Help=http://help.example/\r\nWeather=https://w.example/weather\r\nRegist=\r\n"
            "Advice=\r\n\r\n[Other]\r\nKeep=1\r\n";
        QTest::newRow("own file changed in place") << true << before << after;
        QTest::newRow("installed file copied first") << false << before << after;
        QTest::newRow("no file at all") << false << QByteArray()
                                        << QByteArray(
                                               "[Web]\nMapData=http://new.example:8080/mapdata\n"
                                               "Weather=https://w.example/weather\nRegist=\nAdvice=\n");
    }
    void Save() {
        QFETCH(bool, ownExists);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("share")));
        const QString own = dir.filePath("Tessera.ini");
        const QString used = ownExists ? own : dir.filePath("share/Tessera.ini");
        if (!before.isEmpty())
            QVERIFY(WriteAll(used, before));
        frmServerSet dialog(Records(used), Records(own));
        QCOMPARE(dialog.AddressBox(0)->text(), before.isEmpty() ? QString() : "http://old.example/mapdata");
        QVERIFY(dialog.FileLabel()->text().contains(QDir::toNativeSeparators(own)));
        dialog.AddressBox(0)->setText(QStringLiteral("http://new.example:8080/mapdata"));
        dialog.AddressBox(1)->setText(QStringLiteral(" https://w.example/weather "));
        QString error;
        QVERIFY2(dialog.Save(&error), qPrintable(error));
        QCOMPARE(ReadAll(own), after);
        if (used != own && !before.isEmpty())
            QCOMPARE(ReadAll(used), before);
    }

    // A file that cannot be written is said so in the dialog, which stays open; the file
    // is unchanged. A wrong address is never written.
    void SaveRefused() {
        QTemporaryDir dir;
        const QString own = dir.filePath("Tessera.ini");
        const QByteArray before = "[Web]\nMapData=http://old.example/mapdata\n";
        QVERIFY(WriteAll(own, before));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0444) == 0);
        frmServerSet dialog(Records(own), Records(own));
        dialog.AddressBox(0)->setText(QStringLiteral("http://new.example/mapdata"));
        bool accepted = false;
        connect(&dialog, &QDialog::accepted, this, [&accepted] { accepted = true; });
        QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
        QVERIFY(!accepted);
        QVERIFY2(dialog.FileLabel()->text().contains(QStringLiteral("无法写入")),
                 qPrintable(dialog.FileLabel()->text()));
        QCOMPARE(ReadAll(own), before);

        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0644) == 0);
        dialog.AddressBox(0)->setText(QStringLiteral("mapdata"));
        QString error;
        QVERIFY(!dialog.Save(&error));
        QCOMPARE(ReadAll(own), before);
    }

    // 测试连接 asks every filled-in address on a worker and says under each what came back;
    // the dialog answers input meanwhile.
    void ConnectionTest_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("address");  // STANDIN, REFUSING: the stand-ins' addresses
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("good");
        QTest::newRow("map data service") << 0 << "STANDIN/mapdata"
                                          << "连接成功：数据版本 20261201" << true;
        QTest::newRow("weather service") << 1 << "STANDIN/weather"
                                         << "服务器有应答" << true;
        QTest::newRow("map data refused") << 0 << "REFUSING/mapdata"
                                          << "服务器有应答：错误代码：1002" << true;
        QTest::newRow("wrong path") << 0 << "STANDIN/nothing-here"
                                    << "服务器回复状态 404" << false;
        QTest::newRow("nobody listening") << 2 << "CLOSED/regist"
                                          << "连接失败" << false;
    }
    void ConnectionTest() {
        QFETCH(int, row);
        QFETCH(QString, address);
        QFETCH(QString, said);
        QFETCH(bool, good);
        // a port that was free a moment ago
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        address.replace("STANDIN", QString::fromStdString(m_standin->URL()))
            .replace("REFUSING", QString::fromStdString(m_refusing->URL()))
            .replace("CLOSED", closed);

        QTemporaryDir dir;
        frmServerSet dialog(Records(dir.filePath("none.ini")), Records(dir.filePath("Tessera.ini")));
        QVERIFY(!dialog.TestButton()->isEnabled());  // nothing to ask
        dialog.AddressBox(row)->setText(address);
        QVERIFY(dialog.TestButton()->isEnabled());
        QSignalSpy finished(&dialog, &frmServerSet::testFinished);
        QTest::mouseClick(dialog.TestButton(), Qt::LeftButton);
        QVERIFY(dialog.IsTesting());
        QVERIFY(!dialog.TestButton()->isEnabled());
        QVERIFY(finished.wait(30000));
        const QString shown = dialog.StatusLabel(row)->text();
        QVERIFY2(shown.startsWith(said), qPrintable(shown));
        QCOMPARE(TextColour(dialog.StatusLabel(row)) == QColor(Qt::red), !good);
        QVERIFY(!dialog.IsTesting());
        QVERIFY(dialog.TestButton()->isEnabled());
        // the other rows were not asked
        for (int other = 0; other < frmServerSet::kRows; ++other)
            if (other != row)
                QVERIFY(dialog.StatusLabel(other)->text().contains(QStringLiteral("未填写")));
    }

    // A dialog closed while its test waits on a server that never answers goes at once:
    // the request is stopped, not waited for.
    void ClosedDuringTest() {
        QTcpServer silent;  // takes the connection, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QTemporaryDir dir;
        auto dialog = std::make_unique<frmServerSet>(Records(dir.filePath("none.ini")),
                                                     Records(dir.filePath("Tessera.ini")));
        dialog->AddressBox(0)->setText(
            QStringLiteral("http://127.0.0.1:%1/mapdata").arg(silent.serverPort()));
        QTest::mouseClick(dialog->TestButton(), Qt::LeftButton);
        QVERIFY(silent.waitForNewConnection(10000));
        QElapsedTimer clock;
        clock.start();
        dialog.reset();
        // well before the client would give up on its own
        QVERIFY2(clock.elapsed() < kestrel::kStallTimeoutSec * 1000 / 2,
                 qPrintable(QString::number(clock.elapsed())));
    }

    // The failure box offers the settings when its note blames a service address.
    void NoteBlamesAddress_data() {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("blames");
        const QString missing =
            "/x/Tessera.ini中没有地图数据服务的地址（[Web]中的MapData）；请在其中写上服务地址";
        QTest::newRow("missing address")
            << "原因：" + missing + "\n日志：/x/log.log" << missing << "" << true;
        QTest::newRow("unanswered address")
            << "原因：无法连接服务器；地址 http://h.example/mapdata\n日志：/x/log.log"
            << ""
            << "http://h.example/mapdata" << true;
        QTest::newRow("another address") << "原因：地址 http://cdn.example/a.zip\n日志：/x/log.log"
                                         << ""
                                         << "http://h.example/mapdata" << false;
        QTest::newRow("not about the service") << "原因：路径 /media/phone\n日志：/x/log.log"
                                               << ""
                                               << "http://h.example/mapdata" << false;
        QTest::newRow("no address, other failure") << "日志：/x/log.log" << missing << "" << false;
    }
    void NoteBlamesAddress() {
        QFETCH(QString, note);
        QFETCH(QString, missing);
        QFETCH(QString, address);
        QFETCH(bool, blames);
        QCOMPARE(
            ::NoteBlamesAddress(note.toStdU16String(), missing.toStdU16String(), address.toStdU16String()),
            blames);
    }
};

QTEST_MAIN(ServerSetTest)
#include "ServerSetTest.moc"
