#include "app/DataChooser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kestrel::CDataChooser;

struct Rec {
    const char16_t* name;
    int level;
    const char* ver;     // offered
    const char* pndVer;  // on the phone
    int state;
};

// Required: base map (older on the phone), traffic (current). Optional: 北京市 with the
// city 北京市 (older), 江苏省 with 南京市 (current) and 苏州市 (not on the phone), 上海市
// with only a current city.
const std::vector<Rec> kCatalogue = {
    {u"全国基础地图", 1, "V2", "V1", STATE_NEWER}, {u"实时交通数据", 1, "V2", "V2", STATE_SAME},
    {u"北京市", 1, "", "", STATE_NO_DATA},         {u"北京市", 2, "V2", "V1", STATE_NEWER},
    {u"江苏省", 1, "", "", STATE_NO_DATA},         {u"南京市", 2, "V2", "V2", STATE_SAME},
    {u"苏州市", 2, "V2", "", STATE_NOT_ON_PND},    {u"上海市", 1, "", "", STATE_NO_DATA},
    {u"上海市区", 2, "V2", "V2", STATE_SAME},
};

class DataChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_info.AllocDataVer(static_cast<int>(kCatalogue.size()));
        m_info.nNeedNum = 2;
        for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
            tagKSDataVer& r = m_info.pDataVers[i];
            EXPECT_TRUE(CStrDeal::Copy(r.szName, std::u16string_view(kCatalogue[i].name)));
            r.nLevel = kCatalogue[i].level;
            EXPECT_TRUE(CStrDeal::Copy(r.szVer, kCatalogue[i].ver));
            EXPECT_TRUE(CStrDeal::Copy(r.szPNDVer, kCatalogue[i].pndVer));
            r.nState = kCatalogue[i].state;
        }
    }
    std::vector<int> Chosen(int slot) const {
        std::vector<int> out;
        for (int i = 0; i < m_info.nDataNum; ++i)
            if (m_info.pDataVers[i].bCheck[slot])
                out.push_back(i);
        return out;
    }
    tagKSDataInfo m_info;
};

TEST_F(DataChooserTest, InstallAllChoosesWhatIsNotCurrent) {
    CDataChooser chooser(m_info, 1);
    EXPECT_TRUE(chooser.ChooseAll());
    // 上海市 has only a current city: its group stays unchosen.
    EXPECT_EQ(Chosen(CHECK_INSTALL), (std::vector<int>{0, 2, 3, 4, 6}));
    // The current traffic row cannot be chosen: everything that can be is.
    EXPECT_EQ(m_info.nCheckState[CHECK_INSTALL], 1);
    EXPECT_TRUE(Chosen(CHECK_DELETE).empty());
}

// The select-all box shows whether everything that can be chosen is: rows current on the
// phone never count against it, however the choice came about.
TEST_F(DataChooserTest, SelectAllStateCountsOnlyWhatCanBeChosen) {
    const struct {
        const char* what;
        int mode;
        void (*act)(tagKSDataInfo&, int);
        int state;
    } cases[] = {
        {"select-all", 1, [](tagKSDataInfo& info, int mode) { CDataChooser(info, mode).Toggle(); }, 1},
        {"invert of nothing", 1, [](tagKSDataInfo& info, int mode) { CDataChooser(info, mode).Invert(); }, 1},
        {"invert of everything", 1,
         [](tagKSDataInfo& info, int mode) {
             CDataChooser c(info, mode);
             c.ChooseAll();
             c.Invert();
         },
         0},
        // A cancelled download leaves the choice; the list is built again from it.
        {"rebuilt after a cancel", 1,
         [](tagKSDataInfo& info, int mode) { CDataChooser(info, mode).ChooseAll(); }, 1},
        {"one choosable row left out", 1,
         [](tagKSDataInfo& info, int mode) {
             CDataChooser c(info, mode);
             c.ChooseAll();
             c.Click(0, -1);
         },
         2},
        {"invert in delete mode", 2, [](tagKSDataInfo& info, int mode) { CDataChooser(info, mode).Invert(); },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < m_info.nDataNum; ++i)
            m_info.pDataVers[i].bCheck[0] = m_info.pDataVers[i].bCheck[1] = 0;
        c.act(m_info, c.mode);
        CDataChooser rebuilt(m_info, c.mode);
        EXPECT_EQ(rebuilt.State(), c.state);
    }
}

