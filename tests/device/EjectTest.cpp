#include "EngineKit.h"
#include "RecordingView.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHost.h"
#include "UDisksStandin.h"

#include "app/KSeal.h"
#include "device/Eject.h"
#include "device/Removable.h"
#include "device/UDiskRegistry.h"
#include "operations/OprtData.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::string>;

std::string Unmount(const std::string& block) { return "Unmount " + UDisksStandin::BlockPath(block); }
std::string PowerOff(const std::string& drive) { return "PowerOff " + UDisksStandin::DrivePath(drive); }

// An empty part is found at position 0, so it matches whatever the text is.
bool Says(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
}

// The phone's card mounted at phone/, a second stick at stick/, as udisks2 would list them.
class Eject : public ::testing::Test {
protected:
    // These are ordinary folders; it is the table from Disks that presents them as mount points.
    void SetUp() override {
        fs::create_directories(m_tmp / "phone/velantordata50");
        fs::create_directories(m_tmp / "stick");
    }

    // Returned by value, so a test can change its copy without touching the next one. The phone is
    // index 1 in both lists, which the cases rely on when they edit blocks[1] or drives[1]; a
    // block names its drive in the third field.
    UDisksStandin::Setup Disks() const {
        UDisksStandin::Setup s;
        s.blocks = {{"sdb1", Mount("stick"), "Stick"}, {"sdc1", Mount("phone"), "Phone"}};
        s.drives = {{"Stick"}, {"Phone"}};
        return s;
    }
    std::string Mount(const std::string& name) const { return (m_tmp / name).string(); }
    std::u16string Phone() const { return Utf8ToU16(Mount("phone")); }

    TempDir m_tmp;
};

