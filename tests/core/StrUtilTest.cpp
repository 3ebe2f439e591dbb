/*
 * Checks the small text and byte helpers with tables of inputs and exact results. They work on
 * plain bytes, without a locale: only ASCII letters fold and only listed characters are trimmed.
 * LeadingNumber takes its overflow policy from the caller, so numbers in range are run through
 * both policies.
 */
#include "core/Bytes.h"
#include "core/StrUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

using namespace kestrel::Str;

TEST(LeadingNumber, SignDigitsAndWhatEndsThem) {
    struct Case {
        std::string_view text;
        std::int64_t value;
        bool digits;
    };
    const Case cases[] = {
        {"42", 42, true}, {"42A", 42, true}, {"-17 apples", -17, true}, {"+8", 8, true}, {"B", 0, false},
        {"", 0, false},   {"-", 0, false},   {" 5", 0, false},  // blanks are the caller's to trim
        {"007", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (Overflow o : {Overflow::Wrap32, Overflow::Saturate}) {
            // Starts as the opposite of the expected answer, so the check fails if LeadingNumber
            // leaves the flag alone.
            bool digits = !c.digits;
            EXPECT_EQ(LeadingNumber(c.text, o, &digits), c.value);
            EXPECT_EQ(digits, c.digits);
        }
    }
}

TEST(LeadingNumber, OverflowFollowsThePolicy) {
    struct Case {
        std::string_view text;
        std::int64_t wrapped;
        std::int64_t saturated;
    };
    // Wrap32 keeps the low 32 bits as a signed number: 2147483648 turns into -2147483648, and 2^63
    // - 1, whose low bits are all ones, into -1. Saturate stops at INT64_MAX, and on the negative
    // side at -INT64_MAX, one above the type's minimum.
    const Case cases[] = {
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", -2147483648LL, 2147483648LL},
        {"4294967297", 1, 4294967297LL},
        {"-4294967297", -1, -4294967297LL},
        {"9223372036854775807", -1, INT64_MAX},
        {"99999999999999999999999", -159383553, INT64_MAX},
        {"-99999999999999999999999", 159383553, -INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LeadingNumber(c.text, Overflow::Wrap32), c.wrapped);
        EXPECT_EQ(LeadingNumber(c.text, Overflow::Saturate), c.saturated);
    }
}

TEST(Trim, OnlyTheGivenCharactersAtTheEnds) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim(" \r\n\t "), "");
    EXPECT_EQ(Trim(""), "");
    // kBlanks leaves out the carriage return, which the default set removes.
    EXPECT_EQ(Trim(" x\r", kBlanks), "x\r");
    EXPECT_EQ(TrimLeft("  x  "), "x  ");
    EXPECT_EQ(TrimRight("  x  "), "  x");
}

TEST(EqualsNoCase, AsciiLettersOnly) {
    EXPECT_TRUE(EqualsNoCase("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(EqualsNoCase("", ""));
    EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
    EXPECT_FALSE(EqualsNoCase("[", "{"));        // 0x5B and 0x7B differ by the case bit only
    EXPECT_FALSE(EqualsNoCase("\xC4", "\xE4"));  // neither are other code pages' letters
}

TEST(Bytes, LittleEndianReadsEveryByte) {
    // The last byte has its top bit set, so a read that went through a signed type could show up
    // here.
    const unsigned char b[] = {0x01, 0x02, 0x03, 0xF4};
    EXPECT_EQ(kestrel::Bytes::ReadLe16(b), 0x0201);
    EXPECT_EQ(kestrel::Bytes::ReadLe32(b), 0xF4030201u);
}

}  // namespace
