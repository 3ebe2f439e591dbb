/*
 * Checks how removable volumes are recognised, kept as shared records and forgotten when they go.
 * GetUDisk gives one record per mount point in the registry g_UDisk, SetDeviceState makes one of
 * them the engine's current device, and DeviceChange decides from both what an arrival or a
 * removal does. The Registry tests send those events by hand, the Removable tests read the
 * environment and the machine's mount table, and the Monitor tests let a CVolumeMonitor notice
 * real changes on disk. The engine holds its current device as a raw pointer, so several tests
 * follow how long a record lives.
 */
#include "EngineKit.h"
#include "RecordingView.h"
#include "ScratchMount.h"
#include "TempDir.h"
#include "TestHost.h"

#include "app/DeviceChangeReport.h"
#include "app/KSeal.h"
#include "device/Removable.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two removable "volumes" (a phone and a stick) as KESTREL_REMOVABLE folders, and a
// host with a main view, as the desktop front end would have them.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_tmp / "phone/velantordata50");
        fs::create_directories(m_tmp / "stick");
        // The tests report device changes themselves.
        m_seal.StartEngine(m_host, m_view,
                           {.bMakeShortcut = false, .bWatchVolumes = false, .bStartWeather = false});
        // Calls made while the engine started are dropped, so tests can count SetDeviceInfo from
        // zero.
        m_view.Clear();
    }
    void TearDown() override {
        // Some tests leave an operation marked as running; the mark is taken away before the
        // engine stops.
        m_seal.stOprtData.bRunning = 0;
        m_seal.StopEngine();
    }

    std::u16string Phone() const { return Utf8ToU16((m_tmp / "phone").string()); }
    std::u16string Stick() const { return Utf8ToU16((m_tmp / "stick").string()); }
    // A volume of this test's folder.
    bool Ours(const std::u16string& mountPoint) const {
        // rfind with position 0 can only match at the start, so this is a test for the prefix.
        return mountPoint.rfind(Utf8ToU16(m_tmp.Path().string()), 0) == 0;
    }

    // The phone as the identification leaves it: registered, filled in, current.
    std::shared_ptr<CUDisk> AttachPhone() {
        // The returned pointer is a holder of its own. A test that wants to see a record released
        // has to reset it first.
        auto disk = GetUDisk(Phone());
        EXPECT_TRUE(CStrDeal::Copy(disk->m_szAppPath, WinPath(m_tmp / "phone") + u"\\velantordata50"));
        m_seal.SetDeviceState(disk.get());
        return disk;
    }

    TempDir m_tmp;
    // The list is separated by colons. It is built from m_tmp, which is declared earlier and so
    // exists already, and it is set before m_seal is constructed.
    ScopedEnv m_env{"KESTREL_REMOVABLE", (m_tmp / "phone").string() + ":" + (m_tmp / "stick").string()};
    ScopedEnv m_appDir{"KESTREL_APP_DIR", (m_tmp / "app").string()};
    TestHost m_host;
    RecordingView m_view;
    CKSeal m_seal;
};

// The native path, the backslash form with a trailing separator and a path ending in /./ all lead
// to the same record. Its name is the plain native form, and its data root stays empty until
// someone fills it in.
TEST_F(Registry, OneRecordPerMountPointWhateverItsSpelling) {
    auto a = GetUDisk(Phone());
    auto b = GetUDisk(WinPath(m_tmp / "phone") + u"\\");
    auto c = GetUDisk(Phone() + u"/./");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(U16View(a->m_cUName), Phone());
    EXPECT_EQ(a->m_szAppPath[0], 0);
    EXPECT_EQ(g_UDisk.MountPoints().size(), 1u);
}

TEST_F(Registry, RecordsOutliveTheRegistryWhileHeld) {
    auto disk = GetUDisk(Phone());
    CDevice* raw = disk.get();
    // This empties the registry but destroys no record that is held elsewhere. RetainUDisk can
    // therefore still turn the raw pointer back into a shared one.
    MoveAllUDisk();
    EXPECT_TRUE(g_UDisk.MountPoints().empty());
    EXPECT_EQ(RetainUDisk(raw), disk);  // still held here, so still reachable
    // Looking the volume up again makes a fresh record.
    EXPECT_NE(GetUDisk(Phone()), disk);
    std::weak_ptr<CUDisk> weak = disk;
    // The registry gave up its share above, so this was the last one and the record is freed here.
    disk.reset();
    EXPECT_TRUE(weak.expired());
}