// Each row gives the exact list of calls. An empty list means that nothing was unmounted or
// switched off, and a list without PowerOff means that the eject ended at the unmount.
TEST_F(Eject, AsksUdisksForTheRightObjectsInOrderAndSaysWhyNot) {
    using Error = UDisksStandin::Error;
    struct Case {
        const char* name;
        std::function<void(UDisksStandin::Setup&)> change;
        std::string mount;  // what is ejected, below the test's folder
        EjectStatus status;
        Calls calls;
        std::u16string says;    // a part of the text the person reads
        // Rows that leave this empty pass the log check, because find returns 0 for an empty
        // string.
        std::string logs = {};  // a part of what goes to the log
    };
    // The process named at the end has to come out in the person's text as nautilus（进程 4711）,
    // while the message itself goes to the log.
    const std::string busy = "Error unmounting /dev/sdc1: target is busy (held by process 4711 nautilus)";
    // The folder name holds an escape character followed by [2J, a terminal control sequence. The
    // expected text shows bind?[2J: the control character becomes a question mark and the
    // printable rest stays.
    const std::string bind = Mount("bind\x1b[2J");
    const Case cases[] = {
        {"ejected and switched off",
         [](auto&) {},
         "phone",
         EjectStatus::PoweredOff,
         {Unmount("sdc1"), PowerOff("Phone")},
         u"手机已安全弹出"},
        // A backslash is a character of a Linux name: the card labelled KR4\BS is one folder.
        {"a mount point whose name holds a backslash",
         [&](auto& s) { s.blocks[1].mount = Mount("KR4\\BS"); },
         "KR4\\BS",
         EjectStatus::PoweredOff,
         {Unmount("sdc1"), PowerOff("Phone")},
         u"手机已安全弹出"},
        {"the same card mounted at a second place",
         [&](auto& s) { s.blocks[1].also = {bind}; },
         "phone",
         EjectStatus::StillMounted,
         {Unmount("sdc1")},
         u"还挂载在另一个位置：" + Utf8ToU16(Mount("bind?[2J"))},
        {"a link to the mount point",
         [](auto&) {},
         "link",
         EjectStatus::PoweredOff,
         {Unmount("sdc1"), PowerOff("Phone")},
         u"手机已安全弹出"},
        {"a drive that cannot be switched off",
         [](auto& s) { s.drives[1].canPowerOff = false; },
         "phone",
         EjectStatus::Unmounted,
         {Unmount("sdc1")},
         u"存储卡已安全弹出"},
        {"a block without drive",
         [](auto& s) { s.blocks[1].drive.clear(); },
         "phone",
         EjectStatus::Unmounted,
         {Unmount("sdc1")},
         u"存储卡已安全弹出"},
        {"switching off refused",
         [](auto& s) {
             // The refusal comes after a successful unmount, so the status is still Unmounted and
             // both calls are recorded.
             s.powerOffError = Error{"org.freedesktop.UDisks2.Error.Failed", "drive has other mounts"};
         },
         "phone",
         EjectStatus::Unmounted,
         {Unmount("sdc1"), PowerOff("Phone")},
         u"未能关闭它的电源",
         "drive has other mounts"},
        {"busy, the system naming who holds it",
         [&](auto& s) {
             s.unmountError = Error{"org.freedesktop.UDisks2.Error.DeviceBusy", busy};
         },
         "phone",
         EjectStatus::Busy,
         {Unmount("sdc1")},
         u"手机正被其他程序使用（nautilus（进程 4711））",
         "target is busy"},
        {"busy, nobody named",
         [&](auto& s) {
             // With no process in the message the sentence ends right after 使用, so the expected
             // part includes the full stop to prove that no bracket follows.
             s.unmountError = Error{"org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy"};
         },
         "phone",
         EjectStatus::Busy,
         {Unmount("sdc1")},
         u"手机正被其他程序使用。",
         "DeviceBusy: target is busy"},
        {"not authorised",
         [](auto& s) {
             // This error name has to map to a status of its own rather than to the general Failed
             // of the next row.
             s.unmountError = Error{"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized"};
         },
         "phone",
         EjectStatus::NotAuthorised,
         {Unmount("sdc1")},
         u"系统不允许您弹出",
         "Not authorized"},
        {"any other error",
         [](auto& s) {
             s.unmountError = Error{"org.freedesktop.UDisks2.Error.Failed", "wrong file system"};
         },
         "phone",
         EjectStatus::Failed,
         {Unmount("sdc1")},
         u"udisks2 没有完成这次弹出",
         "wrong file system"},
        {"no udisks2 on the bus",
         [](auto& s) { s.service = false; },
         "phone",
         EjectStatus::NoService,
         {},
         u"udisks2 没有运行"},
        {"a folder below the mount point",
         [](auto&) {},
         "phone/velantordata50",
         EjectStatus::NotManaged,
         {},
         u"不是系统磁盘服务 udisks2 挂载"},
        {"a folder nobody mounted", [](auto&) {}, "elsewhere", EjectStatus::NotManaged, {}, u"udisks2"},
        {"one of the machine's own disks",
         [](auto& s) { s.blocks[1].system = true; },
         "phone",
         EjectStatus::NotManaged,
         {},
         u"udisks2"},
    };
    // The folder exists, so its row shows that existing is not enough: no block lists it as a
    // mount point.
    fs::create_directories(m_tmp / "elsewhere");
    fs::create_directories(m_tmp / "KR4\\BS");
    fs::create_directories(bind);
    // The table lists phone/ while the row passes link, so the link has to be resolved for the
    // block to be found.
    fs::create_directory_symlink(m_tmp / "phone", m_tmp / "link");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UDisksStandin::Setup setup = Disks();
        c.change(setup);
        UDisksStandin udisks(setup);

        const EjectResult r = EjectVolume(Mount(c.mount));

        // Names are compared instead of the enum values, so that a mismatch prints something
        // readable.
        EXPECT_EQ(EjectStatusName(r.status), EjectStatusName(c.status));
        // The whole list is compared, so an extra call fails too: a PowerOff for the card that is
        // still mounted at a second place would show here.
        EXPECT_EQ(udisks.Calls(), c.calls);
        EXPECT_TRUE(Says(r.text, c.says)) << U16ToUtf8(r.text);
        EXPECT_NE(r.strError.find(c.logs), std::string::npos) << r.strError;
        // The system's own words are for the log; the person reads what they mean.
        for (const auto& error : {setup.unmountError, setup.powerOffError})
            if (!error.second.empty()) {
                EXPECT_FALSE(Says(r.text, Utf8ToU16(error.second))) << U16ToUtf8(r.text);
                EXPECT_FALSE(Says(r.failure.Reason(), Utf8ToU16(error.second)));
            }
        // A result is done exactly when it carries no failure, and a failure repeats the result's
        // text, so the two cannot tell the person different things.
        EXPECT_EQ(r.Done(), !r.failure);
        if (r.failure) {
            EXPECT_EQ(r.failure.text, r.text);
        }
    }
}

TEST_F(Eject, NoSystemBusIsNoService) {
    // The address names a socket that the test does not create, so connecting fails. That has to
    // end in the same status as a bus without udisks2.
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (m_tmp / "no-bus").string());
    const EjectResult r = EjectVolume(Mount("phone"));
    EXPECT_EQ(r.status, EjectStatus::NoService);
    EXPECT_TRUE(Says(r.text, u"udisks2 没有运行")) << U16ToUtf8(r.text);
}

// The controller's eject: refused while the engine works, and once done the phone is
// gone from the device area as if pulled out.
class EjectPhone : public Eject {
protected:
    // The base set-up comes first because the record is looked up by the phone's folder. Volume
    // watching is off, so the tests see what the eject itself does to the current device.
    void SetUp() override {
        Eject::SetUp();
        m_seal.StartEngine(m_host, m_view,
                           {.bMakeShortcut = false, .bWatchVolumes = false, .bStartWeather = false});
        m_disk = GetUDisk(Phone());
        EXPECT_TRUE(CStrDeal::Copy(m_disk->m_szAppPath, WinPath(m_tmp / "phone") + u"\\velantordata50"));
        m_seal.SetDeviceState(m_disk.get());
    }
    // The flags are cleared before StopEngine, since a test may end with one of them still set.
    void TearDown() override {
        m_disk.reset();
        m_seal.stOprtData.bRunning = 0;
        m_seal.bCheckData = 0;
        m_seal.StopEngine();
    }

