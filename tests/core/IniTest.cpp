/*
 * Runs CIni on real files in a temporary folder and checks both the values it returns and the
 * bytes it leaves behind. A test usually puts exact content on disk, calls Read or Write, then
 * compares the value or the whole file, so line ends, comments and encoding count as much as the
 * settings. A path has to be set before any file is reached. Failure is seen as the default coming
 * back from a read, or as a file unchanged after a write.
 */
#include "core/Ini.h"

#include "TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

class Ini : public ::testing::Test {
protected:
    std::filesystem::path File() const { return m_dir / "Config.ini"; }
    std::u16string WinFile() const { return m_dir.Win() + u"\\Config.ini"; }
    // Gives a new object on each call, so reading through a second Open() shows that a value
    // really reached the disk.
    CIni Open() const {
        CIni ini;
        ini.SetPath(WinFile());
        return ini;
    }
    std::u16string Text(const CIni& ini, std::u16string_view section, std::u16string_view key,
                        std::u16string_view def = u"<default>", int size = 260) const {
        // The '#' fill matters: a vector starts out zeroed, and an empty result could then come
        // from a Read that wrote nothing.
        std::vector<char16_t> buf(static_cast<std::size_t>(size) + 1, u'#');
        ini.Read(section, key, def, buf.data(), size);
        return buf.data();
    }

    TempDir m_dir;
};

TEST_F(Ini, MissingFileGivesDefaultsAndIsCreatedByTheFirstWrite) {
    CIni ini = Open();
    EXPECT_EQ(ini.Read(u"Config", u"CityCode", 10), 10);
    EXPECT_EQ(Text(ini, u"Config", u"CityName", u"北京市"), u"北京市");
    EXPECT_FALSE(std::filesystem::exists(File()));

    ini.Write(u"Config", u"CreateLnk", 1);
    EXPECT_EQ(ReadFile(File()), "[Config]\nCreateLnk=1\n");
    EXPECT_EQ(ini.Read(u"Config", u"CreateLnk", 0), 1);
}

TEST_F(Ini, EmptyPathReadsDefaultsAndWritesNothing) {
    CIni ini;
    EXPECT_EQ(ini.Read(u"Config", u"CityCode", 10), 10);
    ini.Write(u"Config", u"CityCode", 5);
    EXPECT_EQ(ini.Read(u"Config", u"CityCode", 10), 10);
}

// Quotes go only as a matching pair, so the lone one in Half stays part of the value. A line
// without '=' defines no key, whereas "Empty=" defines one whose text is empty and does not fall
// back to the default.
TEST_F(Ini, NamesMatchWithoutCaseAndBlanksAndQuotesAreRemoved) {
    WriteFile(File(),
              "; comment = not a key\n"
              "  [ config ]  \n"
              "  CityName   =   \"上海市\"  \n"
              "Plain = 'single' \n"
              "Half=\"open\n"
              "NoEquals\n"
              "Empty=\n");
    CIni ini = Open();
    EXPECT_EQ(Text(ini, u"CONFIG", u"cityname"), u"上海市");
    EXPECT_EQ(Text(ini, u"Config", u"PLAIN"), u"single");
    EXPECT_EQ(Text(ini, u"Config", u"Half"), u"\"open");
    EXPECT_EQ(Text(ini, u"Config", u"NoEquals"), u"<default>");
    EXPECT_EQ(Text(ini, u"Config", u"Empty"), u"");
    EXPECT_EQ(Text(ini, u"Config", u"; comment"), u"<default>");
    EXPECT_EQ(Text(ini, u"Other", u"CityName"), u"<default>");
}

TEST_F(Ini, IntegerReadTakesTheLeadingDecimalNumber) {
    struct Case {
        const char* value;
        int expected;
    };
    // Text without leading digits gives 0, not the default 99; only the empty value gives 99.
    // 4294967297 is 2^32 + 1, so its low 32 bits leave 1.
    const Case cases[] = {
        {"42A", 42},       {"B", 0},    {"-7", -7}, {"+5", 5},
        {"  12  ", 12},    {"0x10", 0}, {"", 99},  // an empty value counts as missing
        {"4294967297", 1},                         // wraps around in 32 bits like the platform's conversion
    };
    for (const Case& c : cases) {
        WriteFile(File(), std::string("[Config]\nKey=") + c.value + "\n");
        EXPECT_EQ(Open().Read(u"Config", u"Key", 99), c.expected) << c.value;
    }
}