// IsUDiskMove checks each record's volume and drops the stick, whose folder is gone. MoveUDisk
// drops the record it is given, even though the phone's folder still exists.
TEST_F(Registry, SweepDropsOnlyVanishedVolumes) {
    GetUDisk(Phone());
    GetUDisk(Stick());
    GetUDisk(u"/");
    fs::remove_all(m_tmp / "stick");
    IsUDiskMove();
    auto keys = g_UDisk.MountPoints();
    // Sorted so that the comparison does not depend on the order in which the registry lists its
    // records.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"/", Phone()}));
    MoveUDisk(Phone());
    MoveUDisk(Phone());  // no record left: nothing happens
    EXPECT_EQ(g_UDisk.MountPoints(), std::vector<std::u16string>{u"/"});
}

TEST_F(Registry, DeviceMoveLooksAtTheDataRoot) {
    auto disk = GetUDisk(Phone());
    EXPECT_TRUE(CStrDeal::Copy(disk->m_szAppPath, WinPath(m_tmp / "phone") + u"\\velantordata50"));
    EXPECT_EQ(IsDeviceMove(disk.get()), 0);
    // Only the data folder goes, while the phone's own folder stays. That is already enough for
    // the device to count as moved.
    fs::remove_all(m_tmp / "phone/velantordata50");
    EXPECT_EQ(IsDeviceMove(disk.get()), 1);
}

TEST_F(Registry, SetDeviceStateRefreshesTheDisplayOnTheHostThread) {
    auto disk = AttachPhone();
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), disk.get());
    EXPECT_EQ(m_view.Count(u"SetDeviceInfo"), 1);
    // Clearing the device refreshes the display as well, so the count goes from 1 to 2.
    m_seal.SetDeviceState(nullptr);
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
    EXPECT_EQ(m_view.Count(u"SetDeviceInfo"), 2);
}

// With no current device the stick gets a record. Once the phone is current the same event adds
// nothing, so the registry lists the phone alone.
TEST_F(Registry, ArrivalRegistersOnlyWhileNoDeviceIsCurrent) {
    m_seal.DeviceChange(DBT_DEVICEARRIVAL, Stick());
    EXPECT_EQ(g_UDisk.MountPoints(), std::vector<std::u16string>{Stick()});
    MoveAllUDisk();
    AttachPhone();
    m_seal.DeviceChange(DBT_DEVICEARRIVAL, Stick());
    EXPECT_EQ(g_UDisk.MountPoints(), std::vector<std::u16string>{Phone()});
}

TEST_F(Registry, OtherEventsAreIgnored) {
    // The stick is registered and its folder is gone, so the record would disappear if either
    // event were handled like a finished removal.
    GetUDisk(Stick());
    fs::remove_all(m_tmp / "stick");
    m_seal.DeviceChange(0x8001, Stick());  // query remove
    m_seal.DeviceChange(0x0007, Stick());  // devnodes changed
    EXPECT_EQ(g_UDisk.MountPoints(), std::vector<std::u16string>{Stick()});
}

// The removal concerns the stick only: its record goes, while the running flag, the phone's cancel
// flag and the current device stay as they were.
TEST_F(Registry, RemovingAnotherStickKeepsThePhoneCurrent) {
    auto phone = AttachPhone();
    GetUDisk(Stick());
    m_seal.stOprtData.bRunning = 1;  // an operation on the phone runs
    fs::remove_all(m_tmp / "stick");
    m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, Stick());
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), phone.get());
    EXPECT_EQ(m_seal.stOprtData.bRunning, 1);
    EXPECT_EQ(phone->m_bCancel, 0);
    EXPECT_EQ(g_UDisk.MountPoints(), std::vector<std::u16string>{Phone()});
}

