// The weather thread: one request per start, the strip refreshed on the UI thread.

#include "app/KSeal.h"

#include "core/Log.h"
#include "net/webservice/WebGlobal.h"

#include <atomic>
#include <memory>
#include <vector>

void CKSeal::StartWeather() {
    StopAtExit();
    // Assigning to a joinable std::thread ends the process, so an unfinished request is parked
    // with its own flag instead of being waited for.
    if (tWeather.joinable())
        olderWeather.push_back({std::move(tWeather), latestDone});
    // Only threads whose flag is set are joined, so a new start doesn't wait for a slow request.
    std::erase_if(olderWeather, [](WeatherThread& w) {
        if (!w.done->load())
            return false;
        w.thread.join();
        return true;
    });
    latestDone = std::make_shared<std::atomic<bool>>(false);
    // The city code is copied here on the calling thread, and done keeps this run's flag alive
    // after latestDone is replaced.
    tWeather = std::thread([this, done = latestDone, code = stUserParam.nCityCode] {
        GetWeather(code);
        done->store(true);
    });
}

void CKSeal::GetWeather(std::int32_t nCityCode) {
    // An exception leaving the thread function would end the process; caught here, a failed
    // request still sets its done flag.
    try {
        stWeb.GetWeather(nCityCode);
        if (hMainWnd && frmMainWnd)
            hMainWnd->RunOnUiThread([this] {
                // Tested again because the window can go between posting and running.
                if (frmMainWnd)
                    frmMainWnd->ShowWeather();
            });
    } catch (const std::exception& e) {
        CLogEx::LogException(e);
    }
}

void CKSeal::JoinWorkers(bool bAbortRequests) {
    if (bAbortRequests)
        stWeb.bAbort = true;
    if (tCityList.joinable())
        tCityList.join();
    if (tWeather.joinable())
        tWeather.join();
    for (WeatherThread& w : olderWeather)
        w.thread.join();
    olderWeather.clear();
}