    // Members are built in the order they are declared, so the variable is set before CKSeal is
    // constructed and outlives it.
    ScopedEnv m_appDir{"KESTREL_APP_DIR", (m_tmp / "app").string()};
    TestHost m_host;
    RecordingView m_view;
    CKSeal m_seal;
    // Holding the record keeps its address valid for comparing with pDevice, even after the
    // registry has let go of it.
    std::shared_ptr<CUDisk> m_disk;
};

TEST_F(EjectPhone, DoneLeavesNoDeviceAndFreesTheEngine) {
    UDisksStandin udisks(Disks());
    // SetUp has already made a device current, so the test counts from here and expects exactly
    // one more refresh.
    const int shown = m_view.Count(u"SetDeviceInfo");

    const EjectResult r = m_seal.EjectPhone(Phone());

    EXPECT_EQ(r.status, EjectStatus::PoweredOff);
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), nullptr);
    EXPECT_TRUE(g_UDisk.MountPoints().empty());
    EXPECT_EQ(m_view.Count(u"SetDeviceInfo"), shown + 1);
    // A flag left at 1 would make the next eject come back as Running.
    EXPECT_EQ(m_seal.stOprtData.bRunning.load(), 0);
}

TEST_F(EjectPhone, RefusedWhileTheEngineWorksOnAPhone) {
    struct Case {
        const char* name;
        std::function<void()> busy;
    };
    // Either flag alone is enough for a refusal, so each row sets just one.
    const Case cases[] = {
        {"a step runs", [this] { m_seal.stOprtData.bRunning = 1; }},
        {"the catalogue loads", [this] { m_seal.bCheckData = 1; }},
    };
    UDisksStandin udisks(Disks());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.busy();

        const EjectResult r = m_seal.EjectPhone(Phone());

        EXPECT_EQ(r.status, EjectStatus::Running);
        EXPECT_EQ(r.text, kEjectRunningText);
        EXPECT_EQ(r.failure.kind, kestrel::FailureKind::Busy);
        // The refusal comes before udisks2 is asked for anything, and the phone stays the current
        // device.
        EXPECT_TRUE(udisks.Calls().empty());
        EXPECT_EQ(m_seal.stOprtData.pDevice.load(), m_disk.get());
        // Both flags are cleared so that the second round is refused because of bCheckData alone.
        m_seal.stOprtData.bRunning = 0;
        m_seal.bCheckData = 0;
    }
}

// The records keep the card's mount point with its backslash as a character: the eject
// and the data root reach the card's own folder, not a folder split at the backslash.
TEST_F(EjectPhone, ACardWhoseNameHoldsABackslashIsReachedByItsRecord) {
    const fs::path card = m_tmp / "KR4\\BS";
    fs::create_directories(card);
    UDisksStandin::Setup setup = Disks();
    setup.blocks[1].mount = card.string();
    UDisksStandin udisks(setup);
    const std::shared_ptr<CUDisk> disk = GetUDisk(FromFsPath(card.string()));
    // Two kinds of backslash meet here: the one inside KR4\BS must stay a character of the name,
    // while the one before velantordata50 must turn into a separator.
    EXPECT_EQ(ToFsPath(std::u16string(U16View(disk->m_cUName)) + u"\\velantordata50"),
              (card / "velantordata50").string());
    EXPECT_EQ(ToNativePath(U16View(disk->m_cUName)), Utf8ToU16(card.string()));

    // The volume is chosen by the name passed in: the current device is still the phone/ record
    // from SetUp, yet the card is what gets ejected.
    const EjectResult r = m_seal.EjectPhone(U16View(disk->m_cUName));

    EXPECT_EQ(r.status, EjectStatus::PoweredOff) << U16ToUtf8(r.text);
    EXPECT_EQ(udisks.Calls(), (Calls{Unmount("sdc1"), PowerOff("Phone")}));
}

TEST_F(EjectPhone, ARefusalLeavesThePhoneCurrent) {
    UDisksStandin::Setup setup = Disks();
    setup.unmountError = {"org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy"};
    UDisksStandin udisks(setup);

    const EjectResult r = m_seal.EjectPhone(Phone());

    EXPECT_EQ(r.status, EjectStatus::Busy);
    // The unmount failed, so the phone is still there to work with. It stays current, and the
    // running flag is free again for another try.
    EXPECT_EQ(m_seal.stOprtData.pDevice.load(), m_disk.get());
    EXPECT_EQ(m_seal.stOprtData.bRunning.load(), 0);
}

}  // namespace
