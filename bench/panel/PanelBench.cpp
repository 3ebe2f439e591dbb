// kestrel-bench-panel [RUNS]
// The data management panel on the offscreen platform, with the built skin:
//  1. fill: ShowData in install mode from a catalogue of 5,000 records (groups of 39
//     cities and stand-alone packages, mixed states), then every package changes its
//     state and every row is refreshed once (MSG_ITEM for each record), then the repaint;
//     RUNS times (default 10).
//  2. stalls: the whole window against kestrel-standin sending at 2 MiB/s, a demo phone
//     and "数据下载" of everything; a 5 ms timer measures how late the message loop runs
//     it while the download reports its progress. Goal: no stall over 50 ms.

#include "app/KSeal.h"
#include "operations/OprtData.h"
#include "ui/QtHost.h"
#include "ui/SingleInstance.h"
#include "ui/Skin.h"
#include "ui/UiFont.h"
#include "ui/frmMainWnd.h"
#include "ui/frmMsg.h"
#include "ui/ucNotice.h"
#include "ui/ucOprtData.h"
#include "ui/ucSelcUDisk.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Measures the data panel alone on a made-up catalogue, then the whole window during a real
// download. main loads the skin into g_skin first, because both parts draw with it, and a failure
// in FillBench skips StallBench. FillBench calls the panel directly and times each call.
// StallBench prepares folders, server, environment and panel hooks before it creates the window,
// then pumps the event loop by hand, so app.exec is not used. Missed goals show only in the
// printed figures, not in the exit code.
constexpr int kRecords = 5000;

// Sorts its own copy and needs at least one value, which holds because main keeps runs at 1 or
// more. An even count averages the middle two: 1, 2, 3, 4 gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Fills exactly kRecords records. A group row, its 39 cities and the stand-alone package after it
// take 41 records, so 121 such rounds use 4961 and the last group gets only 38 cities.
void MakeCatalogue(tagKSDataInfo& info) {
    info.AllocDataVer(kRecords);
    info.nDataNum = kRecords;
    info.nNeedNum = 0;
    // Every text below is short enough for its field.
    (void)CStrDeal::Copy(info.szVer, std::u16string_view(u"V13.2.1102.0030"));
    int i = 0;
    auto put = [&](int level, int n, bool package) {
        // There is no bounds check here: both loops below test i before they call put.
        tagKSDataVer& r = info.pDataVers[i++];
        const std::u16string name = (level == 1 ? u"省份" : u"城市") + QString::number(n).toStdU16String();
        (void)CStrDeal::Copy(r.szName, std::u16string_view(name));
        r.nLevel = level;
        // Only packages get a version text. FillBench and StallBench tell them from group rows by
        // szVer[0].
        if (package) {
            (void)CStrDeal::Copy(r.szVer, "V13.2.1102.0030");
            // The cast comes first because the product outgrows 32 bits: the highest n is 24237,
            // which gives more than 190 billion.
            r.nSize = 1000 + static_cast<std::int64_t>(n) * 7919 * 1024;
            r.nState = n % 3 == 0 ? STATE_SAME : n % 3 == 1 ? STATE_NOT_ON_PND : STATE_NEWER;
        } else {
            r.nState = STATE_NO_DATA;
        }
    };
    for (int p = 0; i < kRecords; ++p) {
        put(1, p, p % 2 == 1);  // every other top row is a stand-alone package
        if (p % 2 == 1)
            continue;
        for (int c = 0; c < 39 && i < kRecords; ++c)
            put(2, p * 100 + c, true);
    }
}

