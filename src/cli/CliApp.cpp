/*
 * Runs one command line from parsed arguments to exit status. Run looks up the route, and
 * RunCommand starts the engine, loads the catalogue if the route works on a disk, calls the
 * route's handler and shuts down again. Engine messages arrive through the host's message loop,
 * where DealMessage turns them into progress, as plain text or, when m_events exists, as events.
 * Cancel can come at any moment and acts by m_phase, which therefore has to change in step with
 * the work. The last text, under m_textMutex, and m_failure survive the handler so that Run can
 * explain the ending.
 */
#include "cli/CliApp.h"

#include "app/DataChooser.h"
#include "app/FailureNote.h"
#include "app/KSeal.h"
#include "app/ProgressText.h"
#include "cli/CliFormat.h"
#include "cli/CliPlan.h"
#include "cli/CliState.h"
#include "core/AppDir.h"
#include "core/Log.h"
#include "core/Text.h"
#include "device/Device.h"
#include "device/Eject.h"
#include "device/Removable.h"
#include "net/download/KSLoad.h"
#include "net/webservice/WebGlobal.h"
#include "operations/LoadWeb.h"
#include "operations/OprtData.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

namespace {

std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

// Added under "已完成操作，请连接手机!" when the phone went during the download of an update.
constexpr const char* kCliAwaitPhoneNote =
    "数据已下载到电脑，连接手机后运行 kestrel-cli update 即可安装到手机。";

// Errors name the command they belong to.
std::string ErrorPrefix(const CliArgs& args) {
    return std::string("kestrel-cli ") + CliCommandName(args.command) + ": ";
}
// --stall: slower than this for the given seconds is a stall.
constexpr long kStallBytesPerSecond = 1024;

// Gives the absolute path without trailing slashes, whether or not the folder exists; only ok
// tells. From /mnt, "a/../disk/" becomes "/mnt/disk", and the length test keeps "/" itself whole.
std::string Folder(const std::string& path, bool& ok) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    ok = !ec && std::filesystem::is_directory(abs, ec);
    std::string s = abs.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

// After the command come onDisk, needsCatalogue, events, nOperate, nLastStep and the handler. A
// delete has STEP_DOWNLOAD as its last step because Operation's loop starts there, so it runs
// exactly once.
const CCliApp::Route CCliApp::kRoutes[] = {
    {CliCommand::Info, true, false, false, 0, 0, &CCliApp::Info},
    {CliCommand::List, true, true, false, 0, 0, &CCliApp::List},
    {CliCommand::Download, true, true, true, OPRT_INSTALL, STEP_DOWNLOAD, &CCliApp::Operation},
    {CliCommand::Update, true, true, true, OPRT_INSTALL, STEP_INSTALL, &CCliApp::Operation},
    {CliCommand::Delete, true, true, true, OPRT_DELETE, STEP_DOWNLOAD, &CCliApp::Operation},
    {CliCommand::Weather, false, false, false, 0, 0, &CCliApp::Weather},
    // The phone's disk is only unmounted: no folder lock, no catalogue.
    {CliCommand::Eject, false, false, true, 0, 0, &CCliApp::Eject},
};

// Null for a command without a row. Run checks for that, which is why Operation may dereference
// the result.
const CCliApp::Route* CCliApp::FindRoute(CliCommand command) {
    const auto it = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                 [command](const Route& r) { return r.command == command; });
    return it != std::end(kRoutes) ? &*it : nullptr;
}

CCliApp::CCliApp() = default;

// Needed when Start fails after creating the host, since RunCommand then returns without calling
// Stop. After a normal run the host is gone and this does nothing.
CCliApp::~CCliApp() { Stop(); }

std::int32_t CCliApp::ShowMsg(std::u16string_view text, std::int32_t) {
    ReportMessage(U16ToUtf8(text));
    return 1;
}

// Does not touch m_lastText, so a passing status line never becomes the text of the closing event.
void CCliApp::ReportStatus(const std::string& text) {
    if (m_events)
        m_events->OnText("status", text);
    else
        m_out.Status(text);
}

void CCliApp::ReportMessage(const std::string& text) {
    {
        // The host thread writes this text while the command's thread may read it. The lock ends
        // before the output, so printing does not hold it.
        std::lock_guard lock(m_textMutex);
        m_lastText = text;
    }
    if (m_events)
        m_events->OnText("message", text);
    else
        m_out.Message(text);
}

// Goes to the error output even in event mode; the event stream learns the text through m_lastText
// when Run closes it.
void CCliApp::ReportError(const std::string& text) {
    {
        std::lock_guard lock(m_textMutex);
        m_lastText = text;
    }
    m_out.Err(text);
}

