/*
 * Describes the demo packages and splits a total size among them. MakeDemoSet builds the list,
 * OfferedStamp picks the version stamp for a package, and PackageEntries turns a package, a stamp
 * and a size into the files it holds. Stamp and size are passed separately, so the same package
 * can also be laid out as an older, smaller edition. No files are written here.
 */
#include "DemoSet.h"

#include <algorithm>

namespace {

// A city without its kind and size: MakeDemoSet sets the kind to 0 and gives each city an equal
// share.
struct DemoCity {
    const char* name;
    const char* dataSet;
    std::int32_t adcode;
    DemoInstalled installed;
};

struct DemoCityGroup {
    const char* name;
    std::int32_t adcode;
    std::vector<DemoCity> cities;
};

}  // namespace

// All sizes follow from totalBytes, but none falls below 256 bytes, so a very small total is
// exceeded.
DemoSet MakeDemoSet(std::int64_t totalBytes) {
    DemoSet set;
    // Shares of the total: base map 35 %, traffic 10 %, theme 2 %, the cities the rest.
    auto share = [&](double f) {
        return std::max<std::int64_t>(256, static_cast<std::int64_t>(totalBytes * f));
    };
    // The data set name stays empty for these kinds, because their folders are fixed in
    // PackageEntries.
    set.required = {
        {"全国基础地图", 7, 100000, "base/china.zip", "", share(0.35), DemoInstalled::Old},
        {"实时交通数据", 1, 0, "tmc/tmc.zip", "", share(0.10), DemoInstalled::Current},
        {"导航主题", 6, 0, "theme/theme.zip", "", share(0.02), DemoInstalled::Current},
    };
    // The cities mix the three installed states: one group has a current and a missing city,
    // another a missing and an old one.
    const std::vector<DemoCityGroup> groups = {
        {"北京市", 110000, {{"北京市", "beijing", 110100, DemoInstalled::Old}}},
        {"江苏省",
         320000,
         {{"南京市", "nanjing", 320100, DemoInstalled::Current},
          {"苏州市", "suzhou", 320500, DemoInstalled::None}}},
        {"广东省",
         440000,
         {{"广州市", "guangzhou", 440100, DemoInstalled::None},
          {"深圳市", "shenzhen", 440300, DemoInstalled::Old}}},
    };
    std::size_t cityCount = 0;
    for (const auto& g : groups)
        cityCount += g.cities.size();
    // Five cities share 53 %, so each gets 10.6 %, about 6.67 million bytes of the default 60M.
    // The 0.53 is what the three required shares leave over and has to change with them.
    const double cityShare = 0.53 / static_cast<double>(cityCount);
    for (const auto& g : groups) {
        DemoGroup group{g.name, g.adcode, {}};
        // The zip carries the data set's name, as in "city/beijing.zip", because GetCityInfo
        // derives a city's folder from the file name.
        for (const auto& c : g.cities)
            group.cities.push_back({c.name, 0, c.adcode, std::string("city/") + c.dataSet + ".zip", c.dataSet,
                                    share(cityShare), c.installed});
        set.optional.push_back(std::move(group));
    }
    return set;
}

std::string OfferedStamp(const DemoSet& set, const DemoPackage& package) {
    return package.type == 6 ? set.themeVersion : set.dataVersion;
}

std::vector<DemoEntry> PackageEntries(const DemoPackage& package, const std::string& stamp,
                                      std::int64_t size) {
    // The stamp files need their header; everything else scales with size.
    auto part = [&](double f) { return std::max<std::int64_t>(64, static_cast<std::int64_t>(size * f)); };
    // Paths and stamp offsets have to agree with the stamp files GetCityInfo names for each kind:
    // offset 4 for map and traffic data, 8 for the theme.
    switch (package.type) {
    case 7:
        return {{"mapdata/dbdata/china/map.dat", part(0.9), stamp, 4, false},
                {"mapdata/dbdata/china/road.dat", part(0.1), "", 0, false},
                {"mapdata/dbdata/china/readme.txt", 300, "", 0, true}};
    case 1:
        return {{"mapdata/tmc/tmcdata/tmcmap0.dat", part(0.8), stamp, 4, false},
                {"mapdata/tmc/tmcdata/tmcidx.dat", part(0.2), "", 0, false}};
    case 6:
        return {{"Theme50.dat", part(1.0), stamp, 8, false}};
    default: {
        const std::string db = "mapdata/dbdata/" + package.dataSet + "/";
        const std::string d3 = "mapdata/3ddata/" + package.dataSet + "/";
        // A city of size 1000 gets 600 + 200 + 200 bytes plus the 200 of the readme. At size 100
        // the three data files are each raised to 64.
        return {{db + "map.dat", part(0.6), stamp, 4, false},
                {db + "poi.dat", part(0.2), "", 0, false},
                {db + "readme.txt", 200, "", 0, true},
                {d3 + "model.dat", part(0.2), "", 0, false}};
    }
    }
}
