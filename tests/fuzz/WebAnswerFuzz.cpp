// Arbitrary bytes as the web service's answer to the map data query: decoded from GBK,
// parsed, checked, counted and turned into package records as the catalogue load does.
// Besides the sanitizers' findings, a record whose data folder could leave the phone's
// map folder, or a count that does not match the records, is a failure.

#include "FuzzSupport.h"

#include "catalogue/DataVer.h"
#include "core/Text.h"
#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Enough records to exercise every kind without letting one input allocate much.
constexpr std::int32_t kMaxRecords = 4096;

void CheckRecord(const tagKSDataVer& r) {
    if (U16Len(r.szName) >= std::size(r.szName) || U16Len(r.szSubDir) >= std::size(r.szSubDir) ||
        BoundedLen(r.szVer, sizeof r.szVer) >= sizeof r.szVer)
        FuzzFail("a record text without its terminator");
    if (r.nType != 0)
        return;
    const std::u16string_view dir = U16View(r.szSubDir);
    if (dir.find_first_of(u"/\\") != std::u16string_view::npos ||
        (!dir.empty() && dir.find_first_not_of(u'.') == std::u16string_view::npos))
        FuzzFail("a city's data folder is no plain folder name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        std::unique_ptr<pugi::xml_document> doc =
            ParseAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
        std::u16string err;
        const WebAnswer answer = CWebGlobal::ReadMapDataAnswer(std::move(doc), &err);
        if (!answer) {
            if (err.empty())
                FuzzFail("an answer refused without a text");
            return 0;
        }
        pugi::xml_node required, optional;
        std::string version;
        for (pugi::xml_node child : answer.list.children()) {
            if (NameIs(child, "version_data"))
                version = U16ToUtf8(NodeText(child));
            else if (NameIs(child, "required"))
                required = child;
            else if (NameIs(child, "optional"))
                optional = child;
        }
        const std::int32_t total = CWebGlobal::GetCityCnt(required, false) + CWebGlobal::GetCityCnt(optional);
        if (total > kMaxRecords)
            return 0;
        tagKSDataInfo info;
        if (!info.AllocDataVer(total))
            return 0;
        char ver[20] = {};
        CStrDeal::Copy(ver, std::string_view(version));
        std::int32_t n = 0;
        auto fill = [&](pugi::xml_node node, std::int32_t level) {
            if (n >= total)
                FuzzFail("more records than counted");
            CWebGlobal::GetCityInfo(node, &info.pDataVers[n++], level, ver);
        };
        for (pugi::xml_node item : required.children())
            if (NameIs(item, "item"))
                fill(item, 1);
        for (pugi::xml_node item : optional.children()) {
            if (!NameIs(item, "item"))
                continue;
            fill(item, 1);
            for (pugi::xml_node city : item.children())
                if (NameIs(city, "city"))
                    fill(city, 2);
        }
        if (n != total)
            FuzzFail("fewer records than counted");
        for (std::int32_t i = 0; i < n; ++i)
            CheckRecord(info.pDataVers[i]);
    } catch (const CWebError&) {
        // A number that is no number, or no XML at all: refused, as it should be.
    }
    return 0;
}
