/*
 * Exercises the version comparison, the catalogue record array and the reading of version stamps
 * from files on a device. The comparison is driven by a table of string pairs, while the record
 * tests share a fixture that builds six records afresh for each test and then ticks or unticks
 * them by index. The stamp tests write small files under a temporary directory, open it as a disk
 * and check both the returned state and the bytes left in the record.
 */
#include "catalogue/DataVer.h"

#include "TempDir.h"
#include "device/Device.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace std::string_literals;

namespace {

TEST(CompareVer, Table) {
    struct Case {
        const char* offered;
        const char* phone;
        std::int32_t state;
    };
    const Case cases[] = {
        {"V13.2.1102.0030", "", STATE_NOT_ON_PND},
        {"", "V13.1.1010.0017", STATE_SAME},
        {"V13.2.1102.0030", "V13.1.1010.0017", STATE_NEWER},
        {"V14.0.0101.0001", "V13.9.9999.9999", STATE_NEWER_MAJOR},
        {"V12.5.0001.0001", "V13.1.1010.0017", STATE_OLDER_MAJOR},
        {"V13.0.0001.0001", "V13.1.1010.0017", STATE_OLDER},
        {"V13.1.0001.0001", "V13.1.2000.0002", STATE_SAME},
        {"V1.122", "V1.123", STATE_OLDER},
        {"13.1", "V13.1", STATE_OLDER_MAJOR},
        {"2.6.0.1", "2.6.0.1", STATE_SAME},
        {"2.6.0.2", "2.6.0.1", STATE_NEWER},
        {"2.6.0.0", "2.6.0.1", STATE_OLDER},
        {"V13.2.1102.0030", "v13.1.1010.0017", STATE_NEWER},  // lower-case v alike
        {"v13.1", "V13.1", STATE_SAME},
        {"2.6", "2.6.0.1", STATE_OLDER},   // a prefix sorts first
        {"\xC0", "2.6.0.1", STATE_NEWER},  // bytes compare unsigned
        {"V13", "V13", STATE_SAME},        // no point: the minor part reads as 0
        {"V", "V0.0", STATE_SAME},
        {"V99999999999999.1", "V1.1", STATE_NEWER_MAJOR},  // overlong parts do not overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVer(c.offered, c.phone), c.state) << c.offered << " vs " << c.phone;
    // Null gives the same result as an empty string on that side, as in the first two rows of the
    // table.
    EXPECT_EQ(CompareVer(nullptr, "V1.0"), STATE_SAME);
    EXPECT_EQ(CompareVer("V1.0", nullptr), STATE_NOT_ON_PND);
}

// A group (level 1) with its members (level 2), then a stand-alone package.
class Groups : public ::testing::Test {
protected:
    // Record 0 heads the group of records 1 to 3, and records 4 and 5 have no members. Tests rely
    // on these positions.
    Groups() {
        m_info.AllocDataVer(6);
        const std::int32_t levels[] = {1, 2, 2, 2, 1, 1};
        for (int i = 0; i < 6; ++i) {
            Rec(i).nLevel = levels[i];
            Rec(i).nState = STATE_NEWER;
        }
    }
    tagKSDataVer& Rec(int i) { return m_info.pDataVers[i]; }

    tagKSDataInfo m_info;
};

TEST_F(Groups, AllocationIsZeroFilledAndFreedWhole) {
    tagKSDataInfo info;
    // This must be a fatal check, because the loop below dereferences all three records.
    ASSERT_EQ(info.AllocDataVer(3), 1);
    EXPECT_EQ(info.nDataNum, 3);
    // Every byte, padding included: a record braced to {} need not have zero padding.
    static const unsigned char kZero[sizeof(tagKSDataVer)] = {};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            std::memcmp(reinterpret_cast<const unsigned char*>(&info.pDataVers[i]), kZero, sizeof kZero), 0);
    info.nNeedNum = 2;
    EXPECT_EQ(info.FreeDataVer(), 1);
    EXPECT_EQ(info.nDataNum, 0);
    EXPECT_EQ(info.pDataVers, nullptr);
    // Freeing resets the count and the pointer but leaves the other fields of the catalogue alone.
    EXPECT_EQ(info.nNeedNum, 2);
    EXPECT_EQ(info.FreeDataVer(), 1);  // an empty catalogue stays empty
    EXPECT_EQ(info.AllocDataVer(-1), 0);
    EXPECT_EQ(info.nDataNum, 0);
}

TEST_F(Groups, OperateIdSkipsRecordsWithoutData) {
    // Starting from 7 shows that a failed search writes -1 rather than leaving the caller's value.
    std::int32_t id = 7;
    EXPECT_EQ(GetOperateID(m_info.pDataVers.get(), 6, CHECK_INSTALL, id), 0);
    EXPECT_EQ(id, -1);

    // Record 1 is ticked but has no data, and record 2 is ticked for the other operation, so the
    // install search has to reach record 3. That one is found because a locked tick counts as
    // chosen.
    Rec(1).bCheck[CHECK_INSTALL] = CHOOSE_YES;
    Rec(1).nState = STATE_NO_DATA;
    Rec(3).bCheck[CHECK_INSTALL] = CHOOSE_LOCKED;
    Rec(2).bCheck[CHECK_DELETE] = CHOOSE_YES;
    EXPECT_EQ(GetOperateID(m_info.pDataVers.get(), 6, CHECK_INSTALL, id), 1);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(GetOperateID(m_info.pDataVers.get(), 6, CHECK_DELETE, id), 1);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(GetOperateID(m_info.pDataVers.get(), 3, CHECK_INSTALL, id), 0);  // only 0..2
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Rec(1).bCheck[CHECK_INSTALL], CHOOSE_YES);  // passed over, left as it is
}

