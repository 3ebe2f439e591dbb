#include "core/Text.h"

#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripKeepsChineseAndAstralCharacters) {
    const std::string s = "北京市 \xF0\x9F\x97\xBA ok";
    EXPECT_EQ(U16ToUtf8(Utf8ToU16(s)), s);
    EXPECT_EQ(Utf8ToU16("北京"), u"北京");
}

TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
    EXPECT_FALSE(IsValidUtf8("\xB1\xB1\xBE\xA9"));  // GBK bytes
    EXPECT_EQ(Utf8ToU16("a\xE5\x8C"), u"a\uFFFD");
    EXPECT_TRUE(IsValidUtf8("北京"));
}

TEST(Text, CopiesAreCutAtCharacterBoundaries) {
    struct Case {
        std::u16string src;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"abc", u"abc"},
        {u"abcdef", u"abc"},
        {u"ab\U0001F5FA", u"ab"},  // never half a surrogate pair
        {u"", u""},
    };
    for (const auto& c : cases) {
        char16_t buf[4];
        std::fill(std::begin(buf), std::end(buf), u'#');
        CStrDeal::Copy(buf, std::u16string_view(c.src));
        EXPECT_EQ(std::u16string(buf), c.expected);
    }

    char narrow[5];
    CStrDeal::StringToChar(u"北京", narrow, sizeof narrow);  // 6 bytes in UTF-8
    EXPECT_STREQ(narrow, "北");
}

// A cut path names another file: every copy tells whether the whole text went in.
TEST(Text, ACopyThatIsCutSaysSo) {
    struct Case {
        const char* what;
        std::u16string src;
        int whole;
    };
    const Case cases[] = {
        {"fits with its terminator", u"abc", 1},
        {"empty", u"", 1},
        {"one character too many", u"abcd", 0},
        {"a surrogate pair across the end", u"ab\U0001F5FA", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char16_t wide[4];
        EXPECT_EQ(CStrDeal::Copy(wide, std::u16string_view(c.src)), c.whole);
        char narrow[4];
        EXPECT_EQ(CStrDeal::StringToChar(c.src, narrow, sizeof narrow), c.whole);
    }
    // Three bytes of UTF-8 in a buffer of four: fits; one more character does not.
    char narrow[4];
    EXPECT_EQ(CStrDeal::Copy(narrow, std::string_view("北")), 1);
    EXPECT_EQ(CStrDeal::Copy(narrow, std::string_view("北a")), 0);
    EXPECT_STREQ(narrow, "北");
    EXPECT_EQ(CStrDeal::StringToTCHAR(u"a", nullptr, 4), 0);
}

TEST(Text, PathsReachTheFileSystemWithSlashes) {
    EXPECT_EQ(ToFsPath(u"/mnt/phone\\velantordata50\\地图"), "/mnt/phone/velantordata50/地图");
    EXPECT_EQ(ToNativePath(u"a\\b"), u"a/b");
    EXPECT_EQ(FromFsPath("/mnt/phone/地图"), u"\\mnt\\phone\\地图");
    EXPECT_EQ(ToFsPath(FromFsPath("/a b/c")), "/a b/c");
}
