// The weather thread: one request per start, the strip refreshed on the UI thread.

#include "app/KSeal.h"

#include "core/Log.h"
#include "net/webservice/WebGlobal.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct WeatherThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// Threads started before the one in g_tWeather, kept until they are joined. Several may
// run at once when the user picks cities quickly. UI thread only.
std::vector<WeatherThread> g_olderWeather;
std::shared_ptr<std::atomic<bool>> g_latestDone;

}  // namespace

void CKSeal::StartWeather() {
    JoinWorkersAtExit();
    if (g_tWeather.joinable())
        g_olderWeather.push_back({std::move(g_tWeather), g_latestDone});
    std::erase_if(g_olderWeather, [](WeatherThread& w) {
        if (!w.done->load())
            return false;
        w.thread.join();
        return true;
    });
    g_latestDone = std::make_shared<std::atomic<bool>>(false);
    g_tWeather = std::thread([done = g_latestDone, code = g_stUserParam.nCityCode] {
        CKSeal::GetWeather(code);
        done->store(true);
    });
}

void CKSeal::GetWeather(std::int32_t nCityCode) {
    try {
        CKSeal::stWeb.GetWeather(nCityCode);
        if (g_hMainWnd && g_frmMainWnd)
            g_hMainWnd->RunOnUiThread([] { g_frmMainWnd->ShowWeather(); });
    } catch (const std::exception& e) {
        CLogEx::LogException(e);
    }
}

void CKSeal::JoinWorkers(bool bAbortRequests) {
    if (bAbortRequests)
        CKSeal::stWeb.bAbort = true;
    if (g_tCityList.joinable())
        g_tCityList.join();
    if (g_tWeather.joinable())
        g_tWeather.join();
    for (WeatherThread& w : g_olderWeather)
        w.thread.join();
    g_olderWeather.clear();
}

void CKSeal::JoinWorkersAtExit() {
    static const bool registered = std::atexit([] { JoinWorkers(true); }) == 0;
    (void)registered;
}
