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
        (void)CStrDeal::Copy(buf, std::u16string_view(c.src));  // the cut itself is looked at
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

// A backslash in a real name survives the records: it is a character there, not a
// separator, and the path reaches the file system and the person as it was.
TEST(Text, ABackslashOfANameIsKeptThroughTheRecords) {
    const std::string card = "/media/u/KR4\\BS/velantordata50";
    const std::u16string record = FromFsPath(card);
    EXPECT_EQ(ToFsPath(record), card);
    EXPECT_EQ(ToFsPath(record + u"\\mapdata"), card + "/mapdata");
    EXPECT_EQ(ToNativePath(record), Utf8ToU16(card));
    EXPECT_EQ(record.find(u'/'), std::u16string::npos);
}

// Text from outside is shown inert: every character that could start a line, reorder
// the text around it or steer a terminal becomes '?', in UTF-16 and in UTF-8 alike;
// everything else, invalid UTF-8 included, stays as it is.
TEST(Text, InertTextReplacesControlsAndKeepsEverythingElse) {
    struct Case {
        const char* what;
        std::u16string text;
        std::u16string inert;
    };
    const Case cases[] = {
        {"plain Chinese and ASCII", u"北京市 V13.2 ok", u"北京市 V13.2 ok"},
        {"line breaks", u"北京\n已完成操作!\r\n", u"北京?已完成操作!??"},
        {"tab, SOH and escape", u"a\tb\u0001c\u001B[2J", u"a?b?c?[2J"},
        {"NUL", std::u16string(u"a\0b", 3), u"a?b"},
        {"DEL", u"a\u007Fb", u"a?b"},
        {"C1, CSI and NEL", u"\u0080a\u009B2J\u0085\u009F", u"?a?2J??"},
        {"just outside C1", u"\u00A0\u00FF", u"\u00A0\u00FF"},
        {"line and paragraph separators", u"a\u2028b\u2029c", u"a?b?c"},
        {"bidi embeddings and overrides", u"\u202A\u202B\u202C\u202D\u202Eexe.txt", u"?????exe.txt"},
        {"bidi isolates", u"\u2066a\u2067b\u2068c\u2069", u"?a?b?c?"},
        {"neighbours of the bidi controls", u"\u2027\u202F\u2065\u206A", u"\u2027\u202F\u2065\u206A"},
        {"an astral character", u"\U0001F5FA", u"\U0001F5FA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InertText(std::u16string_view(c.text)), c.inert);
        EXPECT_EQ(InertText(std::string_view(U16ToUtf8(c.text))), U16ToUtf8(c.inert));
    }
    // Bytes that are no UTF-8 are no control character: they stay for the caller to show.
    EXPECT_EQ(InertText(std::string_view("\xC2\x9B\xB1\xB1\xE2\x80")), "?\xB1\xB1\xE2\x80");
}
