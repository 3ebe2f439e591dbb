// Text conversion, request escaping and the conversion of answer elements into package
// records, without a server.

#include "catalogue/DataVer.h"
#include "core/GbkText.h"
#include "core/Text.h"
#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/MapDataRecords.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// These tests call the conversion functions directly and need no server or fixture. They start
// with text between UTF-16 and GBK, go on to escaping and number parsing, and end with GetCityInfo
// and GetCityCnt, which read answer elements. Parse turns a piece of XML into a node, and Fill
// passes that node to GetCityInfo and returns the record. Input that cannot be stored unchanged is
// expected to throw CWebError, whereas text conversion puts in a replacement and goes on.
TEST(GbkText, RoundTripAndReplacements) {
    const std::u16string text = u"北京市 12°-20℃ a&b";
    EXPECT_EQ(GbkToU16(U16ToGbk(text)), text);
    EXPECT_EQ(U16ToGbk(u"中").size(), 2u);
    // No GBK form: "?"; a malformed or cut GBK sequence: U+FFFD, and the text goes on.
    EXPECT_EQ(U16ToGbk(u"a\U0001F600b"), "a?b");
    // The literal is split because a hex escape takes in all hex digits that follow, and "b" is
    // one of them.
    EXPECT_EQ(GbkToU16("a\xFF"
                       "b"),
              u"a\uFFFDb");
    // 0xD6 opens a two-byte character whose second byte is missing, which gives one replacement at
    // the end.
    EXPECT_EQ(GbkToU16("ab\xD6"), u"ab\uFFFD");
}

// Quotes stay as they are, since they need escaping in attribute values but not in character data.
TEST(WebXml, ValuesAreCharacterData) {
    EXPECT_EQ(XmlText(u"<a&b>\"'"), u"&lt;a&amp;b&gt;\"'");
    EXPECT_EQ(ProcessTime().size(), 14u);
}

// Blanks around a number are accepted, blanks inside it are not. 99999999999 is all digits but
// lies above the 32-bit limit of 2147483647, so it has to fail rather than wrap; 5000000000 is
// read by the 64-bit version.
TEST(WebXml, NumbersAreDecimalOrAFailure) {
    EXPECT_EQ(ParseInt32(" 42 ", "n"), 42);
    EXPECT_EQ(ParseInt32("-7", "n"), -7);
    EXPECT_EQ(ParseInt64("5000000000", "n"), 5000000000LL);
    for (const char* bad : {"", "4x", "x", "99999999999", "1 2"})
        EXPECT_THROW(ParseInt32(bad, "n"), CWebError) << bad;
}

// node is only a handle into doc, so the two have to be kept together for as long as the node is
// used.
struct Parsed {
    pugi::xml_document doc;
    pugi::xml_node node;
};
// The heap object keeps the document at one address while the pointer is passed on. The node is
// the root element of the text.
std::unique_ptr<Parsed> Parse(const std::string& xml) {
    auto p = std::make_unique<Parsed>();
    EXPECT_TRUE(p->doc.load_string(xml.c_str()));
    p->node = p->doc.first_child();
    return p;
}

// The record starts zeroed, so a field that GetCityInfo leaves alone reads as 0 or empty. It is
// returned by value and outlives the parsed document.
tagKSDataVer Fill(const std::string& xml, std::int32_t level = 1, const char* ver = "V13") {
    auto p = Parse(xml);
    tagKSDataVer rec{};
    EXPECT_EQ(GetCityInfo(p->node, &rec, level, ver), 1);
    return rec;
}

std::string U8(const char16_t* s) { return U16ToUtf8(U16View(s)); }

