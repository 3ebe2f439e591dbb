#include "catalogue/VerName.h"

#include "core/StrUtil.h"
#include "core/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// Stamps of the earliest data sets, sorted byte-wise for the binary search.
const tagVerInfo kMapVer[8] = {
    {"Navi_2009-2-24", 2008, 3}, {"Navi_2009-2-25", 2008, 3}, {"V5.1.0610.0023", 2009, 0},
    {"V5.1.0620.0023", 2009, 0}, {"V5.1.0620.0025", 2009, 0}, {"V5.1.0621.0023", 2009, 0},
    {"V5.1.0622.0023", 2009, 0}, {"V5.1.0623.0023", 2009, 0},
};

const char16_t kSeasonStr[4][4] = {u"春", u"夏", u"秋", u"冬"};

namespace {

// Number 2 is the spring of 2008, each further number one season later. False for
// numbers below 2, which name no edition.
bool EditionFromNumber(const char* szVer, std::int32_t& nYear, std::int32_t& nSeason) {
    const std::string_view digits(szVer + 1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return false;
    // Capped as atoi caps it, which keeps the year within 32 bits.
    const std::int64_t n = std::min<std::int64_t>(
        kestrel::Str::LeadingNumber(digits, kestrel::Str::Overflow::Saturate), INT32_MAX);
    const std::int64_t k = n - 2;
    if (k < 0)
        return false;
    nYear = static_cast<std::int32_t>(2008 + k / 4);
    nSeason = static_cast<std::int32_t>(k % 4);
    return true;
}

}  // namespace

std::int32_t GetMapVerInfo(const char* szVer, char16_t* szInfo, std::int32_t nLen) {
    if (!szInfo || nLen <= 0)
        return 1;
    szInfo[0] = 0;
    if (!szVer || !*szVer)
        return 1;

    std::int32_t nYear = 0;
    std::int32_t nSeason = 0;
    const auto less = [](const tagVerInfo& r, const char* v) { return std::strcmp(r.szVer, v) < 0; };
    const tagVerInfo* row = std::lower_bound(std::begin(kMapVer), std::end(kMapVer), szVer, less);
    if (row != std::end(kMapVer) && std::strcmp(row->szVer, szVer) == 0) {
        nYear = row->nYear;
        nSeason = row->nSeason;
    } else if (!EditionFromNumber(szVer, nYear, nSeason)) {
        return 1;
    }
    char year[16];
    std::snprintf(year, sizeof year, "%02d", nYear - 2000);
    std::u16string text = Utf8ToU16(year);
    text += u"年";
    text += kSeasonStr[nSeason];
    text += u"季版";
    CStrDeal::StringToTCHAR(text, szInfo, nLen);
    return 1;
}

std::int32_t GetVerInfo(std::int32_t nDataType, const char* szVer, char16_t* szInfo, std::int32_t nLen) {
    if (nDataType == 0)
        return GetMapVerInfo(szVer, szInfo, nLen);
    // Only map data has edition names.
    if (szInfo && nLen > 0)
        szInfo[0] = 0;
    return 0;
}