void CCliApp::ReportProgress(const CCliOutput::Figures& f) {
    if (!m_events) {
        m_out.Progress(f);
        return;
    }
    CCliEvents::Progress p;
    // Atomic, because RunStep sets the step from the command's thread while this runs for messages
    // on the host.
    p.step = m_step.load();
    p.ratio = f.ratio;
    p.bytes = f.bytes;
    p.done = f.done;
    p.total = f.total;
    p.speed = f.speed;
    p.remaining = f.remaining;
    p.limit = f.limit;
    m_events->OnProgress(p);
}

void CCliApp::ReportRetry(const CCliRetry::Wait& w) {
    if (!m_events) {
        m_out.Status(CCliRetry::Text(w));
        return;
    }
    CCliEvents::Retry r;
    r.what = w.what;
    r.attempt = w.attempt;
    r.retries = w.retries;
    r.wait = w.seconds;
    r.retryAfter = w.retryAfter;
    r.reason = w.reason;
    m_events->OnRetry(r);
}

// For UMSG_SHOWMSG the first parameter carries a pointer to UTF-16 text, and a null one is
// dropped. For UMSG_OPERATE the second parameter is the message code, and the first depends on
// that code.
void CCliApp::OnHostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == UMSG_SHOWMSG && wParam)
        ShowMsg(U16View(reinterpret_cast<const char16_t*>(wParam)), static_cast<std::int32_t>(lParam));
    else if (msg == UMSG_OPERATE)
        DealMessage(wParam, static_cast<std::int32_t>(lParam));
}

void CCliApp::DealMessage(std::intptr_t wParam, std::int32_t nCode) {
    tagUMsg& m = m_seal.stOprtData.stMsg;
    // The result is printed even when no progress was ever reported: the exit status
    // rests on it.
    if (nCode == MSG_DONE || nCode == MSG_FAIL) {
        m_out.EndProgress();
        ReportMessage(U8(m.szText));
        return;
    }
    std::int64_t total = m.nTotalSize;
    std::int64_t done = m.nCurSize;
    // Guards the division below; the final texts have already been handled above.
    if (total == 0)
        return;
    // Keeps the ratio at 1 or less and the remaining amount from going negative: 120 of 100 is
    // shown as 100 of 100.
    if (done > total)
        done = total;
    CCliOutput::Figures f;
    f.ratio = static_cast<double>(done) / static_cast<double>(total);
    f.done = done;
    f.total = total;
    switch (nCode) {
    case MSG_TEXT:
        ReportProgress(f);
        ReportStatus(U8(m.szText));
        break;
    case MSG_SYNC:
        ReportProgress(f);
        break;
    case MSG_LOAD: {
        // Only the timer's ticks are a second apart; a package's end comes between them.
        if (wParam < 0) {
            // The count can fall between ticks. With 500 before and 300 now, the base becomes 300
            // and the delta 0, which MeasureSpeed ignores, instead of -200.
            if (m_preSize > done)
                m_preSize = done;
            MeasureSpeed(done - m_preSize);
            m_preSize = done;
        }
        // The rate rests on bytes actually received, not on done, which may include packages found
        // complete. Only the remaining time uses total - done.
        const kestrel::DownloadRate rate = m_rate.Sample(
            kestrel::CRateWindow::Clock::now(), m_seal.stOprtData.stOnlyLoad.GetReceived(), total - done);
        f.bytes = true;
        f.speed = rate.speed;
        f.remaining = rate.seconds;
        f.limit = m_auto.limitRate;
        ReportProgress(f);
        break;
    }
    case MSG_ITEM: {
        const tagKSDataInfo& info = m_seal.stOprtData.stData.stDataInfo;
        // The index comes with the message, so it is checked against the current catalogue before
        // a record is touched.
        if (wParam >= 0 && wParam < info.nDataNum) {
            const tagKSDataVer& rec = info.pDataVers[wParam];
            if (m_events)
                m_events->OnItem(static_cast<int>(wParam), U8(rec.szName), StateWord(rec.nState), rec.nState);
            else
                m_out.Status(U8(rec.szName) + "：" + StateWord(rec.nState));
        }
        break;
    }
    default:
        break;
    }
}

