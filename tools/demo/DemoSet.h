#pragma once
// The demo catalogue: which packages exist, what they hold, and what the demo phone
// already has installed.

#include "DemoZip.h"

#include <cstdint>
#include <string>
#include <vector>

enum class DemoInstalled { None, Old, Current };

struct DemoPackage {
    std::string name;       // display name, UTF-8
    std::int32_t type = 0;  // package kind
    std::int32_t adcode = 0;
    std::string subUrl;     // relative path of the zip, "/" separators
    std::string dataSet;    // city data set name (kind 0)
    std::int64_t size = 0;  // bytes of content in the zip (sum of its entries)
    DemoInstalled installed = DemoInstalled::None;
};

struct DemoGroup {
    std::string name;
    std::int32_t adcode = 0;
    std::vector<DemoPackage> cities;
};

struct DemoSet {
    std::string dataVersion = "V13.2.1102.0030";
    std::string oldVersion = "V13.1.1010.0017";
    std::string themeVersion = "2.6.0.1";
    std::string engineVersion = "5.0.2.1";
    std::string model = "KS-N810";
    std::string platform = "Android 4.0";
    int screenWidth = 480;
    int screenHeight = 800;
    std::vector<DemoPackage> required;
    std::vector<DemoGroup> optional;
};

// The demo catalogue with about totalBytes of package content in all.
DemoSet MakeDemoSet(std::int64_t totalBytes);

// The entries of a package carrying the version stamp given (the server's copy, or an
// older one on the phone).
std::vector<DemoEntry> PackageEntries(const DemoPackage& package, const std::string& stamp,
                                      std::int64_t size);

// The stamp the server offers for a package of this kind.
std::string OfferedStamp(const DemoSet& set, const DemoPackage& package);
