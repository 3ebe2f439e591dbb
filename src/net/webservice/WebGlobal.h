#pragma once
// The client of the vendor's XML web service and its records.

#include "net/download/RetryPolicy.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct tagKSDataVer;

// The four endpoint URLs; empty means not configured.
class WebUrl {
public:
    std::u16string Regist;
    std::u16string Advice;
    std::u16string Weather;
    std::u16string MapData;
};

// A user as typed, or the logged-in user; empty fields are unset.
class Regist {
public:
    std::u16string userid;
    std::u16string username;
    std::u16string pwd;
    std::u16string city;
    std::u16string email;
    std::u16string mobile;
};

// One forecast entry; empty fields were missing in the answer.
class Weather {
public:
    std::u16string cityname;
    std::u16string date;
    std::u16string winfo;
    std::u16string htemperature;
    std::u16string ltemperature;
    std::u16string wind;
};

class Winfo {
public:
    std::u16string winfo;
    std::u16string png;
};

using WeatherList = std::vector<Weather>;

// An answer document together with the list a query hands back: the nodes live in the
// document, so the two travel together.
struct WebAnswer {
    std::unique_ptr<pugi::xml_document> doc;
    pugi::xml_node list;
    explicit operator bool() const { return doc != nullptr; }
};

enum eRegist : std::int32_t { REGIST_NEW = 1, REGIST_LOGIN = 2 };

class CWebGlobal {
public:
    CWebGlobal() = delete;

    // Written once at start-up, before any request thread runs.
    static WebUrl g_stWebUrl;
    // Replaced as whole records, so a reader on another thread sees the old or the new
    // one. Null: nobody logged in / no forecast yet.
    static std::atomic<std::shared_ptr<const Regist>> g_stRegist;
    static std::atomic<std::shared_ptr<const WeatherList>> g_stWeather;
    // Loaded once at start-up; read on the user interface thread.
    static std::vector<Winfo> g_stWinfo;
    static std::u16string g_strPngPath;

    // Set at shutdown: requests on their way end at once with a failure, new ones fail.
    static std::atomic<bool> g_bAbort;

    // POSTs the body and parses the answer. Null for an empty url or a status other than
    // 200; a connection failure or an answer that is not XML raises CWebError.
    static std::unique_ptr<pugi::xml_document> GetResponse(std::u16string_view url, std::u16string_view str);
    static std::unique_ptr<pugi::xml_document> GetResponse(std::u16string_view url, const char* buf,
                                                           std::size_t size);
    // The same, telling in failure how the request failed (FailureClass::None when it
    // did not).
    static std::unique_ptr<pugi::xml_document> GetResponse(std::u16string_view url, const char* buf,
                                                           std::size_t size, kestrel::NetFailure* failure);

    // Asked by the map data query after a transient failure, with its text and how
    // often the query was repeated already; true to ask again now (the hook has done
    // its waiting). Empty, as in the desktop program: no query is repeated.
    using RetryHook = std::function<bool(const kestrel::NetFailure& failure, std::u16string_view text,
                                         std::int32_t nRetried)>;
    static RetryHook g_fnRetry;

    // Map data query: the children of the answer's "info" in .list, or an empty answer
    // with the error appended to builder (when given).
    static WebAnswer GetMapDataInfo(std::u16string_view engineVer, std::u16string* builder);
    // The answer's "info" list, or an empty answer with the error in err. Raises
    // CWebError for a response code that is no number.
    static WebAnswer ReadMapDataAnswer(std::unique_ptr<pugi::xml_document> doc, std::u16string* err);
    // Records a list makes: one per item and, with bCities (the optional list), one per
    // city of an item. The required list makes no records for cities.
    static std::int32_t GetCityCnt(pugi::xml_node nodes, bool bCities = true);
    // Raises CWebError for a number field that is no number.
    static std::int32_t GetCityInfo(pugi::xml_node node, tagKSDataVer* pDataVer, std::int32_t level,
                                    const char* pszVer);

    // Account and feedback: empty on success, else the error text.
    static std::u16string SubmitRegist(eRegist mode, const Regist& regist);
    static std::u16string SubmitAdvice(std::u16string_view content);

    // Weather.
    static void GetWeather(std::int32_t city);
    static void SetWinfo(std::u16string_view strPngPath);
    // Picture paths of a phrase; empty when the phrase or one of its parts is unknown.
    static std::vector<std::u16string> GetWinfoPng(std::u16string_view winfo);
    // "12℃-20℃" from "最低：12°" and "最高：20°"; empty when either text does not fit.
    static std::u16string GetTemperat(std::u16string_view low, std::u16string_view high);

private:
    // One map data query: err empty on success, failure tells how it failed.
    static WebAnswer QueryMapData(std::u16string_view engineVer, std::u16string& err,
                                  kestrel::NetFailure& failure);
};
