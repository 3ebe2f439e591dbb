// The engine's one start and stop, linked without any front end: what start-up puts in
// place and in which order, what stop takes apart, and the desktop's steps through a
// stand-in desktop.

#include "EngineKit.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHost.h"

#include "app/KSeal.h"
#include "core/Ini.h"
#include "core/KSPath.h"
#include "core/Log.h"
#include "device/UDiskRegistry.h"
#include "net/download/KSLoad.h"
#include "operations/OprtData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The steps the view and the desktop were asked for, in order, from any thread.
class Journal {
public:
    void Add(std::string step) {
        std::lock_guard lock(m_mutex);
        m_steps.push_back(std::move(step));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding steps.
    std::vector<std::string> Steps() const {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_steps.clear();
    }

private:
    // Mutable so that the const Steps() can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_steps;
};

// Notes the calls of the view that belong to the start sequence. ShowMsg and IsInDownloadStep
// answer without a note, so a "ShowMsg" in the journal always comes from the desktop.
class JournalView : public IMainView {
public:
    explicit JournalView(Journal& journal) : m_journal(journal) {}
    void OnFunc_ClickDataManage(std::int32_t) override { m_journal.Add("ClickDataManage"); }
    void OnFunc_ShowNotice() override { m_journal.Add("ShowNotice"); }
    void OnFunc_GetDeviceRoot(const char16_t* szName) override {
        // Only whether a name was given is noted; null is what the start-up steps are expected to
        // pass.
        m_journal.Add(szName ? "GetDeviceRoot name" : "GetDeviceRoot null");
    }
    std::int32_t ShowMsg(std::u16string_view, std::int32_t) override { return 1; }
    void SetDeviceInfo() override { m_journal.Add("SetDeviceInfo"); }
    bool IsInDownloadStep() override { return false; }
    void BuildWindow() override {
        // Noted before the throw, so that a failed build still appears in the journal and the undo
        // steps can be seen following it.
        m_journal.Add("BuildWindow");
        if (m_bFailBuild)
            throw std::runtime_error("no window");
    }
    bool m_bFailBuild = false;

private:
    Journal& m_journal;
};

// Shares its journal with the view, so that the steps of both fall into one sequence and their
// relative order can be checked.
class JournalDesktop : public IDesktop {
public:
    explicit JournalDesktop(Journal& journal) : m_journal(journal) {}
    void Listen() override { m_journal.Add("Listen"); }
    void Unlisten() override { m_journal.Add("Unlisten"); }
    std::int32_t LoadPic(std::u16string_view) override {
        m_journal.Add("LoadPic");
        // The answer decides how the start goes on: 1 lets it continue, 0 makes the engine refuse
        // it.
        return m_nLoadPic;
    }
    std::int32_t FreePic() override {
        m_journal.Add("FreePic");
        return 0;
    }
    std::int32_t ShowMsg(std::u16string_view, std::int32_t nNum, std::u16string_view) override {
        m_journal.Add("ShowMsg");
        // Answers differ by the second argument, 1 for a 1 and 0 for anything else, so a test can
        // tell that the engine passes the desktop's answer back.
        return nNum == 1 ? 1 : 0;
    }
    void MoveWindows(void*) override { m_journal.Add("MoveWindows"); }
    void HideTray() override { m_journal.Add("HideTray"); }
    void EndUiWork() override { m_journal.Add("EndUiWork"); }
    void HideMainWindow() override { m_journal.Add("HideMainWindow"); }
    void Quit() override {
        // The process ends next: what the desktop saw goes to the parent of a death test.
        std::string all;
        // Each step is followed by a comma and the word Quit ends the line, so Listen and LoadPic
        // would give "Listen,LoadPic,Quit".
        for (const auto& s : m_journal.Steps())
            all += s + ",";
        std::fprintf(stderr, "%sQuit\n", all.c_str());
    }
    std::int32_t m_nLoadPic = 1;

private:
    Journal& m_journal;
};

// The order of the members matters. The folder comes first because the environment values are
// built from it, and the journal precedes the view and desktop that refer to it. The engine is
// last, so it is destroyed first, while all it was started with still exists.
class EngineStartTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_tmp / "phone"); }
    std::u16string App() const { return WinPath(m_tmp / "app"); }

    TempDir m_tmp;
    ScopedEnv m_appDir{"KESTREL_APP_DIR", (m_tmp / "app").string()};
    ScopedEnv m_home{"HOME", (m_tmp / "home").string()};
    // The stick folder is not made during set-up, so no volume is found until a test creates it.
    ScopedEnv m_removable{"KESTREL_REMOVABLE", (m_tmp / "stick").string()};
    TestHost m_host;
    Journal m_journal;
    JournalView m_view{m_journal};
    JournalDesktop m_desktop{m_journal};
    CKSeal m_seal;
};

