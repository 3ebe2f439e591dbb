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

// Built anew for each query, so a repeated one calls ProcessTime again.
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

// One map data query.
kestrel::Result<MapDataList> QueryMapData(const CWebGlobal& web, std::u16string_view engineVer) {
    using kestrel::Failure;
    using kestrel::FailureKind;
    // The loaded pointer keeps the user record alive while the request is built. Without a login,
    // or with an empty userid, the query goes out as "anonymous".
    std::shared_ptr<const Regist> user = web.stRegist.load();
    std::u16string udid = user && !user->userid.empty() ? user->userid : u"anonymous";
    const std::u16string& url = web.stWebUrl.MapData;
    if (url.empty()) {
        Failure f(FailureKind::Other, kNoUrl);
        // Asking again cannot supply a missing address, so the retry hook is not to be consulted.
        f.transience = kestrel::FailureClass::Permanent;
        return f;
    }
    auto doc = Request(web.bAbort, url, U16ToGbk(MapDataRequest(udid, engineVer)));
    if (!doc) {
        // The failure keeps the transience it came with, which decides in GetMapDataInfo whether a
        // retry is considered. Only a missing text is filled in.
        Failure f = doc.error();
        if (f.text.empty())
            f.text = kFailed;
        return f;
    }
    try {
        std::u16string err;
        // The info node points into the document held by doc, so the records are made before this
        // function returns and releases it.
        if (pugi::xml_node info = ReadMapDataAnswer(**doc, &err))
            return MakeMapDataList(ReadMapDataLists(info));
        return Failure(FailureKind::Server, err);
    } catch (const std::bad_alloc& e) {
        // More records than memory: no catalogue rather than a cut one.
        LogWebFailure(e);
        return Failure(FailureKind::Other, kFailed);
    } catch (const std::exception& e) {
        LogWebFailure(e);
        return Failure(FailureKind::Server, FailureText(e));
    }
}

}  // namespace

kestrel::Result<MapDataList> CWebGlobal::GetMapDataInfo(std::u16string_view engineVer) {
    // The loop sets no limit of its own: it ends on success, on a failure that is not transient,
    // on abort, or when the hook declines. After two transient failures and a success, the hook
    // was asked with 0 and then 1.
    for (std::int32_t nRetried = 0;; ++nRetried) {
        kestrel::Result<MapDataList> list = QueryMapData(*this, engineVer);
        if (list)
            return list;
        const kestrel::Failure& f = list.error();
        // The hook is asked last because it does the waiting; an empty one must not be called, as
        // std::function would throw.
        if (f.transience == kestrel::FailureClass::Transient && fnRetry && !bAbort.load() &&
            fnRetry(f, nRetried))
            continue;
        return list;
    }
}

// Reads the children in document order: the first non-zero rspcode or the first info decides. A
// null node is returned with the reason in err, which must not be null.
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