TEST_F(DataChooserTest, InstallAllWithEverythingCurrentChoosesNothing) {
    for (int i = 0; i < m_info.nDataNum; ++i)
        if (m_info.pDataVers[i].szVer[0])
            m_info.pDataVers[i].nState = STATE_SAME;
    CDataChooser chooser(m_info, 1);
    EXPECT_FALSE(chooser.ChooseAll());
    EXPECT_TRUE(Chosen(CHECK_INSTALL).empty());
    EXPECT_EQ(chooser.CheckAll(), 0);
}

// Without a required list every row is a group; when all their cities are current there
// is nothing to choose, whichever way the choosing is asked for.
TEST_F(DataChooserTest, GroupsOfCurrentCitiesAloneOfferNothing) {
    const std::vector<Rec> groups = {
        {u"江苏省", 1, "", "", STATE_NO_DATA},    {u"南京市", 2, "V2", "V2", STATE_SAME},
        {u"苏州市", 2, "V2", "V2", STATE_SAME},   {u"上海市", 1, "", "", STATE_NO_DATA},
        {u"上海市区", 2, "V2", "V2", STATE_SAME},
    };
    const std::vector<std::pair<const char*, bool (*)(CDataChooser&)>> asks = {
        {"nothing asked", [](CDataChooser&) { return false; }},
        {"select all", [](CDataChooser& c) { return c.ChooseAll(); }},
        {"toggle", [](CDataChooser& c) { return c.Toggle(); }},
        {"invert", [](CDataChooser& c) { return c.Invert(); }},
        {"pick a group", [](CDataChooser& c) { return !c.Pick(u"江苏省"); }},
        {"pick a city", [](CDataChooser& c) { return !c.Pick(u"苏州市"); }},
    };
    for (const auto& [what, ask] : asks) {
        SCOPED_TRACE(what);
        tagKSDataInfo info;
        info.AllocDataVer(static_cast<int>(groups.size()));
        for (std::size_t i = 0; i < groups.size(); ++i) {
            tagKSDataVer& r = info.pDataVers[i];
            EXPECT_TRUE(CStrDeal::Copy(r.szName, std::u16string_view(groups[i].name)));
            r.nLevel = groups[i].level;
            EXPECT_TRUE(CStrDeal::Copy(r.szVer, groups[i].ver));
            EXPECT_TRUE(CStrDeal::Copy(r.szPNDVer, groups[i].pndVer));
            r.nState = groups[i].state;
        }
        CDataChooser chooser(info, 1);
        EXPECT_FALSE(ask(chooser));
        EXPECT_EQ(chooser.State(), 0);
        EXPECT_EQ(chooser.CheckAll(), 0);
        for (int i = 0; i < info.nDataNum; ++i)
            EXPECT_EQ(info.pDataVers[i].bCheck[CHECK_INSTALL], 0) << i;
    }
}

TEST_F(DataChooserTest, DeleteAllChoosesWhatThePhoneHoldsBeyondTheRequired) {
    CDataChooser chooser(m_info, 2);
    EXPECT_TRUE(chooser.ChooseAll());
    // 苏州市 is not on the phone, so delete mode does not show it.
    EXPECT_EQ(Chosen(CHECK_DELETE), (std::vector<int>{2, 3, 4, 5, 7, 8}));
    EXPECT_EQ(m_info.nCheckState[CHECK_DELETE], 1);
}

TEST_F(DataChooserTest, PickChoosesLikeAClickOnTheRow) {
    struct Case {
        int mode;
        std::vector<std::u16string> names;
        bool found;
        std::vector<int> chosen;
        int state;
    };
    const std::vector<Case> cases = {
        // A group chooses its members that are not current.
        {1, {u"江苏省"}, true, {4, 6}, 2},
        // A member chooses its group too.
        {1, {u"苏州市"}, true, {4, 6}, 2},
        // A group and its member of the same name: both chosen, neither undone.
        {1, {u"北京市"}, true, {2, 3}, 2},
        // A current record is shown but cannot be chosen.
        {1, {u"实时交通数据"}, true, {}, 0},
        {1, {u"上海市"}, true, {}, 0},
        {1, {u"无此城市"}, false, {}, 0},
        // Picking twice keeps the choice.
        {1, {u"苏州市", u"苏州市"}, true, {4, 6}, 2},
        // Delete mode: every member of a group, current or not.
        {2, {u"江苏省"}, true, {4, 5}, 2},
        // Required data and data absent from the phone are not offered for deleting.
        {2, {u"全国基础地图"}, false, {}, 0},
        {2, {u"苏州市"}, false, {}, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        CDataChooser chooser(m_info, c.mode);
        bool found = true;
        for (const auto& n : c.names)
            found = chooser.Pick(n) && found;
        const int slot = c.mode == 1 ? CHECK_INSTALL : CHECK_DELETE;
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", first name #" << c.names.front().size());
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(Chosen(slot), c.chosen);
        EXPECT_EQ(chooser.CheckAll(), c.state);
    }
}

