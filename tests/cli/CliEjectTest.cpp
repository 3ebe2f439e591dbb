// kestrel-cli lets go of the phone through the udisks2 stand-in on a private bus: the
// eject command, and update and delete with --eject, which eject only after success.

#include "CliFixture.h"
#include "UDisksStandin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli_e2e;

namespace {

using Calls = std::vector<std::string>;

class CliEject : public CliEndToEnd {
protected:
    // The demo phone folder is the card udisks2 has mounted.
    UDisksStandin::Setup Disks() const {
        UDisksStandin::Setup s;
        s.blocks = {{"sdc1", m_phone.string(), "Phone"}};
        s.drives = {{"Phone"}};
        return s;
    }
    Calls Ejected() const {
        return {"Unmount " + UDisksStandin::BlockPath("sdc1"),
                "PowerOff " + UDisksStandin::DrivePath("Phone")};
    }
    // stdout is one JSON event a line; expr must hold for the array of them.
    void ExpectEvents(const ProcessResult& r, const std::string& expr) {
        const fs::path file = m_tmp / "events.txt";
        WriteFile(file, r.out);
        auto jq = RunProcess({"/usr/bin/jq", "-s", "-e", expr, file.string()});
        EXPECT_EQ(jq.code, 0) << expr << "\n" << jq.err << r.out;
    }
};

TEST_F(CliEject, EjectSaysWhatHappenedAndExitsByIt) {
    struct Case {
        const char* name;
        UDisksStandin::Error unmountError;
        int code;
        const char* status;
        std::string says;
        std::string reason;  // of the end event, when it failed
    };
    const Case cases[] = {
        {"ejected", {}, 0, "powered-off", "手机已安全弹出，可以拔下了。", ""},
        {"busy",
         {"org.freedesktop.UDisks2.Error.DeviceBusy",
          "Error unmounting /dev/sdc1: target is busy (process 77 gio)"},
         1,
         "busy",
         "gio（进程 77）",
         "磁盘正被gio（进程 77）使用"},
        {"not authorised",
         {"org.freedesktop.UDisks2.Error.NotAuthorized", "Not authorized"},
         1,
         "not-authorised",
         "系统不允许您弹出这个磁盘",
         "没有得到系统的授权"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UDisksStandin::Setup setup = Disks();
        setup.unmountError = c.unmountError;
        {
            UDisksStandin udisks(setup);
            auto r = OnDisk("eject");
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
            EXPECT_TRUE(Contains(r.out, c.says)) << r.out;
            EXPECT_EQ(udisks.Calls(), c.code == 0 ? Ejected() : Calls{Ejected()[0]});
        }
        UDisksStandin udisks(setup);
        auto j = OnDisk("eject", {"--json"});
        EXPECT_EQ(j.code, c.code) << j.out << j.err;
        ExpectEvents(j, "map(.event) == [\"eject\", \"" + std::string(c.code == 0 ? "done" : "failed") +
                            "\"] and .[0].status == \"" + c.status + "\" and .[0].done == " +
                            (c.code == 0 ? "true" : "false") + " and (.[0].text | contains(\"" + c.says +
                            "\")) and .[1].code == " + std::to_string(c.code) +
                            (c.code == 0 ? "" : " and .[1].reason == \"" + c.reason + "\""));
    }
}

TEST_F(CliEject, WithoutUdisksOrBelowTheMountPointNothingIsAsked) {
    UDisksStandin::Setup none = Disks();
    none.service = false;
    UDisksStandin bus(none);
    auto r = OnDisk("eject");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.out, "udisks2 没有运行")) << r.out;

    UDisksStandin udisks(Disks());
    auto folder = Cli({"eject", "--disk", (m_phone / "velantordata50").string()});
    EXPECT_EQ(folder.code, 1);
    EXPECT_TRUE(Contains(folder.out, "不是系统磁盘服务 udisks2 挂载的可移动磁盘")) << folder.out;
    EXPECT_TRUE(udisks.Calls().empty());
}

// A card labelled KR4\BS: the backslash is a character of its folder's name, never a
// separator, for the install and the eject alike.
TEST_F(CliEject, ACardWhoseFolderNameHoldsABackslashIsUpdatedAndEjected) {
    const fs::path card = m_tmp / "KR4\\BS";
    fs::rename(m_phone, card);
    m_phone = card;
    const auto before = Snapshot(Pnd());
    UDisksStandin udisks(Disks());

    auto r = OnDisk("update", {"--all", "--eject"});

    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "已完成操作!")) << r.out;
    EXPECT_NE(Snapshot(Pnd()), before);
    EXPECT_FALSE(fs::exists(m_tmp / "KR4"));
    EXPECT_EQ(udisks.Calls(), Ejected());
}

TEST_F(CliEject, UpdateEjectsAfterItsSuccessOnly) {
    UDisksStandin udisks(Disks());
    // Nothing chosen: the delete fails and the phone stays.
    auto failed = OnDisk("delete", {"--pick", "火星市", "--yes", "--eject"});
    EXPECT_NE(failed.code, 0) << failed.out;
    EXPECT_TRUE(udisks.Calls().empty());

    auto r = OnDisk("update", {"--all", "--eject", "--json"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(udisks.Calls(), Ejected());
    // The install's result first, then the eject, then the end.
    ExpectEvents(r,
                 "(map(select(.event != \"progress\" and .event != \"item\")) | .[-3:] | "
                 "map(.event) == [\"text\", \"eject\", \"done\"] and .[0].text == \"已完成操作!\" and "
                 ".[1].status == \"powered-off\" and .[1].done and .[2].code == 0)");
    EXPECT_TRUE(fs::exists(Pnd() / "mapdata/dbdata/suzhou/map.dat"));
}

TEST_F(CliEject, EjectGoesWithUpdateAndDeleteOnly) {
    const std::vector<std::vector<std::string>> lines = {
        {"download", "--disk", "D", "--all", "--eject"},
        {"info", "--disk", "D", "--eject"},
        {"update", "--disk", "D", "--all", "--eject", "--dry-run"},
        {"eject", "--disk", "D", "--retry", "2"},
        {"eject"},
    };
    for (const auto& line : lines) {
        auto r = Cli(line);
        EXPECT_EQ(r.code, 2) << line[0] << " " << r.err;
        EXPECT_TRUE(Contains(r.err, "kestrel-cli " + line[0] + ":")) << r.err;
    }
}

}  // namespace