TEST_F(EngineStartTest, StartPutsTheProgramWideStateInPlaceAndStopTakesItApart) {
    // No desktop is given, and the volume watch is left at its default because the stick further
    // down has to be noticed.
    m_seal.StartEngine(m_host, m_view, {.bMakeShortcut = false, .bStartWeather = false});

    EXPECT_EQ(m_seal.hMainWnd, &m_host);
    EXPECT_EQ(m_seal.frmMainWnd, &m_view);
    EXPECT_EQ(m_seal.bfrmMainInit.load(), 1);
    EXPECT_EQ(m_seal.strAppPath, App());
    EXPECT_EQ(std::u16string(m_seal.stOprtData.stPath.szAppPath), App());
    EXPECT_EQ(std::u16string(m_seal.stOprtData.stPath.szDataPath), App() + u"\\Data");
    EXPECT_EQ(m_seal.stUserConf.GetPath(), App() + u"\\Config.ini");
    EXPECT_EQ(m_seal.stOprtData.hWnd, &m_host);
    EXPECT_EQ(m_seal.stOprtData.nMsgShow, UMSG_SHOWMSG);
    EXPECT_EQ(m_seal.stOprtData.nMsgOprt, UMSG_OPERATE);
    EXPECT_EQ(m_seal.stOprtData.stOnlyLoad.m_hNotifyWnd, &m_host);
    // The current data is a pointer to the engine's own stData, not a copy.
    EXPECT_EQ(m_seal.stOprtData.pCurData, &m_seal.stOprtData.stData);
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
    EXPECT_EQ(m_seal.stUserParam.nCityCode, 10);
    EXPECT_FALSE(fs::exists(m_tmp / "home/Desktop"));  // no shortcut from this front end
    // No desktop: none of its steps, no box.
    EXPECT_EQ(m_journal.Steps(),
              (std::vector<std::string>{"BuildWindow", "SetDeviceInfo", "GetDeviceRoot null"}));
    // Without a desktop nobody can be asked, so the question about deleting gets 0, and the
    // picture calls have fixed answers of their own.
    EXPECT_EQ(m_seal.ShowMsg(u"是否删除所选数据？", 1), 0);
    EXPECT_EQ(m_seal.LoadPic(u"WinImg.dat"), 0);
    EXPECT_EQ(m_seal.FreePic(), 1);

    // A stick put in is noticed on the host's thread and registered.
    fs::create_directories(m_tmp / "stick");
    const std::u16string stick = Utf8ToU16((m_tmp / "stick").string());
    bool seen = false;
    // Looks up to 300 times with 100 ms between, so it gives up after about 30 seconds but goes on
    // as soon as the stick is seen.
    for (int i = 0; i < 300 && !seen; ++i) {
        // The registry is read on the host's thread, where sticks are registered. The loop relies
        // on the call returning only after the lambda has run, as it sets a local.
        m_host.RunOnUiThread([&] { seen = !g_UDisk.MountPoints().empty(); });
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(seen);

    m_seal.StopEngine();
    EXPECT_EQ(m_seal.hMainWnd, nullptr);
    EXPECT_EQ(m_seal.frmMainWnd, nullptr);
    EXPECT_EQ(m_seal.bfrmMainInit.load(), 0);
    EXPECT_EQ(m_seal.stOprtData.hWnd, nullptr);
    EXPECT_EQ(m_seal.stOprtData.stOnlyLoad.m_hNotifyWnd, nullptr);
    // The stick's folder still exists at this point, so the registry is emptied by the stop and
    // not by the stick going away.
    EXPECT_TRUE(g_UDisk.MountPoints().empty());
    m_seal.StopEngine();  // a second stop finds nothing to do
    EXPECT_EQ(m_seal.hMainWnd, nullptr);
}

TEST_F(EngineStartTest, TheDesktopsStepsComeInTheirPlaceAmongTheStartUpAndShutdownSteps) {
    m_seal.StartEngine(
        m_host, m_view,
        {.pDesktop = &m_desktop, .bMakeShortcut = false, .bWatchVolumes = false, .bStartWeather = false});
    EXPECT_EQ(m_seal.pDesktop, &m_desktop);
    // Listen comes before everything else, and the pictures are loaded before the window is built.
    EXPECT_EQ(m_journal.Steps(), (std::vector<std::string>{"Listen", "LoadPic", "BuildWindow",
                                                           "SetDeviceInfo", "GetDeviceRoot null"}));
    // Cleared so that the list compared after the stop holds only what happened since the start.
    m_journal.Clear();
    EXPECT_EQ(m_seal.ShowMsg(u"请选择U盘", 1), 1);
    EXPECT_EQ(m_seal.ShowMsg(u"请再次确认是否删除？", 2), 0);
    m_seal.MoveWindows(nullptr);

    m_seal.StopEngine();
    // The workers end before anything is freed; the marker goes last.
    EXPECT_EQ(m_journal.Steps(), (std::vector<std::string>{"ShowMsg", "ShowMsg", "MoveWindows", "EndUiWork",
                                                           "HideTray", "FreePic", "Unlisten"}));
}

TEST_F(EngineStartTest, AFailedStartStepIsUndoneAndRethrownAndTheNextStartWorks) {
    // The build comes after Listen and LoadPic, so there is already something to undo when it
    // throws.
    m_view.m_bFailBuild = true;
    EXPECT_THROW(m_seal.StartEngine(m_host, m_view,
                                    {.pDesktop = &m_desktop, .bMakeShortcut = false, .bStartWeather = false}),
                 std::runtime_error);
    // The undo runs the same four closing steps, in the same order, as a normal stop.
    EXPECT_EQ(m_journal.Steps(), (std::vector<std::string>{"Listen", "LoadPic", "BuildWindow", "EndUiWork",
                                                           "HideTray", "FreePic", "Unlisten"}));
    EXPECT_EQ(m_seal.hMainWnd, nullptr);
    EXPECT_EQ(m_seal.frmMainWnd, nullptr);
    EXPECT_EQ(m_seal.bfrmMainInit.load(), 0);

    m_view.m_bFailBuild = false;
    // The same engine object is started again, so anything left over from the failed start would
    // show here.
    m_seal.StartEngine(m_host, m_view,
                       {.bMakeShortcut = false, .bWatchVolumes = false, .bStartWeather = false});
    EXPECT_EQ(m_seal.bfrmMainInit.load(), 1);
}

// A start the desktop program cannot go on with is refused, shown by the desktop, logged,
// and undone; the front end ends with a failure status. The next start works.
struct RefusedStart {
    const char* name;
    bool bUnusableSkin;
    bool bLongAppDir;
    kestrel::FailureKind kind;
    std::u16string_view text;
    // The whole journal of the attempt, from the start steps through to the undo.
    std::vector<std::string> steps;
};

TEST_F(EngineStartTest, ARefusedStartIsShownLoggedAndUndone) {
    // The skin is refused before the window is built, and no ShowMsg is expected. The long folder
    // is refused only after BuildWindow and is reported through the desktop's ShowMsg before the
    // undo begins.
    const RefusedStart cases[] = {
        {"unusable skin",
         true,
         false,
         kestrel::FailureKind::Other,
         kestrel::kStartFailedText,
         {"Listen", "LoadPic", "EndUiWork", "HideTray", "FreePic", "Unlisten"}},
        {"program folder too long",
         false,
         true,
         kestrel::FailureKind::PathTooLong,
         kestrel::kAppPathTooLongText,
         {"Listen", "LoadPic", "BuildWindow", "ShowMsg", "EndUiWork", "HideTray", "FreePic", "Unlisten"}},
    };
    for (const RefusedStart& c : cases) {
        SCOPED_TRACE(c.name);
        std::string app = (m_tmp / "app").string();
        if (c.bLongAppDir)
            app = (m_tmp / std::string(300, 'a')).string();
        // Lasts for one turn of the loop. The final start below needs the fixture's short folder
        // back.
        ScopedEnv appDir("KESTREL_APP_DIR", app);
        const std::u16string oldLog = g_stDefaultLog.GetPath();
        // The log is sent to a file of the test's own, so that it can be searched; the old path is
        // put back before the file is read.
        g_stDefaultLog.SetPath(Utf8ToU16((m_tmp / "log.log").string()));
        m_journal.Clear();
        m_desktop.m_nLoadPic = c.bUnusableSkin ? 0 : 1;
        // A refusal comes back as a return value, unlike the exception from a failing BuildWindow,
        // which is passed on to the caller.
        const kestrel::Failure f = m_seal.StartEngine(
            m_host, m_view,
            {.pDesktop = &m_desktop, .bMakeShortcut = false, .bWatchVolumes = false, .bStartWeather = false});
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.text, c.text);
        EXPECT_FALSE(f.Reason().empty());
        EXPECT_EQ(m_journal.Steps(), c.steps);
        EXPECT_EQ(m_seal.hMainWnd, nullptr);
        EXPECT_EQ(m_seal.bfrmMainInit.load(), 0);
        g_stDefaultLog.SetPath(oldLog);
        const std::string log = ReadFile(m_tmp / "log.log");
        // Removed so that the next case cannot find its text in a log written by this one.
        fs::remove(m_tmp / "log.log");
        EXPECT_NE(log.find(U16ToUtf8(c.text)), std::string::npos) << log;
    }
    // Set again here so that the final start does not depend on which case came last.
    m_desktop.m_nLoadPic = 1;
    // A Failure that holds nothing converts to false, so this expects a start without a refusal.
    EXPECT_FALSE(m_seal.StartEngine(
        m_host, m_view,
        {.pDesktop = &m_desktop, .bMakeShortcut = false, .bWatchVolumes = false, .bStartWeather = false}));
    EXPECT_EQ(m_seal.bfrmMainInit.load(), 1);
}

}  // namespace