// Clicks on rows' boxes and the select-all and invert requests, as the panel makes
// them. A step is a row position (child -1 for the row itself), or 'T' toggle / 'I' invert.
TEST_F(DataChooserTest, ClicksSelectAllAndInvert) {
    struct Step {
        char kind;  // 'C' click, 'T' toggle, 'I' invert
        int row = 0, child = -1;
    };
    struct Case {
        const char* what;
        int mode;
        std::vector<Step> steps;
        std::vector<int> chosen;
        int state;
        bool lastAny;  // what the last select-all or invert answered
    };
    const std::vector<Case> cases = {
        {"a group chooses its members that are not current", 1, {{'C', 3}}, {4, 6}, 2, false},
        {"a group clicked twice", 1, {{'C', 3}, {'C', 3}}, {}, 0, false},
        {"a member chooses its group", 1, {{'C', 3, 1}}, {4, 6}, 2, false},
        {"a member clicked twice leaves its group", 1, {{'C', 3, 1}, {'C', 3, 1}}, {}, 0, false},
        {"a group of current members stays unchosen", 1, {{'C', 4}}, {}, 0, false},
        {"a current record is not choosable", 1, {{'C', 1}}, {}, 0, false},
        {"a chosen member's group clicked: all off", 1, {{'C', 2, 0}, {'C', 2}}, {}, 0, false},
        {"select all", 1, {{'T'}}, {0, 2, 3, 4, 6}, 1, true},
        {"select all twice", 1, {{'T'}, {'T'}}, {}, 0, false},
        {"invert", 1, {{'C', 3}, {'I'}}, {0, 2, 3}, 2, true},
        {"invert of everything chosen", 1, {{'T'}, {'I'}}, {}, 0, false},
        {"delete mode: current members too", 2, {{'C', 1}}, {4, 5}, 2, false},
        {"delete mode: select all", 2, {{'T'}}, {2, 3, 4, 5, 7, 8}, 1, true},
    };
    for (const auto& c : cases) {
        SetUp();
        SCOPED_TRACE(c.what);
        CDataChooser chooser(m_info, c.mode);
        bool any = false;
        for (const Step& s : c.steps) {
            if (s.kind == 'C')
                chooser.Click(s.row, s.child);
            else
                any = s.kind == 'T' ? chooser.Toggle() : chooser.Invert();
        }
        EXPECT_EQ(Chosen(c.mode == 1 ? CHECK_INSTALL : CHECK_DELETE), c.chosen);
        EXPECT_EQ(chooser.State(), c.state);
        EXPECT_EQ(any, c.lastAny);
    }
}

TEST_F(DataChooserTest, SelectAllWithEverythingCurrentChoosesNothing) {
    for (int i = 0; i < m_info.nDataNum; ++i)
        if (m_info.pDataVers[i].szVer[0])
            m_info.pDataVers[i].nState = STATE_SAME;
    CDataChooser chooser(m_info, 1);
    EXPECT_FALSE(chooser.Toggle());
    EXPECT_TRUE(Chosen(CHECK_INSTALL).empty());
    EXPECT_EQ(chooser.State(), 0);
}

TEST_F(DataChooserTest, DeleteModeWithNothingOnThePhoneShowsNoRow) {
    for (int i = 0; i < m_info.nDataNum; ++i) {
        m_info.pDataVers[i].szPNDVer[0] = 0;
        m_info.pDataVers[i].nState = m_info.pDataVers[i].szVer[0] ? STATE_NOT_ON_PND : STATE_NO_DATA;
    }
    CDataChooser chooser(m_info, 2);
    EXPECT_TRUE(chooser.Rows().empty());
    EXPECT_FALSE(chooser.ChooseAll());
    EXPECT_EQ(chooser.CheckAll(), 0);
}

}  // namespace