// The first call announces the cancel; later ones repeat only the phase's action. The flag stays
// set, so RunStep starts no further step and RunCommand turns a nonzero status into 130.
void CCliApp::Cancel() {
    const bool first = !m_cancelled.exchange(true);
    if (first)
        m_out.Err("正在取消操作...");
    switch (m_phase.load()) {
    case Phase::Idle:
        if (first) {
            ReportMessage("已经取消操作!");
            if (m_events)
                m_events->OnEnd(130, "已经取消操作!");
        }
        // Ends the process without destructors. In this phase no operation is under way, so the
        // closing event has to be written just above.
        std::_Exit(130);
    case Phase::Busy: {
        m_seal.stWeb.bAbort = true;  // a web request in flight ends at once
        if (m_retry)
            m_retry->Cancel();
        // Stop moves the host out under the same mutex, so the job is either posted to a live host
        // or not posted at all.
        std::lock_guard lock(m_hostMutex);
        // Posted rather than called, so that the abort runs on the host's thread and not on the
        // one that called Cancel.
        if (m_host)
            m_host->PostJob([this] { AbortOprtData(m_seal.stOprtData, m_seal.stOprtData.pDevice); });
        break;
    }
    case Phase::Ending:
        break;
    }
}

// Returns 0 to go on or the exit status: 2 for a bad --app-dir, 1 when the user folder is
// unavailable or the engine refuses. The environment variable has to be set before MakeUserDir and
// the path lookups that follow.
int CCliApp::Start(const CliArgs& args, const Route& route) {
    if (!args.appDir.empty()) {
        bool ok = false;
        std::string dir = Folder(args.appDir, ok);
        if (!ok) {
            ReportError(ErrorPrefix(args) + "--app-dir：没有这个文件夹：" + args.appDir);
            return 2;
        }
        ::setenv("KESTREL_APP_DIR", dir.c_str(), 1);
    }
    MakeUserDir();
    // The catalogue and the operations own the user folder's files: a second copy
    // leaves them alone. The weather touches none of them.
    if (route.onDisk) {
        switch (m_folderLock.Acquire(UserDirFs())) {
        case kestrel::CFolderLock::Result::Held:
            break;
        case kestrel::CFolderLock::Result::Busy:
            m_out.Message(U16ToUtf8(kestrel::kFolderBusyText));
            return 1;
        case kestrel::CFolderLock::Result::Unwritable:
            m_out.Message(U16ToUtf8(kestrel::kFolderReadOnlyText));
            return 1;
        }
    }
    // Comes after the lock, so a copy turned away above never points its log at the folder another
    // copy is using.
    g_stDefaultLog.SetPath(Utf8ToU16(UserDirFs() + "/log.log"));

    m_host = std::make_unique<LoopHost>(
        [this](std::uint32_t msg, std::intptr_t w, std::intptr_t l, bool) { OnHostMessage(msg, w, l); });
    // Pulling the phone out aborts an install or delete, as in the desktop program. A
    // desktop shortcut to this program would start a terminal tool without a terminal;
    // the weather is asked for by its own command.
    if (const kestrel::Failure refused =
            m_seal.StartEngine(*m_host, *this, {.bMakeShortcut = false, .bStartWeather = false})) {
        ReportMessage(U16ToUtf8(refused.text));
        // Kept for Run, which prints the note and closes the events after this has returned.
        m_failure = refused;
        return 1;
    }
    return 0;
}

// The order matters. The retry callbacks capture this object, so they are removed first; the
// engine then stops while its host still exists; the host goes last. A second call finds no host
// and returns.
void CCliApp::Stop() {
    if (!m_host)
        return;
    m_seal.stWeb.fnRetry = nullptr;
    m_seal.stOprtData.fnRetry = nullptr;
    m_seal.StopEngine();
    std::unique_ptr<LoopHost> host;
    {
        // Only the move needs the lock. The host is destroyed after the lock is released, so a
        // Cancel arriving meanwhile does not wait for the teardown.
        std::lock_guard lock(m_hostMutex);
        host = std::move(m_host);
    }
    host.reset();
}

// Turns the asynchronous city list into a blocking call: start it on the host thread, join the
// workers, then let the queue run dry. The result of the folder check is ignored here because
// RunCommand has already refused a missing folder.
bool CCliApp::LoadCatalogue(const std::string& disk) {
    bool ok = false;
    std::string dir = Folder(disk, ok);
    std::u16string mount = NormalMountPoint(FromFsPath(dir));
    m_host->RunOnUiThread([&] { m_seal.StartCityList(mount); });
    m_seal.JoinWorkers();
    // The completion step ran on the host thread before the thread ended; wait for
    // anything it queued.
    m_host->RunOnUiThread([] {});
    return !m_seal.stCityListFailure;
}

