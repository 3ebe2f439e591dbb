// The map data query and the reading of its answer.

#include "net/webservice/WebGlobal.h"
#include "net/webservice/WebXml.h"
#include "net/webservice/internal/AnswerXml.h"
#include "net/webservice/internal/MapDataRecords.h"
#include "net/webservice/internal/Transport.h"

#include "core/GbkText.h"
#include "core/Text.h"

#include <new>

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

// One map data query: err empty on success, failure tells how it failed.
std::optional<MapDataList> QueryMapData(const CWebGlobal& web, std::u16string_view engineVer,
                                        std::u16string& err, kestrel::NetFailure& failure) {
    std::shared_ptr<const Regist> user = web.stRegist.load();
    std::u16string udid = user && !user->userid.empty() ? user->userid : u"anonymous";
    try {
        std::u16string req = MapDataRequest(udid, engineVer);
        const std::string bytes = U16ToGbk(req);
        const std::u16string& url = web.stWebUrl.MapData;
        if (url.empty()) {
            err = kNoUrl;
        } else if (auto doc = GetResponse(web.bAbort, url, bytes.data(), bytes.size(), &failure); !doc) {
            err = kFailed;
        } else if (pugi::xml_node info = ReadMapDataAnswer(*doc, &err)) {
            return MakeMapDataList(ReadMapDataLists(info));
        }
    } catch (const std::bad_alloc& e) {
        // More records than memory: no catalogue rather than a cut one.
        LogWebFailure(e);
        err = kFailed;
    } catch (const std::exception& e) {
        LogWebFailure(e);
        err = FailureText(e);
    }
    return std::nullopt;
}

}  // namespace

std::optional<MapDataList> CWebGlobal::GetMapDataInfo(std::u16string_view engineVer, std::u16string* builder,
                                                      kestrel::NetFailure* failed) {
    for (std::int32_t nRetried = 0;; ++nRetried) {
        std::u16string err;
        kestrel::NetFailure failure;
        std::optional<MapDataList> list = QueryMapData(*this, engineVer, err, failure);
        if (err.empty())
            return list;
        if (failure.kind == kestrel::FailureClass::Transient && fnRetry && !bAbort.load() &&
            fnRetry(failure, err, nRetried))
            continue;
        if (builder)
            *builder += err;
        if (failed)
            *failed = failure;
        return std::nullopt;
    }
}

pugi::xml_node ReadMapDataAnswer(const pugi::xml_document& doc, std::u16string* err) {
    for (pugi::xml_node child : AnswerRoot(doc).children()) {
        if (NameIs(child, "rspcode")) {
            std::int32_t code = NodeInt32(child);
            if (code == 0)
                continue;
            *err = code == 1001 ? std::u16string(u"交易超时！") : u"错误代码：" + NodeText(child);
            return {};
        }
        if (NameIs(child, "info"))
            return child;
    }
    *err = kFailed;
    return {};
}
