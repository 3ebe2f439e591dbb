// The desktop program that cannot start says why in a box and ends with a failure
// status, whichever start-up step refused.

#include "UiTestSupport.h"
#include "ui/DesktopRun.h"
#include "ui/frmMsg.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

class StartFailureTest : public QObject {
    Q_OBJECT

private slots:
    void RefusedStartEndsWithAFailureStatus_data() {
        QTest::addColumn<bool>("withSkin");
        QTest::addColumn<bool>("longFolder");
        QTest::addColumn<QString>("text");
        QTest::newRow("skin missing")
            << false << false << QStringLiteral("图片资源包WinImg.dat不存在，请确认程序是否完整！");
        // Named by the system, too long for the records: nothing may be written in its name.
        QTest::newRow("program folder too long")
            << true << true << QStringLiteral("程序文件夹的路径太长，无法使用！");
    }

    void RefusedStartEndsWithAFailureStatus() {
        QFETCH(bool, withSkin);
        QFETCH(bool, longFolder);
        QFETCH(QString, text);
        QTemporaryDir tmp;
        const QString app =
            longFolder ? tmp.filePath(QString(200, 'a') + "/" + QString(100, 'b')) : tmp.filePath("app");
        QVERIFY(QDir().mkpath(app));
        QVERIFY(QDir().mkpath(tmp.filePath("run")));
        if (withSkin)
            QVERIFY(QFile::copy(QStringLiteral(KESTREL_SKIN_FILE), app + "/WinImg.dat"));
        qputenv("HOME", tmp.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", tmp.filePath("run").toLocal8Bit());
        qputenv("KESTREL_APP_DIR", app.toLocal8Bit());
        qputenv("KESTREL_REMOVABLE", tmp.filePath("none").toLocal8Bit());

        QString shown;
        OnNextModal([&shown](QWidget* w) {
            if (auto* box = qobject_cast<frmMsg*>(w))
                shown = box->ShownText();
            else if (auto* plain = qobject_cast<QMessageBox*>(w))
                shown = plain->text();
            QTest::keyClick(w, Qt::Key_Return);
        });
        QCOMPARE(RunDesktop(), 1);
        QCOMPARE(shown.trimmed(), text);  // the skinned box indents its text
        QVERIFY(!QDir(app).exists("Data"));
    }
};

QTEST_MAIN(StartFailureTest)
#include "StartFailureTest.moc"