// The folder lines appear with or without a phone, but the status is 1 without one.
int CCliApp::Info(const CliArgs&) {
    CDevice* dev = m_seal.stOprtData.pDevice;
    if (dev) {
        m_out.Out(U8(dev->m_szName));
        m_out.Out("屏幕：" + U8(dev->m_szPixel));
        m_out.Out("平台：" + U8(dev->m_szSystem));
        m_out.Out("地址：" + U16ToUtf8(ToNativePath(U16View(dev->m_szDataPath))));
    }
    // Where this copy reads and writes: an installed one and an unpacked one differ.
    auto native = [](const std::u16string& win) { return U16ToUtf8(ToNativePath(win)); };
    m_out.Out("程序文件夹：" + OrDash(AppDirFs()));
    m_out.Out("用户文件夹：" + native(m_seal.strAppPath));
    m_out.Out("应用配置：" + native(FindResource(m_seal.strAppPath, u"Tessera.ini")));
    const std::u16string table = FindResource(m_seal.strAppPath, u"CityInfo.dat");
    // Drops the file name after the last backslash, so the folder shown is the one where
    // CityInfo.dat was resolved. Without a backslash the whole text stays.
    m_out.Out("资源文件夹：" + native(table.substr(0, table.rfind(u'\\'))));
    return dev ? 0 : 1;
}

int CCliApp::List(const CliArgs& args) {
    const tagKSDataInfo& info = m_seal.stOprtData.stData.stDataInfo;
    const tagKSDataVer* recs = info.pDataVers.get();
    // A missing array counts as an empty list, whatever nDataNum says.
    const int n = recs ? info.nDataNum : 0;
    if (!args.json) {
        std::vector<int> members;
        for (int i = 0; i < n; ++i) {
            const tagKSDataVer& r = recs[i];
            // A province shows what its cities weigh, as the window's list does.
            members.clear();
            // Collects the level 2 rows directly below a level 1 row. For other rows the condition
            // fails at once and members stays empty, so RowSize gets just the row.
            for (int j = i + 1; r.nLevel == 1 && j < n && recs[j].nLevel == 2; ++j)
                members.push_back(j);
            std::string name = (r.nLevel == 2 ? "  " : "") + U8(r.szName);
            // Two numbers of at most 11 characters and four spaces make 26, which leaves room for
            // the terminator in 32.
            char head[32];
            std::snprintf(head, sizeof head, "%3d  %d  ", i, r.nLevel);
            m_out.Out(head + PadRight(name, 18) + "  " + PadRight(StateWord(r.nState), 14) + "  " +
                      PadRight(OrDash(Narrow(r.szVer)), 15) + " / " +
                      PadRight(OrDash(Narrow(r.szPCVer)), 15) + " / " +
                      PadRight(OrDash(Narrow(r.szPNDVer)), 15) + "  " +
                      GetDataSizeStr(kestrel::RowSize(recs, i, members)));
        }
        return 0;
    }
    CDevice* dev = m_seal.stOprtData.pDevice;
    auto wide = [](const char16_t* s) { return JsonString(U8(s)); };
    auto native = [](const char16_t* s) { return JsonString(U16ToUtf8(ToNativePath(U16View(s)))); };
    // The device object is written even without a phone, then as an empty {}, so a reader finds
    // the same keys at the top level.
    std::string doc = "{\n  \"device\": {";
    if (dev) {
        doc += "\"m_szName\": " + wide(dev->m_szName) + ", \"m_szAppPath\": " + native(dev->m_szAppPath) +
               ", \"m_szDataPath\": " + native(dev->m_szDataPath) +
               ", \"m_szPixel\": " + wide(dev->m_szPixel) + ", \"m_szSystem\": " + wide(dev->m_szSystem);
    }
    doc += "},\n";
    doc += "  \"szVer\": " + wide(info.szVer) + ",\n";
    doc += "  \"szWebPath\": " + wide(info.szWebPath) + ",\n";
    doc += "  \"szPCPath\": " + native(info.szPCPath) + ",\n";
    doc += "  \"nNeedNum\": " + std::to_string(info.nNeedNum) + ",\n";
    doc += "  \"nDataNum\": " + std::to_string(n) + ",\n";
    doc += "  \"records\": [";
    for (int i = 0; i < n; ++i) {
        const tagKSDataVer& r = recs[i];
        // The comma goes before each record but the first, so none trails the last one.
        doc += i ? ",\n    {" : "\n    {";
        doc += "\"index\": " + std::to_string(i);
        doc += ", \"nAdcode\": " + std::to_string(r.nAdcode);
        doc += ", \"szName\": " + wide(r.szName);
        doc += ", \"nLevel\": " + std::to_string(r.nLevel);
        doc += ", \"nType\": " + std::to_string(r.nType);
        doc += ", \"szSubDir\": " + wide(r.szSubDir);
        doc += ", \"szSubUrl\": " + wide(r.szSubUrl);
        doc += ", \"szVerFile\": " + wide(r.szVerFile);
        doc += ", \"nVerOffset\": " + std::to_string(r.nVerOffset);
        doc += ", \"nVerLength\": " + std::to_string(r.nVerLength);
        doc += ", \"szVer\": " + JsonString(Narrow(r.szVer));
        doc += ", \"nSize\": " + std::to_string(r.nSize);
        doc += ", \"nUnzipSize\": " + std::to_string(r.nUnzipSize);
        doc += ", \"szPCVer\": " + JsonString(Narrow(r.szPCVer));
        doc += ", \"szPNDVer\": " + JsonString(Narrow(r.szPNDVer));
        doc += ", \"nState\": " + std::to_string(r.nState) + "}";
    }
    doc += n ? "\n  ]\n}\n" : "]\n}\n";
    // Written by length in one piece and flushed at once. RunCommand has sent messages to stderr
    // for --json, which leaves stdout to the document.
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    std::fflush(stdout);
    return 0;
}

