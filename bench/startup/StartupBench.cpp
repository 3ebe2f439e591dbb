// kestrel-bench-startup [RUNS]
// Starts the desktop program's start-up path RUNS times (default 15) as fresh
// processes on the offscreen platform, against a program folder holding the built
// skin, and reports the time from process start to the main window's first paint.
// The child runs what the entry point runs: application, instance lock, main window.

#include "app/KSeal.h"
#include "ui/SingleInstance.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Times a fresh process up to its first painted window, with one program playing both parts. main
// starts itself again with --child for each run and stops the clock when the word "painted"
// arrives on the child's stdout. In the child, this event filter sees the paint event before the
// window does, so it only queues the report, which runs once control is back in the event loop.
// The report ends the process on the spot: exec does not return and nothing in Child is destroyed.
class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            // reported once the paint has run
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::fputs("painted\n", stdout);
                    // stdout is a pipe here and therefore buffered, and _exit does not flush it.
                    // Without this the parent would never see the word.
                    std::fflush(stdout);
                    ::_exit(0);
                },
                Qt::QueuedConnection);
        }
        // The event has to go on to the window, or nothing would be painted.
        return false;
    }
};

int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(KsFont(9));
    SingleInstance instance;
    // Leaving here prints nothing, which the parent reports as a run without a paint.
    if (instance.Acquire() != SingleInstance::Result::Held)
        return 1;
    g_pSingleInstance = &instance;
    auto* window = new frmMainWnd;
    FirstPaint probe;
    // Installed before show, so that the first paint cannot slip past it.
    window->installEventFilter(&probe);
    window->show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child")
        return Child(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    // argv[0] must carry a path: it is used to start the child and to find the skin beside the
    // program.
    const QString self = QString::fromLocal8Bit(argv[0]);
    const QString skin = QFileInfo(QFileInfo(self).absolutePath() + "/WinImg.dat").absoluteFilePath();
    QTemporaryDir app, runtime;
    QFile::copy(skin, app.filePath("WinImg.dat"));
    QFile ini(app.filePath("Tessera.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Web]\n");
    ini.close();
    QFile conf(app.filePath("Config.ini"));
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    conf.write("[Config]\nCreateLnk=1\n");  // no desktop shortcut from a benchmark
    conf.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KESTREL_APP_DIR", app.path());
    // Each benchmark gets a runtime folder of its own, apart from the user's session. It is
    // narrowed to its owner below, as is expected of such a folder.
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        // Taken before start, so creating and loading the process counts too.
        const auto start = std::chrono::steady_clock::now();
        child.start(self, {"--child"});
        if (!child.waitForStarted(10000))
            return 1;
        bool painted = false;
        // The wait fails when the child ends or stays silent for 20 s, which leaves painted false.
        // stderr is kept apart, so its messages are not searched.
        while (!painted && child.waitForReadyRead(20000))
            painted = child.readAll().contains("painted");
        // Taken before waitForFinished, so the child's exit is not part of the time.
        const auto end = std::chrono::steady_clock::now();
        child.waitForFinished(10000);
        if (!painted) {
            std::fprintf(stderr, "run %d: no paint reported\n", i + 1);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    // 15 runs take the eighth value, while an even count averages the middle two.
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("start-up to first paint (offscreen), %d runs: median %.1f ms, min %.1f ms, max %.1f ms\n",
                runs, median, sorted.front(), sorted.back());
    return 0;
}