TEST(GetCityInfo, KindTable) {
    struct Case {
        std::string type;  // attribute text, empty = missing
        std::string subUrl;
        std::string subDir, verFile;
        std::int32_t offset, length;
        std::string ver;
    } cases[] = {
        {"0", "data/city/beijing.zip", "beijing", "\\mapdata\\dbdata\\beijing\\map.dat", 4, 16, "V13"},
        {"", "x\\shanghai.v2.zip", "shanghai.v2", "\\mapdata\\dbdata\\shanghai.v2\\map.dat", 4, 16, "V13"},
        {"0", "", "", "", 0, 0, ""},
        // A name of dots only would climb out of the data folder: no dataset.
        {"0", "a/...zip", "", "", 0, 0, ""},
        {"1", "tmc.zip", "\\mapdata\\tmc", "\\mapdata\\tmc\\tmcdata\\tmcmap0.dat", 4, 16, "V13"},
        {"6", "theme.zip", "\\.", "\\Theme50.dat", 8, 8, "2.6.0.1"},
        {"7", "china.zip", "\\mapdata", "\\mapdata\\dbdata\\china\\map.dat", 4, 16, "V13"},
        {"3", "other.zip", "", "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.subUrl);
        // An empty type leaves the attribute out altogether, which is not the same as type="".
        std::string attr = c.type.empty() ? "" : " type=\"" + c.type + "\"";
        tagKSDataVer rec = Fill("<item name=\"n\"" + attr + "><adcode>110000</adcode><suburl>" + c.subUrl +
                                "</suburl><size>10</size><unzip_size>20</unzip_size></item>");
        EXPECT_EQ(U8(rec.szSubUrl), c.subUrl);
        EXPECT_EQ(U8(rec.szSubDir), c.subDir);
        EXPECT_EQ(U8(rec.szVerFile), c.verFile);
        EXPECT_EQ(rec.nVerOffset, c.offset);
        EXPECT_EQ(rec.nVerLength, c.length);
        EXPECT_STREQ(rec.szVer, c.ver.c_str());
        // The code and both sizes are filled in for the rows without a data set too.
        EXPECT_EQ(rec.nAdcode, 110000);
        EXPECT_EQ(rec.nSize, 10);
        EXPECT_EQ(rec.nUnzipSize, 20);
    }
}

TEST(GetCityInfo, FieldsNamesAndLimits) {
    tagKSDataVer city = Fill("<city name=\"a&amp;b\" type=\"0\"><size>5000000000</size></city>", 2);
    EXPECT_EQ(U8(city.szName), "a&b");
    EXPECT_EQ(city.nLevel, 2);
    EXPECT_EQ(city.nSize, 5000000000LL);

    // Only the first five children count: a size in the sixth stays 0.
    tagKSDataVer late = Fill("<item type=\"7\"><a/><b/><c/><d/><e/><size>9</size></item>");
    EXPECT_EQ(late.nSize, 0);

    // Names and versions fill their fields to the last place; one more would be stored cut,
    // as another name or version: the answer is refused.
    tagKSDataVer full =
        Fill("<item name=\"" + std::string(127, 'n') + "\" type=\"0\"><suburl>data/a.zip</suburl></item>", 1,
             "V012345678901234567");
    EXPECT_EQ(U8(full.szName), std::string(127, 'n'));
    EXPECT_EQ(std::string(full.szVer), "V012345678901234567");
    // Each row is one character above the longest value accepted just before: 128 instead of 127
    // for the name, 20 instead of 19 for the version.
    const struct {
        const char* what;
        std::string name;
        const char* ver;
        std::string says;
    } overlong[] = {
        {"name", std::string(128, 'n'), "V", "获取的地图数据信息中的数据名称太长！"},
        {"version", "n", "V0123456789012345678", "获取的地图数据信息中的数据版本号无效！"},
    };
    for (const auto& c : overlong) {
        auto p = Parse("<item name=\"" + c.name + "\" type=\"0\"><suburl>data/a.zip</suburl></item>");
        tagKSDataVer rec{};
        try {
            GetCityInfo(p->node, &rec, 1, c.ver);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const CWebError& e) {
            EXPECT_EQ(std::string(e.what()), c.says) << c.what;
        }
    }
    // A package path or stamp file cut to its field would name another file: refused.
    for (const std::string& subUrl :
         {std::string(300, 's') + ".zip", "d/" + std::string(120, 's') + ".zip"}) {
        // The first path is too long itself. The second has only 126 characters, but its stamp
        // file "\mapdata\dbdata\...\map.dat" comes to 144.
        auto p = Parse("<item name=\"n\" type=\"0\"><suburl>" + subUrl + "</suburl></item>");
        tagKSDataVer rec{};
        EXPECT_THROW(GetCityInfo(p->node, &rec, 1, "V"), CWebError) << subUrl;
    }
}

// "12MB" must not be read as 12: a number with anything behind it fails the whole record.
TEST(GetCityInfo, NonNumericNumbersFail) {
    for (const char* xml :
         {"<item type=\"x\"/>", "<item><size>12MB</size></item>", "<item><adcode>北京</adcode></item>"}) {
        auto p = Parse(xml);
        tagKSDataVer rec{};
        EXPECT_THROW(GetCityInfo(p->node, &rec, 1, "V"), CWebError) << xml;
    }
}

// The 4 are two items plus the two cities inside the second. The city directly below the root, x
// and other do not count. With false only the two items remain, and an empty node gives 0.
TEST(GetCityCnt, ItemsAndTheirCities) {
    auto p = Parse("<required><item/><item><city/><city/><x/></item><city/><other/></required>");
    EXPECT_EQ(GetCityCnt(p->node), 4);
    EXPECT_EQ(GetCityCnt(p->node, false), 2);
    EXPECT_EQ(GetCityCnt(pugi::xml_node()), 0);
}

}  // namespace