// Returns true to go ahead. Otherwise exitCode is set to 2 when there is no terminal to ask on, or
// to 130 when the user declines; it is left alone on true.
bool CCliApp::ConfirmDelete(const CliArgs& args, int& exitCode) {
    if (args.yes)
        return true;
    if (!::isatty(STDIN_FILENO)) {
        m_out.Err("请再次确认是否删除？");
        ReportError(ErrorPrefix(args) + "没有终端可以确认，未删除任何数据（确认删除请加 --yes）");
        exitCode = 2;
        return false;
    }
    // Asked on stderr so that redirected standard output does not swallow the question.
    std::fputs("请再次确认是否删除？ [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    // Ctrl-C while asking ends the program at once: nothing has been touched yet.
    m_phase = Phase::Idle;
    // At end of input the answer stays empty and counts as a no.
    std::getline(std::cin, answer);
    // From here a cancel has to go through the engine again, since the delete is about to start.
    m_phase = Phase::Busy;
    if (answer == "y" || answer == "Y" || answer == "yes")
        return true;
    ReportMessage("已经取消操作!");
    exitCode = 130;
    return false;
}

// Runs one step and returns 1 on success, 0 on failure or cancel. The cancel test at the top
// covers the gap between two steps, when no operation is running that could be aborted.
int CCliApp::RunStep(std::int32_t nOperate, std::int32_t nStep) {
    if (m_cancelled) {
        ReportMessage("已经取消操作!");
        return 0;
    }
    CDevice* dev = m_seal.stOprtData.pDevice;
    // These counters belong to DealMessage on the host thread, so they are reset there instead of
    // under a lock. The rate window starts from the bytes received so far, so an earlier transfer
    // does not count as new speed.
    m_host->RunOnUiThread([this] {
        m_preSize = 0;
        m_firstTick = true;
        m_rate.Start(kestrel::CRateWindow::Clock::now(), m_seal.stOprtData.stOnlyLoad.GetReceived());
    });
    const bool download = nOperate == OPRT_INSTALL && nStep == STEP_DOWNLOAD;
    m_step = nOperate == OPRT_DELETE ? "delete" : download ? "download" : "install";
    if (download)
        ReportStatus("正在检测服务器版本...");
    m_inDownload = download;
    BeginOprtData(m_seal.stOprtData, dev);
    std::int32_t result = Operate(m_seal.stOprtData, dev, 0, nOperate, nStep).ok() ? 1 : 0;
    m_inDownload = false;
    // The result was posted before Operate returned: let the host print it first.
    m_host->RunOnUiThread([] {});
    m_out.EndProgress();
    // Also done after a failed download, since the ticks measured until then still tell the
    // connection's speed.
    if (download)
        SaveSpeed();
    return result;
}

// The engine's own failure kind is asked as well, so an operation that ended as cancelled gives
// 130 even when Cancel was not called here.
int CCliApp::FailureCode() {
    return m_cancelled || OprtFailure(m_seal.stOprtData).kind == kestrel::FailureKind::Cancelled ? 130 : 1;
}

// Marks the records to work on and returns nothing when the operation may go on, otherwise the
// exit status. Choices are made before the phone is checked, so a wrong --pick name gives 2 even
// without a phone.
std::optional<int> CCliApp::Choose(const CliArgs& args, std::int32_t nOperate) {
    const bool remove = nOperate == OPRT_DELETE;
    kestrel::CDataChooser chooser(m_seal.stOprtData.stData.stDataInfo, nOperate);
    const std::string current = "您使用的已经是该软件版本的" + U16ToUtf8(m_seal.stAppStr.strMapData) + "！";
    if (args.all) {
        // False here means nothing was chosen. For an install that is reported as being current; a
        // delete falls through to the message about an empty choice.
        if (!chooser.ChooseAll() && !remove)
            ReportMessage(current);
    } else {
        for (const std::string& name : args.picks) {
            if (!chooser.Pick(Utf8ToU16(name))) {
                ReportError(ErrorPrefix(args) + "--pick " + Printable(name) +
                            (remove ? "：手机上没有可删除的这项数据" : "：没有这项数据"));
                return 2;
            }
        }
    }
    const int state = chooser.CheckAll();
    // A download only fills the PC folder and can do without a phone; update and delete cannot.
    if (args.command != CliCommand::Download && !m_seal.stOprtData.pDevice) {
        ReportMessage("您还未连接设备");
        return 1;
    }
    if (state == 0) {
        // An update of what is all current has nothing to do, which is no failure for a
        // script run every night (every name picked was found, so each was current).
        if (args.command == CliCommand::Update) {
            // With --all this message belongs to the ChooseAll branch above, so repeating it here
            // would show it twice.
            if (!args.all)
                ReportMessage(current);
            return 0;
        }
        ReportMessage("您还未选数据，请选择！");
        return 1;
    }
    return std::nullopt;
}

// Chooses, then plans or confirms, then runs the steps one after another. The dry run leaves
// before the confirmation and before any step, so it neither asks nor changes packages.
int CCliApp::Operation(const CliArgs& args) {
    const Route& route = *FindRoute(args.command);
    if (const std::optional<int> code = Choose(args, route.nOperate))
        return *code;
    if (args.automation.dryRun)
        return DryRun(args, route.nOperate);
    if (route.nOperate == OPRT_DELETE) {
        int code = 0;
        if (!ConfirmDelete(args, code))
            return code;
    }
    // Said when the download alone succeeds; an update stays quiet until installed.
    if (args.command == CliCommand::Download)
        m_seal.stOprtData.nMsgLevel = 0;
    // An update goes on from STEP_DOWNLOAD to STEP_INSTALL; download and delete stop after the
    // first pass.
    for (std::int32_t nStep = STEP_DOWNLOAD; nStep <= route.nLastStep; ++nStep) {
        // Choose saw a phone, but it may have been unplugged during the download, so it is checked
        // again before installing.
        if (nStep == STEP_INSTALL && !m_seal.stOprtData.pDevice) {
            // The download's own message has said to connect the phone; one message.
            if (m_seal.stOprtData.bAwaitPhone) {
                m_failure = kestrel::Failure(kestrel::FailureKind::DeviceGone, u"已完成操作，请连接手机!")
                                .Because(u"手机已断开连接");
                KeepStepNote(kCliAwaitPhoneNote, U16ToUtf8(m_failure.Reason()) + "，" + kCliAwaitPhoneNote);
                return 1;
            }
            ReportMessage("您还未连接设备");
            return 1;
        }
        if (RunStep(route.nOperate, nStep) != 1) {
            m_failure = OprtFailure(m_seal.stOprtData);
            std::string shown;
            {
                // Copied under the lock because the host may still write it. The note needs the
                // text already shown so that it can fit in below it.
                std::lock_guard lock(m_textMutex);
                shown = m_lastText;
            }
            const std::u16string note =
                kestrel::StepNote(m_failure, Utf8ToU16(shown), OprtDone(m_seal.stOprtData), nStep);
            KeepStepNote(U16ToUtf8(note), U16ToUtf8(kestrel::ReasonUnder(m_failure, Utf8ToU16(shown))));
            return FailureCode();
        }
    }
    return 0;
}

// Setting bStep makes Run print this note in place of the general one. The names of finished
// packages are copied as UTF-8 for the closing event, and the old list is cleared first.
void CCliApp::KeepStepNote(std::string note, std::string reason) {
    m_stepNote = std::move(note);
    m_stepEnd.bStep = true;
    m_stepEnd.reason = std::move(reason);
    m_stepEnd.done.clear();
    for (const std::u16string& name : OprtDone(m_seal.stOprtData))
        m_stepEnd.done.push_back(U16ToUtf8(name));
}

int CCliApp::Weather(const CliArgs& args) {
    const std::int32_t city = args.hasCity ? args.city : m_seal.stUserParam.nCityCode;
    // A failed request, a missing forecast and an empty one all end in the same message and status
    // 1. Holding the loaded pointer keeps one forecast for the whole loop.
    const kestrel::Result<void> asked = m_seal.stWeb.GetWeather(city);
    auto forecast = m_seal.stWeb.stWeather.load();
    if (!asked || !forecast || forecast->empty()) {
        m_out.Message("没有获取到天气信息");
        return 1;
    }
    for (const auto& w : *forecast) {
        std::u16string range = CWebGlobal::GetTemperat(w.ltemperature, w.htemperature);
        // When no range can be formed, the two temperatures are shown as received, with a space
        // between them.
        if (range.empty())
            range = w.ltemperature + u" " + w.htemperature;
        m_out.Out(U16ToUtf8(w.cityname + u"  " + w.date + u"  " + w.winfo + u"  " + range + u"  " + w.wind));
    }
    return 0;
}

// Checks the folder itself, because this route is not onDisk and RunCommand skips its own check
// for it.
int CCliApp::Eject(const CliArgs& args) {
    bool ok = false;
    Folder(args.disk, ok);
    if (!ok) {
        ReportError(ErrorPrefix(args) + "--disk：没有这个文件夹：" + args.disk);
        return 2;
    }
    return EjectDisk(args.disk);
}

int CCliApp::EjectDisk(const std::string& disk) {
    // udisks2's answer cannot be called back: Ctrl-C no longer cancels anything.
    m_phase = Phase::Ending;
    bool ok = false;
    const EjectResult r = m_seal.EjectPhone(FromFsPath(Folder(disk, ok)));
    m_failure = r.failure;
    const std::string text = U16ToUtf8(r.text);
    // In event mode the text travels inside the eject event instead of a separate message. It is
    // still stored as the last text, so the closing event carries it too.
    if (m_events) {
        {
            std::lock_guard lock(m_textMutex);
            m_lastText = text;
        }
        m_events->OnEject(EjectStatusName(r.status), r.Done(), text);
    } else {
        ReportMessage(text);
    }
    return r.Done() ? 0 : 1;
}

int CCliApp::Run(const CliArgs& args) {
    const Route* route = FindRoute(args.command);
    if (!route)
        return 2;  // the parser lets no line through without a command
    // Must come before RunCommand, since the report methods choose their output by m_events. A dry
    // run and the routes without events print their own document or lines instead.
    if (args.json && !args.automation.dryRun && route->events)
        m_events = std::make_unique<CCliEvents>();
    const int code = RunCommand(args, *route);
    // A cancel is not a failure: status 130 gets no note, and the closing event then carries an
    // empty failure.
    const bool failed = code != 0 && code != 130;
    // After the texts, as the box shows it under them.
    if (failed) {
        const std::string note = m_stepEnd.bStep ? m_stepNote : U16ToUtf8(kestrel::FailureNote(m_failure));
        // Prints the note line by line. For "a\nb" the passes take 0 to 1 and 2 to 3, then p is 4
        // and the loop ends; an empty note prints nothing.
        for (std::size_t p = 0; p < note.size();) {
            const std::size_t end = std::min(note.find('\n', p), note.size());
            m_out.Err(std::string_view(note).substr(p, end - p));
            p = end + 1;
        }
    }
    if (m_events) {
        std::lock_guard lock(m_textMutex);
        m_events->OnEnd(code, m_lastText, failed ? m_failure : kestrel::Failure(), m_stepEnd);
    }
    return code;
}

// Applies the stall limit, the rate cap and the retry settings. The copy in m_auto also serves
// DealMessage, which reports the cap beside the speed.
void CCliApp::StartRetries(const CliAuto& a) {
    m_auto = a;
    if (a.stall > 0 || a.limitRate > 0) {
        // A cap below the stall threshold would count every transfer as stalled.
        long bytes = a.stall > 0 ? kStallBytesPerSecond : 1;
        // Half the cap becomes the threshold when that is lower: a cap of 1500 gives 750 instead
        // of 1024. The floor of 1 keeps a cap of 1 from giving 0.
        if (a.limitRate > 0 && bytes > a.limitRate / 2)
            bytes = static_cast<long>(std::max<std::int64_t>(1, a.limitRate / 2));
        if (a.stall > 0)
            m_seal.stOprtData.stOnlyLoad.SetStall(bytes, static_cast<long>(a.stall));
        m_seal.stOprtData.stOnlyLoad.SetRateLimit(a.limitRate);
    }
    // Without retries m_retry stays null and no callback is installed, which is why Cancel tests
    // the pointer.
    if (a.retry <= 0)
        return;
    m_retry = std::make_unique<CCliRetry>(a.retry, a.retryMaxTime,
                                          [this](const CCliRetry::Wait& w) { ReportRetry(w); });
    // Web requests belong to no record, so the name is empty here, while the operation's callback
    // passes the record's name.
    m_seal.stWeb.fnRetry = [this](const kestrel::Failure& f, std::int32_t nRetried) {
        return m_retry->Retry(f, "", U16ToUtf8(f.text), nRetried);
    };
    m_seal.stOprtData.fnRetry = [this](const tagKSDataVer& r, const kestrel::Failure& f,
                                       std::int32_t nRetried) {
        return m_retry->Retry(f, U8(r.szName), U16ToUtf8(f.text), nRetried);
    };
}

void CCliApp::MeasureSpeed(std::int64_t delta) {
    if (m_firstTick) {
        m_firstTick = false;  // may hold packages found complete, not received bytes
        return;
    }
    if (delta <= 0)
        return;
    // Only ticks that brought bytes are counted, so idle seconds do not pull the average down.
    m_measuredBytes += delta;
    ++m_measuredTicks;
}

// Averages over at least two counted ticks: 3,000,000 bytes in 3 ticks give 1,000,000 a second.
// Reading and clearing happen on the host thread, where MeasureSpeed adds to the figures.
void CCliApp::SaveSpeed() {
    std::int64_t speed = 0;
    m_host->RunOnUiThread([&] {
        if (m_measuredTicks >= 2)
            speed = m_measuredBytes / m_measuredTicks;
        m_measuredBytes = 0;
        m_measuredTicks = 0;
    });
    CCliState(m_seal.strAppPath).SetLoadSpeed(speed);
}

// Builds the plan from the records Choose has marked and prints it. The speed that SaveSpeed
// stored after an earlier download goes into install plans only. The status is 1 when the plan
// itself reports that it would not work out.
int CCliApp::DryRun(const CliArgs& args, std::int32_t nOperate) {
    const tagKSDataInfo& info = m_seal.stOprtData.stData.stDataInfo;
    const std::int64_t speed = CCliState(m_seal.strAppPath).LoadSpeed();
    const CliPlan plan = nOperate == OPRT_DELETE
                             ? MakeDeletePlan(info)
                             : MakeInstallPlan(m_seal.stOprtData, args.command == CliCommand::Update, speed);
    if (args.json) {
        const char* command = args.command == CliCommand::Delete   ? "delete"
                              : args.command == CliCommand::Update ? "update"
                                                                   : "download";
        const std::string doc = PlanJson(plan, info, command);
        std::fwrite(doc.data(), 1, doc.size(), stdout);
        std::fflush(stdout);
    } else {
        for (const std::string& line : PlanLines(plan, info))
            m_out.Out(line);
    }
    return plan.Ok() ? 0 : 1;
}

// Checks the folder before Start, so a wrong --disk costs neither the lock nor an engine start.
// Every path past a successful Start reaches Stop at the end.
int CCliApp::RunCommand(const CliArgs& args, const Route& route) {
    if (route.onDisk) {
        bool ok = false;
        Folder(args.disk, ok);
        if (!ok) {
            ReportError(ErrorPrefix(args) + "--disk：没有这个文件夹：" + args.disk);
            return 2;
        }
    }
    // Set before Start, whose refusals would otherwise mix with the JSON on stdout.
    m_out.SetMessagesToStderr(args.json);
    if (int code = Start(args, route))
        return code;
    // Has to come before the phase turns Busy, because Cancel reaches for m_retry in that phase.
    StartRetries(args.automation);
    m_phase = Phase::Busy;

    // Must be settled before the catalogue is loaded, so that a dry run does not ask for the PC
    // folder to be made.
    m_seal.bMakePcFolder = !args.automation.dryRun;
    // Routes without a disk skip the load and count as loaded.
    const bool loaded = !route.onDisk || LoadCatalogue(args.disk);
    int code = 0;
    if (route.onDisk && m_cancelled) {
        // A load cut short by the cancel has said so already.
        if (m_seal.stCityListFailure.kind != kestrel::FailureKind::Cancelled)
            ReportMessage("已经取消操作!");
        code = 130;
    } else if (!loaded && route.needsCatalogue) {
        code = 1;
        m_failure = m_seal.stCityListFailure;
    } else {
        code = (this->*route.run)(args);
        // info shows the phone even when its catalogue could not be loaded; the run failed.
        if (!loaded) {
            code = 1;
            m_failure = m_seal.stCityListFailure;
        }
    }
    // From here Cancel only sets its flag and no longer posts aborts to an engine that is about to
    // stop.
    m_phase = Phase::Ending;
    // Only after success; the eject cannot be cancelled once asked for.
    if (code == 0 && args.eject && !m_cancelled)
        code = EjectDisk(args.disk);
    // Work that finished before the cancel arrived keeps its status 0.
    if (m_cancelled && code != 0)
        code = 130;
    Stop();
    return code;
}
