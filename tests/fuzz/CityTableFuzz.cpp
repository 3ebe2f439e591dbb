// Arbitrary bytes as the city table "CityInfo.dat". Besides the sanitizers' findings, a
// table the file cannot hold or a name without its terminator is a failure.

#include "FuzzSupport.h"

#include "app/CityInfo.h"
#include "core/Text.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::u16string appPath = FromFsPath(FuzzWorkDir().string());
    tagKSCityInfos table;
    WriteInput(FuzzWorkDir() / "CityInfo.dat", data, size);

    if (LoadCityInfo(table, appPath) == 1) {
        const std::int32_t n = table.nCityNum;
        if (n <= 0 || 4 + static_cast<std::uint64_t>(n) * sizeof(tagKSCityInfo) > size)
            FuzzFail("more cities than the file holds");
        for (std::int32_t i = 0; i < n; ++i)
            if (table.pCityInfo[i].szName[15] != 0)
                FuzzFail("a city name without its terminator");
    } else if (table.nCityNum != 0 || table.pCityInfo) {
        FuzzFail("a refused table left records behind");
    }
    return 0;
}
