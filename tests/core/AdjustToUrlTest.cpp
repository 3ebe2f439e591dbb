/*
 * Runs a table of paths and addresses through AdjustToUrl and compares the results, including
 * climbs above the root and over the host name.
 */
#include "core/AdjustToUrl.h"

#include <string>

#include <gtest/gtest.h>

TEST(AdjustToUrl, ResolvesDotSegmentsAndBackslashes) {
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    const Case cases[] = {
        {u"a\\b\\..\\c", u"a/c"},
        {u"a/./b", u"a/b"},
        {u"a/b/..", u"a"},
        {u"/../x", u"/x"},
        {u"a/.b", u"a/.b"},
        {u"a//b", u"a//b"},
        {u"a/...", u"a/..."},
        {u"a/..b", u"a/..b"},
        {u"a/.", u"a"},
        {u"..", u".."},
        {u"", u""},
        {u"http://host/data/V13\\city\\..\\beijing.zip", u"http://host/data/V13/beijing.zip"},
        {u"http://host/a/../../../b.zip", u"http:/b.zip"},
        {u"http://host\\.\\map\\北京.zip", u"http://host/map/北京.zip"},
    };
    for (const Case& c : cases) {
        std::u16string buf = c.in;
        // The text is rewritten in place, so each case works on a copy; c_str() below then reads
        // up to the new terminator.
        AdjustToUrl(buf.data());
        EXPECT_EQ(std::u16string(buf.c_str()), c.out);
    }
}
