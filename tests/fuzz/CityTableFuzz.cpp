// Arbitrary bytes as the city table "CityInfo.dat". Besides the sanitizers' findings, a
// table the file cannot hold or a name without its terminator is a failure.

#include "FuzzSupport.h"

#include "app/CityInfo.h"
#include "core/KSPath.h"
#include "core/Text.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        if (!CStrDeal::Copy(g_stPath.szAppPath, FromFsPath(FuzzWorkDir().string())))
            std::abort();  // a cut program folder would be another one
        return true;
    }();
    (void)ready;
    WriteInput(FuzzWorkDir() / "CityInfo.dat", data, size);

    if (LoadCityInfo() == 1) {
        const std::int32_t n = g_stCityInfos.nCityNum;
        if (n <= 0 || 4 + static_cast<std::uint64_t>(n) * sizeof(tagKSCityInfo) > size)
            FuzzFail("more cities than the file holds");
        for (std::int32_t i = 0; i < n; ++i)
            if (g_stCityInfos.pCityInfo[i].szName[15] != 0)
                FuzzFail("a city name without its terminator");
    } else if (g_stCityInfos.nCityNum != 0 || g_stCityInfos.pCityInfo) {
        FuzzFail("a refused table left records behind");
    }
    FreeCityInfo();
    return 0;
}
