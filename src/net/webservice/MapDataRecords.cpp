/*
 * Turns the info element of a map data answer into an array of catalogue records. ReadMapDataLists
 * picks out the version and the two lists, MakeMapDataList counts the entries, allocates, and lets
 * FillRecords walk the lists again to fill one record each through GetCityInfo. Counting and
 * filling have to select the same elements, or the array and its counts disagree. Text that does
 * not fit its field is refused with a CWebError rather than cut.
 */
#include "net/webservice/internal/MapDataRecords.h"

#include "catalogue/DataVer.h"
#include "core/Text.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/AnswerXml.h"

namespace {

// The dataset name of a package path: its last component without the extension. A name
// of dots only would address the parent folders on the phone, so it counts as none.
std::u16string DatasetName(std::u16string_view subUrl) {
    // "/data/beijing.zip" gives "beijing" and "a.b.zip" gives "a.b", since only the last extension
    // goes. "..zip" leaves "." and so counts as none.
    std::size_t slash = subUrl.find_last_of(u"/\\");
    std::u16string_view name = slash == std::u16string_view::npos ? subUrl : subUrl.substr(slash + 1);
    std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos)
        name = name.substr(0, dot);
    if (name.find_first_not_of(u'.') == std::u16string_view::npos)
        return {};
    return std::u16string(name);
}

// A package's path or stamp file cut to its field would name another file: the answer is
// refused instead.
template <std::size_t N>
void CopyPath(char16_t (&field)[N], std::u16string_view value, const tagKSDataVer& r) {
    if (!CStrDeal::Copy(field, value))
        throw CWebError(
            U16ToUtf8(u"获取的地图数据信息中“" + std::u16string(U16View(r.szName)) + u"”的下载地址无效！"));
}

}  // namespace

MapDataLists ReadMapDataLists(pugi::xml_node info) {
    MapDataLists lists;
    // When an element is repeated, the last one wins. A missing list stays a null node, which
    // counts as an empty list later.
    for (pugi::xml_node child : info.children()) {
        if (NameIs(child, "version_data"))
            lists.version = NodeText(child);
        else if (NameIs(child, "baseurl"))
            lists.baseUrl = NodeText(child);
        else if (NameIs(child, "required"))
            lists.required = child;
        else if (NameIs(child, "optional"))
            lists.optional = child;
    }
    return lists;
}

std::int32_t GetCityCnt(pugi::xml_node nodes, bool bCities) {
    std::int32_t count = 0;
    for (pugi::xml_node item : nodes.children()) {
        if (!NameIs(item, "item"))
            continue;
        // Two items with three cities each count as 2 without bCities and as 8 with it.
        ++count;
        if (!bCities)
            continue;
        for (pugi::xml_node city : item.children())
            if (NameIs(city, "city"))
                ++count;
    }
    return count;
}