int FillBench(int runs) {
    CKSeal seal;
    // The pointer aims into the same seal, so it is set on the final object, before the panel is
    // built on it.
    seal.stOprtData.pCurData = &seal.stOprtData.stData;
    tagKSDataInfo& info = seal.stOprtData.stData.stDataInfo;
    MakeCatalogue(info);
    seal.stOprtData.stMsg.nTotalSize = 1;
    seal.stOprtData.stMsg.nCurSize = 1;
    ucOprtData panel(seal);
    // The first show and its events are handled here, so that they do not count towards the first
    // run.
    panel.show();
    QApplication::processEvents();
    std::vector<double> fill, refresh, paint, total;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        panel.ShowData(OPRT_INSTALL);
        const double a = t.nsecsElapsed() / 1e6;
        // Every package changes its state, as after an install, so every row is redrawn.
        for (int n = 0; n < kRecords; ++n) {
            tagKSDataVer& r = info.pDataVers[n];
            // Anything but STATE_SAME becomes STATE_SAME, so each package really changes in each
            // run. The states carry over: from the second run on they only swap between the two
            // values.
            if (r.szVer[0])
                r.nState = r.nState == STATE_SAME ? STATE_NEWER : STATE_SAME;
        }
        t.restart();  // the state change itself is not the panel's work
        for (int n = 0; n < kRecords; ++n)
            panel.DealMessage(n, MSG_ITEM);
        const double b = t.nsecsElapsed() / 1e6;
        // repaint draws before it returns, where update would only queue the work beyond the
        // timer's reach.
        panel.repaint();
        const double c = t.nsecsElapsed() / 1e6;
        fill.push_back(a);
        refresh.push_back(b);
        // c counts from the restart and so includes b. With a = 40, b = 30 and c = 45, the paint
        // took 15 ms and the total is 85 ms, without the state change.
        paint.push_back(c - b);
        total.push_back(a + c);
    }
    int rows = 0;
    for (int k = 0; k < panel.Tree()->topLevelItemCount(); ++k)
        rows += 1 + panel.Tree()->topLevelItem(k)->childCount();
    std::printf(
        "panel fill, %d records (%d rows), %d runs, median: fill %.1f ms, refresh of every row %.1f ms, "
        "repaint %.1f ms, together %.1f ms (goal < 100 ms; max together %.1f ms)\n",
        kRecords, rows, runs, Median(fill), Median(refresh), Median(paint), Median(total),
        *std::max_element(total.begin(), total.end()));
    // The panel still exists at this point, so the count drops to 0 together with the records it
    // described.
    info.FreeDataVer();
    info.nDataNum = 0;
    return 0;
}

// The stand-in's URL from its first line.
QString StartStandin(QProcess& standin, const QString& path, const QString& root, int rate) {
    // Port 0 lets the system choose a free port, which is why the address has to be read from the
    // output.
    standin.start(path, {"--root", root, "--port", "0", "--fault", QStringLiteral("rate=%1").arg(rate)});
    if (!standin.waitForStarted(10000))
        return {};
    // Waits for a whole line, since a read may bring only part of it. The 10 s limit applies to
    // each wait, and an empty result tells the caller of any failure.
    while (!standin.canReadLine())
        if (!standin.waitForReadyRead(10000))
            return {};
    return QString::fromUtf8(standin.readLine()).trimmed();
}