TEST_F(Ini, TextReadIsCutToTheBufferSize) {
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "城";
    WriteFile(File(), "[Config]\nCityName=" + longName + "\n");
    CIni ini = Open();
    // The size counts UTF-16 units including the terminator: 128 leaves room for 127 characters,
    // although each takes three bytes in the file. Size 1 holds just the terminator, and size 0
    // must not touch the buffer.
    EXPECT_EQ(Text(ini, u"Config", u"CityName", u"", 128), std::u16string(127, u'城'));
    EXPECT_EQ(Text(ini, u"Config", u"CityName", u"", 1), u"");
    EXPECT_EQ(Text(ini, u"Config", u"Missing", u"abcdef", 4), u"abc");

    char16_t same[8] = u"abcdefg";  // the default in the buffer itself
    // Read may not clear or terminate the output before it has taken the default from it, or "abc"
    // would be lost.
    ini.Read(u"Config", u"Missing", same, same, 4);
    EXPECT_EQ(std::u16string(same), u"abc");

    char16_t untouched[2] = {u'#', 0};
    ini.Read(u"Config", u"CityName", u"", untouched, 0);
    EXPECT_EQ(untouched[0], u'#');
}

TEST_F(Ini, ChineseCityNameSurvivesWriteAndRead) {
    CIni ini = Open();
    ini.Write(u"Config", u"CityName", u"乌鲁木齐市");
    ini.Write(u"Config", u"CityCode", 2300);
    EXPECT_EQ(Text(Open(), u"Config", u"CityName"), u"乌鲁木齐市");
    EXPECT_EQ(Open().Read(u"Config", u"CityCode", 10), 2300);
}

TEST_F(Ini, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
    const std::string before =
        "; settings\r\n"
        "[Web]\r\n"
        "CityName=keep\r\n"
        "\r\n"
        "[Config]\r\n"
        "; the city\r\n"
        "cityname = 北京市   \r\n"
        "CityCode=10\r\n"
        "\r\n"
        "[Tail]\r\n"
        "X=1";
    WriteFile(File(), before);
    Open().Write(u"CONFIG", u"CityName", u"广州市");
    // Only the value and the blanks after it change. The key keeps its own spelling and the
    // spacing around '=', and the last line still has no line end.
    std::string expected = before;
    expected.replace(expected.find("北京市   "), std::string("北京市   ").size(), "广州市");
    EXPECT_EQ(ReadFile(File()), expected);
}

TEST_F(Ini, NewKeyEndsItsSectionAndNewSectionEndsTheFile) {
    WriteFile(File(),
              "[Config]\r\n"
              "A=1\r\n"
              "\r\n"
              "[Other]\r\n"
              "B=2");
    CIni ini = Open();
    // A new key goes after the last entry of its section, before the blank line that separates the
    // next one. New lines take the file's CR LF, and the unfinished "B=2" gets a line end before
    // anything follows it.
    ini.Write(u"Config", u"KnowNotice", 1);
    ini.Write(u"New", u"K", u"v");
    ini.Write(u"Other", u"C", u"3");
    EXPECT_EQ(ReadFile(File()),
              "[Config]\r\n"
              "A=1\r\n"
              "KnowNotice=1\r\n"
              "\r\n"
              "[Other]\r\n"
              "B=2\r\n"
              "C=3\r\n"
              "[New]\r\n"
              "K=v\r\n");
}