TEST_F(Groups, ChangeCheckKeepsTheGroupInStep) {
    for (int i = 0; i < 4; ++i)
        Rec(i).bCheck[CHECK_DELETE] = CHOOSE_YES;
    // Record 5 lies outside the group and must still be ticked after the group's own tick is
    // cleared.
    Rec(5).bCheck[CHECK_DELETE] = CHOOSE_YES;

    ChangeCheck(m_info.pDataVers.get(), 6, CHECK_DELETE, 1);
    EXPECT_EQ(Rec(1).bCheck[CHECK_DELETE], CHOOSE_NO);
    EXPECT_EQ(Rec(0).bCheck[CHECK_DELETE], CHOOSE_YES);  // members 2 and 3 still chosen

    ChangeCheck(m_info.pDataVers.get(), 6, CHECK_DELETE, 3);
    EXPECT_EQ(Rec(0).bCheck[CHECK_DELETE], CHOOSE_YES);
    ChangeCheck(m_info.pDataVers.get(), 6, CHECK_DELETE, 2);
    EXPECT_EQ(Rec(0).bCheck[CHECK_DELETE], CHOOSE_NO);  // the last member went
    EXPECT_EQ(Rec(5).bCheck[CHECK_DELETE], CHOOSE_YES);
    EXPECT_EQ(Rec(0).bCheck[CHECK_INSTALL], CHOOSE_NO);

    Rec(2).bCheck[CHECK_INSTALL] = CHOOSE_YES;
    Rec(0).bCheck[CHECK_INSTALL] = CHOOSE_YES;
    // Unticking the head does not cascade down: member 2 keeps its tick.
    ChangeCheck(m_info.pDataVers.get(), 6, CHECK_INSTALL, 0);  // a level-1 record alone
    EXPECT_EQ(Rec(0).bCheck[CHECK_INSTALL], CHOOSE_NO);
    EXPECT_EQ(Rec(2).bCheck[CHECK_INSTALL], CHOOSE_YES);
}