int StallBench() {
    // Declared before the processes and the lock, so it is destroyed after them and the folder
    // outlasts its users.
    QTemporaryDir root;
    const QString served = root.filePath("served"), phone = root.filePath("PHONE"),
                  app = root.filePath("app");
    QDir().mkpath(served);
    QDir().mkpath(phone);
    QDir().mkpath(app);
    QProcess gen;
    gen.start(QStringLiteral(KESTREL_DEMO_DATA_PATH),
              {"--served", served, "--phone", phone, "--size", "12M"});
    if (!gen.waitForFinished(120000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "kestrel-demo-data failed\n");
        return 1;
    }
    QProcess standin;
    const int rate = 2 * 1024 * 1024;
    const QString url = StartStandin(standin, QStringLiteral(KESTREL_STANDIN_PATH), served, rate);
    if (url.isEmpty()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    QFile::copy(QStringLiteral(KESTREL_SKIN_FILE), app + "/WinImg.dat");
    QFile ini(app + "/Tessera.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(("[Web]\nMapData=" + url + "/mapdata\n").toUtf8());
    ini.close();
    QFile conf(app + "/Config.ini");
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    conf.write("[Config]\nCreateLnk=1\nKnowNotice=1\n");
    conf.close();
    // Set before the lock and the window are created, so that code looking up these variables
    // finds the temporary folders.
    qputenv("KESTREL_APP_DIR", app.toLocal8Bit());
    qputenv("KESTREL_REMOVABLE", phone.toLocal8Bit());

    SingleInstance instance(root.path());
    if (instance.Acquire() != SingleInstance::Result::Held)
        return 1;
    // The global points at a local object, which has to outlive the window. On the normal path wnd
    // is deleted before this function returns.
    g_pSingleInstance = &instance;
    // The hooks have to be in place before the window is constructed and asks for its panels.
    frmMainWnd::s_panels.oprtData = [](CKSeal& seal, QWidget* parent) {
        return new ucOprtData(seal, parent);
    };
    frmMainWnd::s_panels.notice = [](CKSeal& seal, QWidget* parent) { return new ucNotice(seal, parent); };
    auto* wnd = new frmMainWnd;
    wnd->show();

    // Boxes at the end are answered at once.
    QTimer answer;
    // A modal box can run its own event loop inside the processEvents calls below, and nobody is
    // there to close it. Timers still fire in that loop, so the box is accepted within about 20
    // ms.
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<frmMsg*>(QApplication::activeModalWidget()))
            box->accept();
    });
    answer.start(20);

    wnd->Seal().StartCityList(ucSelcUDisk::RemovableRootOf(phone));
    QElapsedTimer wait;
    wait.start();
    // Two things must be true: the catalogue check is over and the data panel is the current one.
    // The loop also ends after 30 s, hence the same test again below.
    while ((wnd->Seal().bCheckData || !qobject_cast<ucOprtData*>(wnd->CurrentPanel())) &&
           wait.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    auto* panel = qobject_cast<ucOprtData*>(wnd->CurrentPanel());
    if (!panel || wnd->Seal().bCheckData) {
        std::fprintf(stderr, "the catalogue did not load\n");
        return 1;
    }
    panel->AllClick(false);
    // Read after AllClick, because the sum depends on the check marks. Records without a version
    // are group rows and are left out.
    const std::int64_t bytes = [wnd] {
        std::int64_t n = 0;
        const tagKSDataInfo& info = wnd->Seal().stOprtData.stData.stDataInfo;
        for (int i = 0; i < info.nDataNum; ++i)
            if (info.pDataVers[i].bCheck[CHECK_INSTALL] == 1 && info.pDataVers[i].szVer[0])
                n += info.pDataVers[i].nSize;
        return n;
    }();

    // A 5 ms timer: how much later than due does the loop run it.
    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer probe;
    // The default coarse timer may shift its ticks to save wake-ups, which would show up as
    // lateness.
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // The first tick has no predecessor and only sets the mark. After that a gap of 12 ms
        // counts as 7 ms late, and one of 4 ms as 0 rather than -1.
        if (last)
            lateness.push_back(std::max(0.0, (now - last) / 1e6 - 5.0));
        last = now;
    });
    probe.start(5);
    int ticks = 0;
    panel->ClickLoadWeb();
    QElapsedTimer run;
    run.start();
    QString lastInfo;
    // processEvents returns once the queue is empty, so this loop spins until the operation ends
    // or 120 s pass. Several label changes within one call count as one.
    while (panel->IsOperate() && run.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (panel->InfoLabel()->text() != lastInfo) {
            lastInfo = panel->InfoLabel()->text();
            ++ticks;
        }
    }
    probe.stop();
    const double seconds = run.elapsed() / 1000.0;
    std::sort(lateness.begin(), lateness.end());
    const double worst = lateness.empty() ? 0 : lateness.back();
    const auto over = std::count_if(lateness.begin(), lateness.end(), [](double v) { return v > 50; });
    // Relies on the sort above. For 200 samples the index is 198, the second largest, and it stays
    // below the size for any count.
    const double p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
    std::printf(
        "message loop during a download and install of %.1f MiB at %d KiB/s (%.1f s, %d status changes): "
        "%zu samples of a 5 ms timer, lateness p99 %.1f ms, worst %.1f ms, %ld over 50 ms (goal 0)\n",
        bytes / 1048576.0, rate / 1024, seconds, ticks, lateness.size(), p99, worst, static_cast<long>(over));

    // The window goes first, while the server it may still be talking to is running and the
    // instance lock exists.
    delete wnd;  // stops the engine
    standin.kill();
    standin.waitForFinished(5000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin when it is constructed, so this has to come before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(KsFont(9));
    // Text that is not a number reads as 0 and becomes one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const SkinPackage skin = ReadSkinPackage(QStringLiteral(KESTREL_SKIN_FILE));
    if (skin.nError != SkinError::None) {
        std::fprintf(stderr, "no skin package at %s\n", KESTREL_SKIN_FILE);
        return 1;
    }
    // Pixmaps need a live QApplication, so the conversion waits until here.
    g_skin.imgPic.clear();
    for (const QImage& img : skin.images)
        g_skin.imgPic.push_back(QPixmap::fromImage(img));
    if (int rc = FillBench(runs))
        return rc;
    return StallBench();
}