// When the current phone goes, the registry is emptied, the stick's record included, although its
// folder still exists. Whether the work is aborted depends on the view: outside a download step
// the record is marked cancelled and bRunning falls to 0, during one both stay as they were.
TEST_F(Registry, RemovingThePhoneAbortsAndForgetsEveryDisk) {
    struct Case {
        bool downloadStep;
        int cancelAfter;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.downloadStep);
        // The round before removed the phone's folder, so it has to be made again.
        fs::create_directories(m_tmp / "phone/velantordata50");
        fs::create_directories(m_tmp / "stick");
        m_view.m_bDownloadStep = c.downloadStep;
        auto phone = AttachPhone();
        CDevice* raw = phone.get();
        phone.reset();  // the registry and the current device hold it now
        GetUDisk(Stick());
        m_seal.stOprtData.bRunning = 1;
        const int shown = m_view.Count(u"SetDeviceInfo");

        fs::remove_all(m_tmp / "phone");
        m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, Phone());

        EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
        EXPECT_EQ(m_view.Count(u"SetDeviceInfo"), shown + 1);
        EXPECT_TRUE(g_UDisk.MountPoints().empty());
        EXPECT_EQ(m_seal.stOprtData.bRunning, c.cancelAfter ? 0 : 1);
        // The record is still valid for a worker that picked up the pointer.
        auto held = RetainUDisk(raw);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->m_bCancel, c.cancelAfter);
        // In the download round the flag is still 1 here, so the test clears it itself.
        m_seal.stOprtData.bRunning = 0;
    }
}

// The engine keeps the record of a removed phone, so that a raw pointer taken earlier stays valid.
// It lets go when SetDeviceState names the next device, so at most the last phone lingers.
TEST_F(Registry, ARemovedPhoneIsReleasedWhenTheNextOneBecomesCurrent) {
    auto phone = AttachPhone();
    std::weak_ptr<CUDisk> weak = phone;
    phone.reset();
    fs::remove_all(m_tmp / "phone");
    m_seal.DeviceChange(DBT_DEVICEREMOVECOMPLETE, Phone());
    EXPECT_FALSE(weak.expired());
    auto stick = GetUDisk(Stick());
    m_seal.SetDeviceState(stick.get());
    EXPECT_TRUE(weak.expired());
}

TEST(Removable, FoldersFromTheEnvironmentCountAsRemovableVolumes) {
    TempDir tmp;
    fs::create_directories(tmp / "phone/velantordata50/mapdata");
    // The list names one folder that does not exist and one with a trailing slash. The slash must
    // not matter, and being listed does not make a volume present: /nonexistent/x is still
    // reported as absent.
    ScopedEnv env("KESTREL_REMOVABLE", "/nonexistent/x:" + (tmp / "phone").string() + "/");
    EXPECT_TRUE(IsRemovableVolume(Utf8ToU16((tmp / "phone").string())));
    EXPECT_TRUE(IsRemovableVolume(WinPath(tmp / "phone")));
    // Only the listed folder is a volume, not a folder inside it. VolumeOfFolder therefore climbs
    // from mapdata past velantordata50 up to phone.
    EXPECT_FALSE(IsRemovableVolume(Utf8ToU16((tmp / "phone/velantordata50").string())));
    EXPECT_FALSE(IsRemovableVolume(u"/proc"));
    EXPECT_FALSE(IsRemovableVolume(u""));
    EXPECT_EQ(VolumeOfFolder(WinPath(tmp / "phone/velantordata50/mapdata")),
              Utf8ToU16((tmp / "phone").string()));
    EXPECT_TRUE(IsVolumePresent(Utf8ToU16((tmp / "phone").string())));
    EXPECT_FALSE(IsVolumePresent(u"/nonexistent/x"));
}

TEST(Removable, AFolderLiesOnTheDeepestMountHoldingIt) {
    ScopedEnv env("KESTREL_REMOVABLE", "");
    // Both / and /proc hold this folder; the longer mount point wins.
    EXPECT_EQ(VolumeOfFolder(u"/proc/self"), u"/proc");
    EXPECT_EQ(VolumeOfFolder(u"\\proc"), u"/proc");
    EXPECT_TRUE(IsVolumePresent(u"/proc"));
    // Which mount holds /usr/lib depends on the machine, so the test asks only that there is one.
    EXPECT_FALSE(VolumeOfFolder(u"/usr/lib").empty());
}