// A write must change the same entry a read finds, or the new value would stay hidden behind the
// first one.
TEST_F(Ini, FirstOfTwoEqualSectionsAndKeysCounts) {
    WriteFile(File(), "[S]\nk=1\nK=2\n[s]\nk=3\n");
    CIni ini = Open();
    EXPECT_EQ(ini.Read(u"S", u"k", 0), 1);
    ini.Write(u"S", u"K", 9);
    EXPECT_EQ(ReadFile(File()), "[S]\nk=9\nK=2\n[s]\nk=3\n");
}

TEST_F(Ini, ValueWithALineBreakStaysOneLine) {
    CIni ini = Open();
    ini.Write(u"Config", u"UserName", u"bob\r\n[Web]\r\nRegist=http://evil");
    EXPECT_EQ(Text(ini, u"Config", u"UserName"), u"bob");
    EXPECT_EQ(Text(ini, u"Web", u"Regist"), u"<default>");
}

TEST_F(Ini, Utf8ByteOrderMarkIsKept) {
    WriteFile(File(), "\xEF\xBB\xBF[Config]\nCityName=北京市\n");
    CIni ini = Open();
    EXPECT_EQ(Text(ini, u"Config", u"CityName"), u"北京市");
    ini.Write(u"Config", u"CityName", u"天津市");
    EXPECT_EQ(ReadFile(File()), "\xEF\xBB\xBF[Config]\nCityName=天津市\n");
}

// Puts the byte order mark first, then each unit with its low byte first: U+5317 becomes 17 53.
std::string Utf16Le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

TEST_F(Ini, Utf16FileIsReadAndWrittenAsUtf16) {
    WriteFile(File(), Utf16Le(u"[Config]\r\nCityName=北京市\r\nCityCode=10\r\n"));
    CIni ini = Open();
    EXPECT_EQ(Text(ini, u"Config", u"CityName"), u"北京市");
    EXPECT_EQ(ini.Read(u"Config", u"CityCode", 0), 10);
    ini.Write(u"Config", u"CityName", u"重庆市");
    ini.Write(u"Config", u"KnowNotice", 1);
    EXPECT_EQ(ReadFile(File()), Utf16Le(u"[Config]\r\nCityName=重庆市\r\nCityCode=10\r\nKnowNotice=1\r\n"));
}

TEST_F(Ini, ReadOnlyFileIsReadButNotChanged) {
    const std::string content = "[Config]\nCityCode=7\n";
    WriteFile(File(), content);
    // The folder stays writable, so renaming a new file over this one would still be allowed by
    // the system; the mode of the file itself has to stop the write.
    std::filesystem::permissions(File(), std::filesystem::perms::owner_read);
    CIni ini = Open();
    EXPECT_EQ(ini.Read(u"Config", u"CityCode", 10), 7);
    ini.Write(u"Config", u"CityCode", 8);
    EXPECT_EQ(ReadFile(File()), content);
}

TEST_F(Ini, UnusableFilesGiveDefaultsWithoutCrashing) {
    std::string garbage;
    // The multiplier is odd, so every 256 steps run through all byte values, in the same order on
    // each run. The s suffix on the next literal keeps its NUL bytes, which would otherwise end
    // the string.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919 + 13) & 0xFF);
    garbage += "\0[Config\0]\n=\n[\n]=\n\xFF\xFE"s;
    WriteFile(File(), garbage);
    EXPECT_EQ(Open().Read(u"Config", u"CityCode", 10), 10);
    EXPECT_EQ(Text(Open(), u"Config", u"CityName", u"北京市"), u"北京市");

    std::filesystem::remove(File());
    std::filesystem::create_directory(File());  // a folder where the file should be
    CIni ini = Open();
    EXPECT_EQ(ini.Read(u"Config", u"CityCode", 10), 10);
    ini.Write(u"Config", u"CityCode", 3);
    EXPECT_TRUE(std::filesystem::is_directory(File()));

    WriteFile(m_dir / "odd.ini", std::string("\xFF\xFE", 2) + "[");  // odd UTF-16 length
    CIni odd;
    odd.SetPath(m_dir.Win() + u"\\odd.ini");
    EXPECT_EQ(odd.Read(u"Config", u"CityCode", 10), 10);
}

}  // namespace
