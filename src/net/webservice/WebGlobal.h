#pragma once
// The client of the vendor's XML web service and its records.

#include "catalogue/DataVer.h"
#include "core/Failure.h"
#include "core/Result.h"
#include "net/download/RetryPolicy.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The map data query's answer as the catalogue load takes it.
struct MapDataList {
    std::u16string version;                 // "version_data"; empty when there is none
    std::optional<std::u16string> baseUrl;  // "baseurl", when the answer names one
    std::int32_t nNeedNum = 0;              // the leading records: those of the required list
    std::int32_t nDataNum = 0;
    std::unique_ptr<tagKSDataVer[]> pDataVers;  // nDataNum records in catalogue order
};

enum eRegist : std::int32_t { REGIST_NEW = 1, REGIST_LOGIN = 2 };

// The web service client: its addresses, the logged-in user, the forecast and the
// weather pictures. The engine holds one; two clients share nothing.
class CWebGlobal {
public:
    // Written once at start-up, before any request thread runs.
    WebUrl stWebUrl;
    // Replaced as whole records, so a reader on another thread sees the old or the new
    // one. Null: nobody logged in / no forecast yet.
    std::atomic<std::shared_ptr<const Regist>> stRegist;
    std::atomic<std::shared_ptr<const WeatherList>> stWeather;
    // Loaded once at start-up; read on the user interface thread.
    std::vector<Winfo> stWinfo;
    std::u16string strPngPath;

    // Set at shutdown: requests on their way end at once with a failure, new ones fail.
    std::atomic<bool> bAbort{false};

    // Asked by the map data query after a transient failure, with it and how often the
    // query was repeated already; true to ask again now (the hook has done its waiting).
    // Empty, as in the desktop program: no query is repeated. Set before any query runs.
    using RetryHook = std::function<bool(const kestrel::Failure& failure, std::int32_t nRetried)>;
    RetryHook fnRetry;

    // Map data query: the catalogue the answer lists, its records filled, or why not (the
    // text the person is shown, the server's answer where one came).
    kestrel::Result<MapDataList> GetMapDataInfo(std::u16string_view engineVer);

    // Account and feedback: done, or what the person is told (the design's text) and,
    // where known, the server's answer.
    kestrel::Result<void> SubmitRegist(eRegist mode, const Regist& regist);
    kestrel::Result<void> SubmitAdvice(std::u16string_view content);

    // Weather: the forecast replaced, or why not (logged; the strip keeps the last one).
    kestrel::Result<void> GetWeather(std::int32_t city);
    void SetWinfo(std::u16string_view path);
    // Picture paths of a phrase; empty when the phrase or one of its parts is unknown.
    std::vector<std::u16string> GetWinfoPng(std::u16string_view winfo) const;
    // "12℃-20℃" from "最低：12°" and "最高：20°"; empty when either text does not fit.
    static std::u16string GetTemperat(std::u16string_view low, std::u16string_view high);
};