// The kernel writes a space in a mount point as \040 in its mount table. If that text were still
// in an entry, the path would not match the folder on disk.
TEST(Removable, MountTableDecodesEscapedNames) {
    const auto table = ReadMountTable();
    ASSERT_FALSE(table.empty());
    EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                            [](const tagMountEntry& e) { return e.strMountPoint == "/proc"; }));
    for (const auto& e : table)
        EXPECT_EQ(e.strMountPoint.find("\\040"), std::string::npos);
}

TEST(Removable, MountTableGivesEachMountsType) {
    const auto table = ReadMountTable();
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [](const tagMountEntry& e) {
        return e.strMountPoint == "/proc" && e.strType == "proc";
    }));
}

// The same fixture under a suite name of its own. Its engine runs without watching volumes, so the
// monitor created in a test is the one that reports.
class Monitor : public Registry {};

TEST_F(Monitor, ReportsFoldersArrivingAndVanishingOnTheHostThread) {
    // Removed before the monitor starts, so that creating it later counts as an arrival. The phone
    // is there from the beginning and must not be reported, since the first event is expected to
    // be the stick's.
    fs::remove_all(m_tmp / "stick");
    // Declared before the monitor and so destroyed after it, because its callback writes to them.
    // The mutex is needed because the callback runs on the host thread while the test reads from
    // its own.
    std::vector<std::pair<std::uint32_t, std::u16string>> seen;
    std::mutex mutex;
    CVolumeMonitor monitor;
    ASSERT_EQ(monitor.Start(&m_host,
                            [&](std::uint32_t ev, const std::u16string& mp) {
                                EXPECT_TRUE(m_host.OnHostThread());
                                // Other tests mount and unmount at the same time.
                                if (!Ours(mp))
                                    return;
                                std::lock_guard lock(mutex);
                                seen.emplace_back(ev, mp);
                            }),
              1);
    auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    auto waitFor = [&](std::size_t n) {  // generous: a loaded machine may be slow to poll
        // 300 rounds of 100 milliseconds give the monitor up to about 30 seconds, and the wait
        // ends as soon as enough events are in.
        for (int i = 0; i < 300 && count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return count() >= n;
    };
    fs::create_directories(m_tmp / "stick");
    ASSERT_TRUE(waitFor(1));
    // Removed only after the arrival was seen: a folder that comes and goes between two polls
    // could be missed altogether.
    fs::remove_all(m_tmp / "stick");
    ASSERT_TRUE(waitFor(2));
    monitor.Stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[0], std::make_pair(DBT_DEVICEARRIVAL, Stick()));
    EXPECT_EQ(seen[1], std::make_pair(DBT_DEVICEREMOVECOMPLETE, Stick()));
}