TEST_F(Groups, ChangeCheckOnAMemberWithoutGroupTouchesNothingElse) {
    // With record 0 at level 2, no level-1 record precedes it. Record 4 is the next head further
    // on and must not be mistaken for its group.
    Rec(0).nLevel = 2;
    Rec(0).bCheck[CHECK_INSTALL] = CHOOSE_YES;
    Rec(4).bCheck[CHECK_INSTALL] = CHOOSE_YES;
    ChangeCheck(m_info.pDataVers.get(), 6, CHECK_INSTALL, 0);
    EXPECT_EQ(Rec(0).bCheck[CHECK_INSTALL], CHOOSE_NO);
    EXPECT_EQ(Rec(4).bCheck[CHECK_INSTALL], CHOOSE_YES);
    ChangeCheck(m_info.pDataVers.get(), 6, CHECK_INSTALL, 6);  // outside: ignored
}

class PndVer : public ::testing::Test {
protected:
    PndVer() : m_disk(m_dir.Win()) {}
    // There is no trailing separator, so each szVerFile has to begin with one.
    std::u16string Root() const { return m_dir.Win() + u"\\velantordata50"; }

    // Must stay declared before m_disk, whose initialiser calls m_dir.Win(); members are
    // initialised in declaration order.
    TempDir m_dir;
    CUDisk m_disk;
};

TEST_F(PndVer, ReadsTheStampAtItsOffset) {
    WriteFile(m_dir / "velantordata50/Theme50.dat", "THEMEHDR2.6.0.1\0rest"s);
    tagKSDataVer rec{};
    EXPECT_TRUE(CStrDeal::Copy(rec.szVerFile, u"\\Theme50.dat"));
    rec.nVerOffset = 8;
    rec.nVerLength = 8;
    EXPECT_EQ(GetPNDDataVer(&m_disk, Root().c_str(), &rec, rec.szPNDVer), STATE_SAME);
    EXPECT_STREQ(rec.szPNDVer, "2.6.0.1");
}

TEST_F(PndVer, MissingOrShortFilesLeaveNoStaleBytes) {
    WriteFile(m_dir / "velantordata50/mapdata/dbdata/beijing/map.dat", "HEADV13.2");
    tagKSDataVer rec{};
    EXPECT_TRUE(CStrDeal::Copy(rec.szVerFile, u"\\mapdata\\dbdata\\beijing\\map.dat"));
    rec.nVerOffset = 4;
    rec.nVerLength = 16;
    // The old stamp is longer than the 5 bytes left in the file after offset 4. Overwriting only
    // those would leave "V13.2.1010.0017" instead of "V13.2".
    EXPECT_TRUE(CStrDeal::Copy(rec.szPNDVer, "V13.1.1010.0017"));
    EXPECT_EQ(GetPNDDataVer(&m_disk, Root().c_str(), &rec, rec.szPNDVer), STATE_SAME);
    EXPECT_STREQ(rec.szPNDVer, "V13.2");

    // No file was written at this path, so the "V13.2" from the previous read has to be cleared.
    EXPECT_TRUE(CStrDeal::Copy(rec.szVerFile, u"\\mapdata\\dbdata\\shanghai\\map.dat"));
    EXPECT_EQ(GetPNDDataVer(&m_disk, Root().c_str(), &rec, rec.szPNDVer), 0);
    EXPECT_STREQ(rec.szPNDVer, "");
}

TEST_F(PndVer, OverlongLengthStaysInsideTheStamp) {
    WriteFile(m_dir / "velantordata50/v.dat", std::string(64, 'V'));
    tagKSDataVer rec{};
    EXPECT_TRUE(CStrDeal::Copy(rec.szVerFile, u"\\v.dat"));
    // The request is far larger than the stamp, which ends up holding 19 characters and a
    // terminator. A longer copy would run on into nState, where the 42 would change.
    rec.nVerLength = 64;
    rec.nState = 42;  // the field behind the stamps
    GetPNDDataVer(&m_disk, Root().c_str(), &rec, rec.szPNDVer);
    EXPECT_EQ(std::string(rec.szPNDVer), std::string(19, 'V'));
    EXPECT_EQ(rec.nState, 42);
}

}  // namespace
