// Arbitrary bytes as the web service's answer to the map data query: decoded from GBK,
// parsed, checked, counted and turned into package records as the query does.
// Besides the sanitizers' findings, a record whose data folder could leave the phone's
// map folder, or a count that does not match the records, is a failure.

#include "FuzzSupport.h"

#include "catalogue/DataVer.h"
#include "core/Text.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/AnswerXml.h"
#include "net/webservice/internal/MapDataRecords.h"

#include <cstdint>
#include <memory>
#include <span>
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
    const auto doc = ParseAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) {
        // No XML at all: refused, as it should be, with a text.
        if (doc.error().text.empty())
            FuzzFail("an answer that is no XML refused without a text");
        return 0;
    }
    try {
        std::u16string err;
        const pugi::xml_node info = ReadMapDataAnswer(**doc, &err);
        if (!info) {
            if (err.empty())
                FuzzFail("an answer refused without a text");
            return 0;
        }
        // The count and the filling as MakeMapDataList pairs them, with the records'
        // array sized by the count.
        const MapDataLists lists = ReadMapDataLists(info);
        const std::int32_t need = GetCityCnt(lists.required, false);
        const std::int32_t total = need + GetCityCnt(lists.optional);
        if (total > kMaxRecords)
            return 0;
        tagKSDataInfo records;
        if (!records.AllocDataVer(total))
            return 0;
        const std::int32_t made =
            FillRecords(lists, std::span(records.pDataVers.get(), static_cast<std::size_t>(total)));
        if (made > total)
            FuzzFail("more records than counted");
        if (made < total)
            FuzzFail("fewer records than counted");
        for (std::int32_t i = 0; i < made; ++i)
            CheckRecord(records.pDataVers[i]);
        // The query's own list says the same.
        const MapDataList list = MakeMapDataList(lists);
        if (list.nNeedNum != need || list.nDataNum != total)
            FuzzFail("the query's list counts otherwise");
    } catch (const CWebError&) {
        // A number that is no number: refused, as it should be.
    }
    return 0;
}
