/*
 * Reads the city table from its resource file into a tagKSCityInfos, releases it again, and maps a
 * city code to its municipality by arithmetic alone. Loading empties the target first and hands
 * over the finished array last, so each return of 0 leaves no records and a count of 0. In
 * between, the count from the file header is checked against the file size, and the fields are
 * decoded one by one from a raw buffer.
 */
#include "app/CityInfo.h"

#include "core/AppDir.h"
#include "core/Bytes.h"
#include "core/Text.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {
constexpr std::size_t kRecordSize = 44;

std::int32_t Int32At(const unsigned char* p) {
    return static_cast<std::int32_t>(kestrel::Bytes::ReadLe32(p));
}
}  // namespace

int LoadCityInfo(tagKSCityInfos& t, std::u16string_view appPath) {
    FreeCityInfo(t);
    std::ifstream in(ToFsPath(FindResource(appPath, u"CityInfo.dat")), std::ios::binary | std::ios::ate);
    if (!in)
        return 0;
    // The stream was opened at its end, so this position is the file size; reading then needs the
    // rewind.
    const std::streamoff fileSize = in.tellg();
    in.seekg(0);
    unsigned char head[4];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        return 0;
    const std::int32_t count = Int32At(head);
    // A count the file cannot hold is refused before anything is allocated.
    if (count <= 0 || fileSize < 4 ||
        static_cast<std::uint64_t>(fileSize - 4) / kRecordSize < static_cast<std::uint64_t>(count))
        return 0;

    // Bytes behind the counted records are ignored: with count 2, a 100-byte file is read up to
    // byte 4 + 88 = 92.
    std::vector<unsigned char> raw(static_cast<std::size_t>(count) * kRecordSize);
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size())))
        return 0;
    auto records = std::make_unique<tagKSCityInfo[]>(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const unsigned char* p = raw.data() + static_cast<std::size_t>(i) * kRecordSize;
        tagKSCityInfo& rec = records[static_cast<std::size_t>(i)];
        rec.nAdcode = Int32At(p);
        rec.nCityCode = Int32At(p + 4);
        rec.nLevel = Int32At(p + 8);
        for (int k = 0; k < 16; ++k)
            rec.szName[k] = static_cast<char16_t>(kestrel::Bytes::ReadLe16(p + 12 + 2 * k));
        rec.szName[15] = 0;  // the display name is terminated within its 16 units
    }
    t.pCityInfo = std::move(records);
    t.nCityNum = count;
    return 1;
}

int FreeCityInfo(tagKSCityInfos& t) {
    t.nCityNum = 0;
    t.pCityInfo.reset();
    return 1;
}

// Integer division strips the last four digits: 310115 gives 31 and returns 310000, while 440100
// gives 44, which is not listed, and returns 0.
std::int32_t GetMunicipality(std::int32_t city) {
    std::int32_t province = city / 10000;
    if (province == 11 || province == 12 || province == 31 || province == 50)
        return province * 10000;
    return 0;
}
