// One copy per user: the lock, a stale lock, forwarding the activate request, and
// the program itself started twice.

#include "UiTestSupport.h"
#include "ui/SingleInstance.h"

#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

class InstanceTest : public QObject {
    Q_OBJECT

private slots:
    void SecondCopyFindsTheFirst() {
        QTemporaryDir dir;
        SingleInstance first(dir.path()), second(dir.path());
        QCOMPARE(first.Acquire(), SingleInstance::Result::Held);
        QCOMPARE(second.Acquire(), SingleInstance::Result::Running);
        // not listening yet (the window is still being built): nobody is told
        QVERIFY(!second.ForwardActivate());

        int activations = 0;
        QVERIFY(first.Listen([&activations] { ++activations; }));
        QVERIFY(second.ForwardActivate());
        QTRY_COMPARE(activations, 1);
        QVERIFY(second.ForwardActivate());
        QTRY_COMPARE(activations, 2);

        first.Close();
        QVERIFY(!second.ForwardActivate());
        QCOMPARE(first.Release(), 1);
        QCOMPARE(first.Release(), 0);
        QCOMPARE(second.Acquire(), SingleInstance::Result::Held);
    }

    void StaleLockDoesNotBlock() {
        QTemporaryDir dir;
        SingleInstance probe(dir.path());
        // a lock left by a process that ended without letting go of it
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            QLockFile held(probe.LockPath());
            ::_exit(held.tryLock(0) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFile::exists(probe.LockPath()));
        // and the socket file it listened on
        QLocalServer dead;
        QVERIFY(dead.listen(probe.SocketPath()));
        dead.close();

        QCOMPARE(probe.Acquire(), SingleInstance::Result::Held);
        int activations = 0;
        QVERIFY(probe.Listen([&activations] { ++activations; }));
        SingleInstance other(dir.path());
        QVERIFY(other.ForwardActivate());
        QTRY_COMPARE(activations, 1);
    }

    void DefaultPlaceIsTheRuntimeFolder() {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        SingleInstance inst;
        if (!runtime.isEmpty()) {
            QCOMPARE(inst.LockPath(), runtime + "/KSNaviUpdate.lock");
        }
        qunsetenv("XDG_RUNTIME_DIR");
        SingleInstance noRuntime;
        QVERIFY(noRuntime.LockPath().contains(QStringLiteral("KSNaviUpdate-%1").arg(::getuid())));
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }

    void ProgramStartedTwice() {
        DemoAppDir app;
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(QStringLiteral(KESTREL_GUI_PATH), {});
        QVERIFY(first.waitForStarted());
        SingleInstance probe;
        // the first copy listens once its window is being built
        QTRY_VERIFY_WITH_TIMEOUT(probe.ForwardActivate(), 20000);

        QProcess second;
        second.start(QStringLiteral(KESTREL_GUI_PATH), {QStringLiteral("ignored-argument")});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
        // killed, it leaves its lock behind; the next start must not be blocked by it
        QProcess third;
        third.start(QStringLiteral(KESTREL_GUI_PATH), {});
        QVERIFY(third.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(probe.ForwardActivate(), 20000);
        QCOMPARE(third.state(), QProcess::Running);
        third.kill();
        third.waitForFinished();
    }
};

QTEST_MAIN(InstanceTest)
#include "InstanceTest.moc"
