// Which package addresses from the server may be joined onto the PC data folder.

#include "catalogue/CheckData.h"

#include <gtest/gtest.h>

#include <string>

TEST(SubUrl, OnlyRelativeAddressesBelowTheFolderPass) {
    struct Case {
        std::u16string address;
        bool safe;
    };
    const Case cases[] = {
        {u"city/beijing.zip", true},
        {u"city\\beijing.zip", true},
        {u"base/./china.zip", true},
        {u"city/..beijing.zip", true},  // a name that starts with dots is a name
        {u"中文/包.zip", true},
        {u"", true},  // no package of its own
        {u"../x.zip", false},
        {u"city/../../x.zip", false},
        {u"city\\..\\..\\x.zip", false},
        {u"city/..", false},
        {u"..", false},
        {u"/etc/x.zip", false},
        {u"\\x.zip", false},
        {u"C:x.zip", false},
        {u"c:\\x.zip", false},
        {u"city/a:b.zip", false},
        {u"city/a\u0001.zip", false},
        {u"city/a\t.zip", false},
        {u"city/a\u007f.zip", false},
        {std::u16string(u"city/a\0b.zip", 12), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeSubUrl(c.address), c.safe) << std::string(c.address.begin(), c.address.end());
}