std::int32_t GetCityInfo(pugi::xml_node node, tagKSDataVer* pDataVer, std::int32_t level,
                         const char* pszVer) {
    if (!node || !pDataVer)
        return 0;
    // The name comes first because CopyPath quotes szName in its error text.
    if (pugi::xml_attribute name = node.attribute("name");
        name && !CStrDeal::Copy(pDataVer->szName, std::string_view(name.value())))
        throw CWebError(U16ToUtf8(u"获取的地图数据信息中的数据名称太长！"));
    pDataVer->nLevel = level;
    // The type has to be known before the children are read: only type 0 takes its szSubDir from
    // the suburl.
    pugi::xml_attribute type = node.attribute("type");
    pDataVer->nType = type ? ParseInt32(type.value(), "type") : 0;

    int examined = 0;
    // At most five child nodes are looked at, whatever they are called, so a field placed after
    // the fifth is ignored.
    for (pugi::xml_node child = node.first_child(); child && examined < 5;
         child = child.next_sibling(), ++examined) {
        if (NameIs(child, "adcode")) {
            pDataVer->nAdcode = NodeInt32(child);
        } else if (NameIs(child, "suburl")) {
            std::u16string subUrl = NodeText(child);
            CopyPath(pDataVer->szSubUrl, subUrl, *pDataVer);
            if (pDataVer->nType == 0)
                CopyPath(pDataVer->szSubDir, DatasetName(subUrl), *pDataVer);
        } else if (NameIs(child, "size")) {
            pDataVer->nSize = NodeInt64(child);
        } else if (NameIs(child, "unzip_size")) {
            pDataVer->nUnzipSize = NodeInt64(child);
        }
    }

    std::string_view ver = pszVer ? std::string_view(pszVer) : std::string_view();
    // Sets the fields that depend on the type. An empty subDir leaves szSubDir as it is, which
    // type 0 needs because its directory was set from the suburl above.
    auto setKind = [&](std::u16string_view subDir, std::u16string_view verFile, std::int32_t offset,
                       std::int32_t length, std::string_view stamp) {
        if (!subDir.empty())
            CopyPath(pDataVer->szSubDir, subDir, *pDataVer);
        CopyPath(pDataVer->szVerFile, verFile, *pDataVer);
        pDataVer->nVerOffset = offset;
        pDataVer->nVerLength = length;
        // Cut, it would be stored as another version.
        if (!CStrDeal::Copy(pDataVer->szVer, stamp))
            throw CWebError(U16ToUtf8(u"获取的地图数据信息中的数据版本号无效！"));
    };
    switch (pDataVer->nType) {
    case 0:
        // For "beijing" the file becomes "\mapdata\dbdata\beijing\map.dat". Without a usable
        // dataset name there is no such path, and the version fields keep their initial values.
        if (pDataVer->szSubDir[0] != 0)
            setKind({}, u"\\mapdata\\dbdata\\" + std::u16string(U16View(pDataVer->szSubDir)) + u"\\map.dat",
                    4, 16, ver);
        break;
    case 1:
        setKind(u"\\mapdata\\tmc", u"\\mapdata\\tmc\\tmcdata\\tmcmap0.dat", 4, 16, ver);
        break;
    case 6:
        // This type carries a fixed stamp; the version of the answer is not used for it.
        setKind(u"\\.", u"\\Theme50.dat", 8, 8, "2.6.0.1");
        break;
    case 7:
        setKind(u"\\mapdata", u"\\mapdata\\dbdata\\china\\map.dat", 4, 16, ver);
        break;
    default:
        break;
    }
    return 1;
}

std::int32_t FillRecords(const MapDataLists& lists, std::span<tagKSDataVer> records) {
    char ver[20] = {};
    // Cut, it would be stored as another version.
    if (!CStrDeal::Copy(ver, U16ToUtf8(lists.version)))
        throw CWebError(U16ToUtf8(u"获取的地图数据信息中的数据版本号无效！"));
    std::int32_t n = 0;
    // n goes on counting when the records are used up, while nothing is written past their end.
    // The result is thus the number of entries found, not of records written.
    auto fill = [&](pugi::xml_node node, std::int32_t level) {
        if (static_cast<std::size_t>(n) < records.size())
            GetCityInfo(node, &records[static_cast<std::size_t>(n)], level, ver);
        ++n;
    };
    // The order is part of the result: required items come first, then each optional item directly
    // followed by its cities. Required A and optional B with cities C and D give A, B, C, D at
    // levels 1, 1, 2, 2.
    for (pugi::xml_node item : lists.required.children())
        if (NameIs(item, "item"))
            fill(item, 1);
    for (pugi::xml_node item : lists.optional.children()) {
        if (!NameIs(item, "item"))
            continue;
        fill(item, 1);
        for (pugi::xml_node city : item.children())
            if (NameIs(city, "city"))
                fill(city, 2);
    }
    return n;
}

MapDataList MakeMapDataList(const MapDataLists& lists) {
    MapDataList list;
    list.version = lists.version;
    list.baseUrl = lists.baseUrl;
    // A city under a required item makes no record, so it is not counted either.
    list.nNeedNum = GetCityCnt(lists.required, false);
    list.nDataNum = list.nNeedNum + GetCityCnt(lists.optional);
    if (list.nDataNum > 0) {
        const auto count = static_cast<std::size_t>(list.nDataNum);
        // make_unique value-initialises the records, so fields that GetCityInfo leaves alone for
        // want of an element or a known type do not hold garbage.
        list.pDataVers = std::make_unique<tagKSDataVer[]>(count);
        FillRecords(lists, std::span(list.pDataVers.get(), count));
    }
    return list;
}
