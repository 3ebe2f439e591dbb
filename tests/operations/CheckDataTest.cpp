/*
 * Tests CheckPngDataZip, which compares catalogue records with the downloads on the PC and the
 * version stamps on the phone and writes the outcome into the records. A test puts its records in
 * place with SetCatalogue, lays out stamps, folders and PC files, runs the check and reads the
 * results through Rec, by position in the catalogue. The call returns 1 when it went through the
 * records, and 0 when it was cancelled or had none.
 */
#include "EngineFixture.h"

#include "catalogue/CheckData.h"

namespace {

class CheckData : public Engine {
protected:
    std::int32_t Check() {
        auto& info = m_seal.stOprtData.stData.stDataInfo;
        return CheckPngDataZip(m_phone.get(), info.szPCPath, m_seal.stOprtData.stData.szPNDPath,
                               info.pDataVers.get(), info.nDataNum);
    }
    // The bytes are no zip, yet a file of the right size counts as downloaded: the check goes by
    // size, not by content.
    void WritePcFile(const tagKSDataVer& r, std::size_t size) {
        ::WriteFile(PcFolder() / ToFsPath(U16View(r.szSubUrl)), std::string(size, 'z'));
    }
};

TEST_F(CheckData, ComparesPcSizesAndPhoneStamps) {
    auto group = Group(u"广东省");
    auto same = City(u"北京", u"beijing", "V13.2.1102.0030");
    auto older = City(u"上海", u"shanghai", "V13.2.1102.0030");
    auto absent = City(u"广州", u"guangzhou", "V13.2.1102.0030");
    auto shortZip = City(u"深圳", u"shenzhen", "V13.2.1102.0030");
    auto zeroSize = City(u"珠海", u"zhuhai", "V13.2.1102.0030");
    zeroSize.nSize = 0;
    auto theme = Theme();
    SetCatalogue({group, same, older, absent, shortZip, zeroSize, theme});
    WriteStamp(same, "V13.2.1102.0030");
    // This stamp is older than the record's version, so the state becomes STATE_NEWER, seen from
    // the catalogue. The state does not need a PC file: theme has none and still ends as
    // STATE_SAME.
    WriteStamp(older, "V13.1.1010.0017");
    WriteStamp(theme, "2.6.0.1");
    WritePcFile(same, 1000);
    WritePcFile(shortZip, 999);
    WritePcFile(zeroSize, 0);

    EXPECT_EQ(Check(), 1);

    EXPECT_EQ(Rec(0).nState, STATE_NO_DATA);
    EXPECT_STREQ(Rec(1).szPCVer, "V13.2.1102.0030");
    EXPECT_STREQ(Rec(1).szPNDVer, "V13.2.1102.0030");
    EXPECT_EQ(Rec(1).nState, STATE_SAME);
    EXPECT_STREQ(Rec(2).szPCVer, "");
    EXPECT_STREQ(Rec(2).szPNDVer, "V13.1.1010.0017");
    EXPECT_EQ(Rec(2).nState, STATE_NEWER);
    EXPECT_STREQ(Rec(3).szPNDVer, "");
    EXPECT_EQ(Rec(3).nState, STATE_NOT_ON_PND);
    EXPECT_STREQ(Rec(4).szPCVer, "");  // one byte short
    EXPECT_STREQ(Rec(5).szPCVer, "");  // nSize 0 never counts, even for an empty file
    EXPECT_STREQ(Rec(6).szPNDVer, "2.6.0.1");
    EXPECT_EQ(Rec(6).nState, STATE_SAME);
}

// Folders of a record's data without its stamp are what a failed install left: the
// record says the phone has no data, and that something of it is there to delete.
TEST_F(CheckData, FoldersWithoutAStampAreLeftovers) {
    struct Case {
        const char* what;
        tagKSDataVer record;
        std::vector<std::string> phone;  // folders below the data root
        bool stamp;
        std::int32_t left;
    };
    auto traffic = Traffic("V13.2.1102.0030");
    // With an empty name, a path built for its data folder would end at mapdata/dbdata itself,
    // which exists because of shanghai; that must not count as a leftover of this record.
    auto noSub = City(u"北京", u"", "V13.2.1102.0030");
    const std::vector<Case> cases = {
        {"a city's 3D folder alone",
         City(u"北京", u"beijing", "V13.2.1102.0030"),
         {"mapdata/3ddata/beijing"},
         false,
         1},
        {"a city's data folder alone",
         City(u"北京", u"beijing", "V13.2.1102.0030"),
         {"mapdata/dbdata/beijing"},
         false,
         1},
        {"a city with its stamp", City(u"北京", u"beijing", "V13.2.1102.0030"), {}, true, 0},
        {"another city's folders",
         City(u"北京", u"beijing", "V13.2.1102.0030"),
         {"mapdata/dbdata/shanghai"},
         false,
         0},
        {"the traffic folder", traffic, {"mapdata/tmc/tmcdata"}, false, 1},
        {"a city without a folder name of its own", noSub, {"mapdata/dbdata/shanghai"}, false, 0},
        {"the theme", Theme(), {"skin"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one phone. Without this, mapdata/3ddata/beijing from the first case
        // would still be there in the fourth and turn its expected 0 into 1.
        fs::remove_all(Root() / "mapdata");
        for (const std::string& folder : c.phone)
            fs::create_directories(Root() / folder);
        if (c.stamp)
            WriteStamp(c.record, "V13.2.1102.0030");
        SetCatalogue({c.record});

        EXPECT_EQ(Check(), 1);

        EXPECT_EQ(Rec(0).bPndLeft, c.left);
        EXPECT_EQ(Rec(0).nState, c.stamp ? STATE_SAME : STATE_NOT_ON_PND);
    }
}

// The record's own version decides first: without one, even a stamp present on the phone is not
// reported.
TEST_F(CheckData, ARecordWithoutVersionIsNoDataEvenWithAStamp) {
    auto bare = City(u"北京", u"beijing", "");
    SetCatalogue({bare});
    WriteStamp(bare, "V13.2.1102.0030");
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(Rec(0).nState, STATE_NO_DATA);
    EXPECT_STREQ(Rec(0).szPNDVer, "");
}

TEST_F(CheckData, CancelStopsBeforeTheFirstRecordWithAVersion) {
    auto city = City(u"北京", u"beijing", "V13.2.1102.0030");
    SetCatalogue({Group(u"一"), Group(u"二"), city, city});
    // Stamp and PC file are both in place, so a city that was looked at would end as STATE_SAME;
    // STATE_NOT_ON_PND with empty versions shows that the check never got to it.
    WriteStamp(city, "V13.2.1102.0030");
    WritePcFile(city, 1000);
    m_phone->m_bCancel = 1;
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(Rec(0).nState, STATE_NO_DATA);
    EXPECT_EQ(Rec(1).nState, STATE_NO_DATA);
    for (int i : {2, 3}) {
        EXPECT_EQ(Rec(i).nState, STATE_NOT_ON_PND);
        EXPECT_STREQ(Rec(i).szPCVer, "");
        EXPECT_STREQ(Rec(i).szPNDVer, "");
    }
}

TEST_F(CheckData, AnEmptyCatalogueIsNotChecked) {
    EXPECT_EQ(CheckPngDataZip(m_phone.get(), u"x", u"y", nullptr, 0), 0);
    auto city = City(u"北京", u"beijing", "V1.1");
    EXPECT_EQ(CheckPngDataZip(m_phone.get(), u"x", u"y", &city, 0), 0);
    EXPECT_EQ(city.nState, STATE_NOT_ON_PND);
}

TEST_F(CheckData, APcPathTooLongForAPathBufferIsNotOnThePc) {
    auto city = City(u"北京", u"beijing", "V13.2.1102.0030");
    // The 124 characters fit the field, so only the joined path is too long: with the folder's 200
    // and a separator it already exceeds 324. It counts as a missing file and does not fail the
    // check.
    EXPECT_TRUE(CStrDeal::Copy(city.szSubUrl, std::u16string(120, u'a') + u".zip"));
    SetCatalogue({city});
    const std::u16string longPc = WinPath(PcFolder()) + u"\\" + std::u16string(200, u'b');
    EXPECT_EQ(CheckPngDataZip(m_phone.get(), longPc.c_str(), m_seal.stOprtData.stData.szPNDPath, &Rec(0), 1),
              1);
    EXPECT_STREQ(Rec(0).szPCVer, "");
    EXPECT_EQ(Rec(0).nState, STATE_NOT_ON_PND);
}

}  // namespace
