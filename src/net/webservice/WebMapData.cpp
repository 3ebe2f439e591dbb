// The map data query and the conversion of its answer into package records.

#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"

#include "catalogue/DataVer.h"
#include "core/GbkText.h"
#include "core/Text.h"

namespace {

constexpr std::u16string_view kNoUrl = u"没有下载地图数据接口，无法获取地图数据信息！";
constexpr std::u16string_view kFailed = u"获取地图数据信息失败！";

std::u16string MapDataRequest(std::u16string_view udid, std::u16string_view engineVer) {
    std::u16string req(kXmlDecl);
    req += u"<opg>\t<activitycode>0001</activitycode>\t<processtime>";
    req += ProcessTime();
    req += u"</processtime>\t<actioncode>0</actioncode>\t<svccont>\t\t<info>\t\t\t<udid>";
    req += XmlText(udid);
    req += u"</udid>\t\t\t<syscode>3502</syscode>\t\t\t<engine_version>";
    req += XmlText(engineVer);
    req += u"</engine_version>\t\t</info>\t</svccont></opg>";
    return req;
}

// The dataset name of a package path: its last component without the extension. A name
// of dots only would address the parent folders on the phone, so it counts as none.
std::u16string DatasetName(std::u16string_view subUrl) {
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

WebAnswer CWebGlobal::GetMapDataInfo(std::u16string_view engineVer, std::u16string* builder) {
    for (std::int32_t nRetried = 0;; ++nRetried) {
        std::u16string err;
        kestrel::NetFailure failure;
        WebAnswer answer = QueryMapData(engineVer, err, failure);
        if (err.empty())
            return answer;
        if (failure.kind == kestrel::FailureClass::Transient && g_fnRetry && !g_bAbort.load() &&
            g_fnRetry(failure, err, nRetried))
            continue;
        if (builder)
            *builder += err;
        return answer;
    }
}

WebAnswer CWebGlobal::QueryMapData(std::u16string_view engineVer, std::u16string& err,
                                   kestrel::NetFailure& failure) {
    WebAnswer answer;
    std::shared_ptr<const Regist> user = g_stRegist.load();
    std::u16string udid = user && !user->userid.empty() ? user->userid : u"anonymous";
    try {
        std::u16string req = MapDataRequest(udid, engineVer);
        const std::string bytes = U16ToGbk(req);
        if (g_stWebUrl.MapData.empty()) {
            err = kNoUrl;
        } else if (auto doc = GetResponse(g_stWebUrl.MapData, bytes.data(), bytes.size(), &failure); !doc) {
            err = kFailed;
        } else {
            answer = ReadMapDataAnswer(std::move(doc), &err);
        }
    } catch (const std::exception& e) {
        LogWebFailure(e);
        err = FailureText(e);
        answer = {};
    }
    return answer;
}

WebAnswer CWebGlobal::ReadMapDataAnswer(std::unique_ptr<pugi::xml_document> doc, std::u16string* err) {
    pugi::xml_node info;
    for (pugi::xml_node child : AnswerRoot(*doc).children()) {
        if (NameIs(child, "rspcode")) {
            std::int32_t code = NodeInt32(child);
            if (code == 0)
                continue;
            *err = code == 1001 ? std::u16string(u"交易超时！") : u"错误代码：" + NodeText(child);
            return {};
        }
        if (NameIs(child, "info")) {
            info = child;
            break;
        }
    }
    if (!info) {
        *err = kFailed;
        return {};
    }
    return WebAnswer{std::move(doc), info};
}

std::int32_t CWebGlobal::GetCityCnt(pugi::xml_node nodes, bool bCities) {
    std::int32_t count = 0;
    for (pugi::xml_node item : nodes.children()) {
        if (!NameIs(item, "item"))
            continue;
        ++count;
        if (!bCities)
            continue;
        for (pugi::xml_node city : item.children())
            if (NameIs(city, "city"))
                ++count;
    }
    return count;
}

std::int32_t CWebGlobal::GetCityInfo(pugi::xml_node node, tagKSDataVer* pDataVer, std::int32_t level,
                                     const char* pszVer) {
    if (!node || !pDataVer)
        return 0;
    if (pugi::xml_attribute name = node.attribute("name"))
        CStrDeal::Copy(pDataVer->szName, std::string_view(name.value()));
    pDataVer->nLevel = level;
    pugi::xml_attribute type = node.attribute("type");
    pDataVer->nType = type ? ParseInt32(type.value(), "type") : 0;

    int examined = 0;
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
    auto setKind = [&](std::u16string_view subDir, std::u16string_view verFile, std::int32_t offset,
                       std::int32_t length, std::string_view stamp) {
        if (!subDir.empty())
            CopyPath(pDataVer->szSubDir, subDir, *pDataVer);
        CopyPath(pDataVer->szVerFile, verFile, *pDataVer);
        pDataVer->nVerOffset = offset;
        pDataVer->nVerLength = length;
        CStrDeal::Copy(pDataVer->szVer, stamp);
    };
    switch (pDataVer->nType) {
    case 0:
        if (pDataVer->szSubDir[0] != 0)
            setKind({}, u"\\mapdata\\dbdata\\" + std::u16string(U16View(pDataVer->szSubDir)) + u"\\map.dat",
                    4, 16, ver);
        break;
    case 1:
        setKind(u"\\mapdata\\tmc", u"\\mapdata\\tmc\\tmcdata\\tmcmap0.dat", 4, 16, ver);
        break;
    case 6:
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
