// The weather request, the phrase table and the texts the weather strip shows.

#include "core/GbkText.h"
#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/AnswerXml.h"
#include "net/webservice/internal/Transport.h"

#include "core/Text.h"

#include <cstdio>
#include <fstream>
#include <iterator>

// Posts the query, reads each element below the answer's root into one Weather record, and stores
// the list with a single call once it is complete. A failed request, a missing root or an
// exception while reading leaves the previous stWeather in place.
kestrel::Result<void> CWebGlobal::GetWeather(std::int32_t city) {
    char req[200];
    // City codes below 1000 get one leading zero: 101 goes out as 0101, 1010 unchanged.
    int len = std::snprintf(req, sizeof req,
                            "<?xml version=\"1.0\" encoding=\"GBK\" ?><og>\t<servcode>0013</servcode>"
                            "\t<syscode>3502</syscode>\t<city>%s%d</city></og>",
                            city < 1000 ? "0" : "", city);
    // snprintf returns the length it wanted, so a value equal to the buffer size already means a
    // cut text, which would go out as broken XML.
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof req)
        return kestrel::Failure(kestrel::FailureKind::Other, u"城市代码无效");
    auto doc = Request(bAbort, stWebUrl.Weather, std::string_view(req, static_cast<std::size_t>(len)));
    if (!doc) {
        kestrel::Failure f = doc.error();
        if (f.text.empty())
            f.text = u"获取天气信息失败！";
        return f;
    }
    try {
        // Without the declaration there is no root: a failed answer, not an empty forecast.
        pugi::xml_node root = AnswerRoot(**doc);
        if (!root)
            throw CWebError("回复的XML中没有根元素");
        auto forecast = std::make_shared<WeatherList>();
        for (pugi::xml_node entry : root.children()) {
            if (entry.type() != pugi::node_element)
                continue;
            // The entry's own name is not checked. The reference stays valid because nothing is
            // added to the list until this entry has been read.
            Weather& w = forecast->emplace_back();
            for (pugi::xml_node field : entry.children()) {
                if (NameIs(field, "cityname"))
                    w.cityname = NodeText(field);
                else if (NameIs(field, "date"))
                    w.date = NodeText(field);
                else if (NameIs(field, "winfo"))
                    w.winfo = NodeText(field);
                else if (NameIs(field, "htemperature"))
                    w.htemperature = NodeText(field);
                else if (NameIs(field, "ltemperature"))
                    w.ltemperature = NodeText(field);
                else if (NameIs(field, "wind"))
                    w.wind = NodeText(field);
            }
        }
        stWeather.store(std::move(forecast));
    } catch (const std::exception& e) {
        LogWebFailure(e);
        return kestrel::Failure(kestrel::FailureKind::Server, FailureText(e));
    }
    return {};
}

// Loads the table that GetWinfoPng searches. The old one is cleared before the file is opened, so
// an unreadable file leaves the table empty.
void CWebGlobal::SetWinfo(std::u16string_view path) {
    strPngPath = path;
    stWinfo.clear();
    std::ifstream in(ToFsPath(strPngPath + u"\\winfo.txt"), std::ios::binary);
    if (!in)
        return;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text = GbkToU16(bytes);
    std::u16string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find(u'\n');
        std::u16string_view line = rest.substr(0, nl);
        // Without a newline nl is npos, and npos + 1 would wrap to 0 and read the same text
        // forever.
        rest = nl == std::u16string_view::npos ? std::u16string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);
        // The first blank line ends the table, while a line without a comma is skipped.
        if (line.empty())
            break;
        std::size_t c1 = line.find(u',');
        if (c1 == std::u16string_view::npos)
            continue;
        std::u16string_view second = line.substr(c1 + 1);
        second = second.substr(0, second.find(u','));
        stWinfo.push_back(Winfo{std::u16string(line.substr(0, c1)), std::u16string(second)});
    }
}

// Finds one picture per stage of a phrase. "多云转小到中雨" splits at 转 into 多云 and 小到中雨, and the second
// is looked up as 中雨, the part after its last 到. One stage missing from the table empties the
// whole result.
std::vector<std::u16string> CWebGlobal::GetWinfoPng(std::u16string_view winfo) const {
    std::vector<std::u16string> paths;
    if (stWinfo.empty() || winfo.empty())
        return paths;
    std::u16string_view rest = winfo;
    for (;;) {
        std::size_t turn = rest.find(u'转');
        std::u16string_view part = rest.substr(0, turn);
        if (std::size_t to = part.rfind(u'到'); to != std::u16string_view::npos)
            part = part.substr(to + 1);
        const Winfo* found = nullptr;
        for (const Winfo& entry : stWinfo) {
            if (entry.winfo == part) {
                found = &entry;
                break;
            }
        }
        if (!found)
            return {};
        paths.push_back(strPngPath + u"\\" + found->png);
        if (turn == std::u16string_view::npos)
            break;
        rest = rest.substr(turn + 1);
    }
    return paths;
}

// Takes what stands between the third character and the degree sign: "低温：12°C" and "高温：20°C" give
// "12℃-20℃". A text with no degree sign, or with nothing before it beyond those three characters,
// gives an empty result.
std::u16string CWebGlobal::GetTemperat(std::u16string_view low, std::u16string_view high) {
    if (low.size() < 5 || high.size() < 5)
        return {};
    std::size_t i = low.find(u'\u00B0');
    std::size_t j = high.find(u'\u00B0');
    if (i == std::u16string_view::npos || j == std::u16string_view::npos || i <= 3 || j <= 3)
        return {};
    std::u16string range(low.substr(3, i - 3));
    range += u"℃-";
    range += high.substr(3, j - 3);
    range += u"℃";
    return range;
}