// The phone's card, mounted on a folder that also counts as a removable volume, taken out
// and put back: the folder stays behind in between, yet the removal is noticed (the phone
// is gone, the device area says so) and so is the card's return, as a new attachment with
// a record of its own.
TEST_F(Monitor, ACardPutBackIsANewAttachment) {
    const fs::path card = m_tmp / "card";
    // Replaces the fixture's list for this test, so the card's folder is the one that counts. It
    // is set before the monitor starts.
    const ScopedEnv removable("KESTREL_REMOVABLE", card.string());
    auto mount = std::make_unique<ScratchMount>(card, 1 << 20);
    SKIP_WITHOUT_MOUNT(*mount);
    const std::u16string mountPoint = Utf8ToU16(card.string());
    fs::create_directories(card / "velantordata50");
    // Held until the end of the test. A freed record's address could be used again, and then
    // comparing pointers would not prove that the second record is a new one.
    const std::shared_ptr<CUDisk> before = GetUDisk(mountPoint);
    EXPECT_TRUE(CStrDeal::Copy(before->m_szAppPath, WinPath(card) + u"\\velantordata50"));
    m_seal.SetDeviceState(before.get());
    const int shown = m_view.Count(u"SetDeviceInfo");
    std::mutex mutex;
    std::vector<std::uint32_t> events;  // of the card, in order
    // The handler that passes events on to DeviceChange. The callback notes the card's events
    // first and then hands every event to it, with the lock already released.
    const CVolumeMonitor::Report report = DeviceChangeReport(m_seal);
    CVolumeMonitor monitor;
    ASSERT_EQ(monitor.Start(&m_host,
                            [&](std::uint32_t ev, const std::u16string& mp) {
                                if (NormalMountPoint(mp) == NormalMountPoint(mountPoint)) {
                                    std::lock_guard lock(mutex);
                                    events.push_back(ev);
                                }
                                report(ev, mp);
                            }),
              1);
    const auto arrivalsAfter = [&](std::size_t from) {
        std::lock_guard lock(mutex);
        // The start is limited to the number of events, so that a larger index cannot move the
        // iterator past the end.
        return std::count(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())),
                          events.end(), DBT_DEVICEARRIVAL);
    };
    // generous: a loaded machine may be slow to poll
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return done();
    };

    ASSERT_TRUE(mount->Detach());
    // Gone, and the empty folder left behind arrives as a volume of its own.
    EXPECT_TRUE(waitFor([&] { return m_seal.stOprtData.pDevice.load() == nullptr && arrivalsAfter(0) > 0; }));
    EXPECT_GT(m_view.Count(u"SetDeviceInfo"), shown);
    // Marks where the first part ends. After one removal and one arrival this is 2, and only
    // events from index 2 on can count as the card's return.
    const std::size_t seen = [&] {
        std::lock_guard lock(mutex);
        return events.size();
    }();

    // The new mount is made before the old object is destroyed; that one has already been
    // detached.
    mount = std::make_unique<ScratchMount>(card, 1 << 20);
    // The first mount worked, so a failure now is an error and no reason to skip.
    ASSERT_TRUE(mount->Ok()) << mount->Why();
    fs::create_directories(card / "velantordata50");
    EXPECT_TRUE(waitFor([&] { return arrivalsAfter(seen) > 0; }));
    // The arrival is noted before the handler runs, so the wait above can end while the record is
    // still being made. Running Stop on the host thread lets that handler finish before the
    // registry is read.
    m_host.RunOnUiThread([&] { monitor.Stop(); });
    const auto all = g_UDisk.MountPoints();
    // Looks for the card among the entries instead of comparing the whole list, because other
    // volumes may have arrived meanwhile.
    EXPECT_NE(std::find(all.begin(), all.end(), NormalMountPoint(mountPoint)), all.end());
    EXPECT_NE(GetUDisk(mountPoint).get(), before.get());
}

TEST_F(Monitor, PullingThePhoneOutEmptiesTheRegistryThroughDeviceChange) {
    AttachPhone();
    GetUDisk(Stick());
    CVolumeMonitor monitor;
    // The handler is passed without a wrapper, so the path from the monitor through the host
    // thread to DeviceChange is tested as a whole.
    ASSERT_EQ(monitor.Start(&m_host, DeviceChangeReport(m_seal)), 1);
    fs::remove_all(m_tmp / "phone");
    // The pointer can become null while DeviceChange is still at work on the registry, which is
    // why the test waits for the host thread once more before it reads the mount points.
    for (int i = 0; i < 300 && m_seal.stOprtData.pDevice.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
    m_host.RunOnUiThread([] {});  // the hand-over has finished
    // Volumes other tests mount meanwhile arrive while no phone is current.
    const auto left = g_UDisk.MountPoints();
    // The stick still exists on disk, yet its record has to be gone as well, because losing the
    // phone empties the whole registry.
    EXPECT_TRUE(
        std::none_of(left.begin(), left.end(), [this](const std::u16string& mp) { return Ours(mp); }));
    // Stopping on the host's own thread does not wait for it.
    m_host.RunOnUiThread([&] { monitor.Stop(); });
}

}  // namespace
