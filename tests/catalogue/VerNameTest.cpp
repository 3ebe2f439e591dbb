/*
 * Checks how map version stamps become edition names, through a table of exact stamps and a rule
 * on the number after V. By the rule editions count up in quarters from V2, spring 08, so V7 is
 * five later: 5 / 4 gives 09 and 5 % 4 gives summer. The other tests pin the cut to the buffer,
 * the refusal of other kinds and the table's order.
 */
#include "catalogue/VerName.h"

#include "core/Text.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(VerName, EditionNames) {
    struct Case {
        const char* stamp;
        std::u16string name;
    };
    const Case cases[] = {
        {"", u""},
        {"Navi_2009-2-24", u"08年冬季版"},
        {"V5.1.0623.0023", u"09年春季版"},
        {"V5.1.0610.0023", u"09年春季版"},  // the table beats the rule
        {"V5.1.0610.0024", u"08年冬季版"},  // by the rule
        {"V2.0", u"08年春季版"},
        {"V7.1.0101.0001", u"09年夏季版"},
        {"V12.0", u"10年秋季版"},
        {"V13", u"10年冬季版"},      // no point: read up to the end
        {"V370.0", u"100年春季版"},  // 2100 on: three digits
        {"V1.9", u""},               // below 2: no edition
        {"V0", u""},
        {"V", u""},
        {"Vx.1", u""},
        {"Navi_2010", u""},
        {"V99999999999999999999", u""},  // must not overflow; checked below
    };
    for (const Case& c : cases) {
        char16_t buf[260];
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(GetMapVerInfo(c.stamp, buf, 260), 1);
        // The twenty-digit stamp alone is this long; its exact name is left open, but it must be
        // an edition without a minus sign.
        if (std::strlen(c.stamp) > 15) {
            EXPECT_NE(std::u16string(buf).find(u"季版"), std::u16string::npos) << c.stamp;
            EXPECT_EQ(std::u16string(buf).find(u'-'), std::u16string::npos) << c.stamp;  // no year below 0
        } else
            EXPECT_EQ(std::u16string(buf), c.name) << c.stamp;
    }
}

TEST(VerName, NameIsCutToTheBuffer) {
    char16_t buf[4];
    GetMapVerInfo("V5.1.0623.0023", buf, 4);
    EXPECT_EQ(std::u16string(buf), u"09年");
}

TEST(VerName, OnlyMapDataHasEditionNames) {
    char16_t buf[260] = u"old";
    EXPECT_EQ(GetVerInfo(0, "V7.1", buf, 260), 1);
    EXPECT_EQ(std::u16string(buf), u"09年夏季版");
    EXPECT_EQ(GetVerInfo(1, "V7.1", buf, 260), 0);
    EXPECT_EQ(std::u16string(buf), u"");
}

TEST(VerName, TableIsSortedForTheSearch) {
    // Strictly less, so a duplicate stamp fails as well.
    for (int i = 1; i < 8; ++i)
        EXPECT_LT(std::strcmp(kMapVer[i - 1].szVer, kMapVer[i].szVer), 0);
}

}  // namespace
