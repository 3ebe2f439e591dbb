/*
 * Defines storage for the client's addresses, user, forecast, pictures, abort flag and retry hook,
 * initially empty or unset.
 */
#include "net/webservice/WebGlobal.h"

WebUrl CWebGlobal::g_stWebUrl;
std::atomic<std::shared_ptr<const Regist>> CWebGlobal::g_stRegist;
std::atomic<std::shared_ptr<const WeatherList>> CWebGlobal::g_stWeather;
std::vector<Winfo> CWebGlobal::g_stWinfo;
std::u16string CWebGlobal::g_strPngPath;
std::atomic<bool> CWebGlobal::g_bAbort{false};
CWebGlobal::RetryHook CWebGlobal::g_fnRetry;
