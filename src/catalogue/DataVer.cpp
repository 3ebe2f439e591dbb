/*
 * Holds the record array, reads and compares version stamps, and keeps the install and delete
 * choices consistent. A stamp travels from the phone through GetStampSpan and GetPNDDataVer into a
 * record, and CompareVer then turns it and the catalogue version into a state. The choice
 * functions rely on list order: a level 1 row is followed by its members up to the next level 1
 * row.
 */
#include "catalogue/DataVer.h"

#include "core/StrUtil.h"
#include "device/Device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

// The old records go first, even when the new count is refused. A count of 0 succeeds with a null
// array, so callers must test the pointer as well as the result.
int tagKSDataInfo::AllocDataVer(std::int32_t nCount) {
    FreeDataVer();
    if (nCount < 0)
        return 0;
    if (nCount == 0)
        return 1;
    try {
        pDataVers = std::make_unique<tagKSDataVer[]>(static_cast<std::size_t>(nCount));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Set only after the allocation succeeded, so the count never exceeds the array.
    nDataNum = nCount;
    return 1;
}

int tagKSDataInfo::FreeDataVer() {
    nDataNum = 0;
    pDataVers.reset();
    return 1;
}

namespace {

// Reads like atoi: leading white space, an optional sign, digits up to the first other
// character. Saturates instead of overflowing.
std::int64_t LeadingNumber(std::string_view s) {
    namespace Str = kestrel::Str;
    return Str::LeadingNumber(Str::TrimLeft(s, " \t\n\v\f\r"), Str::Overflow::Saturate);
}

struct MajorMinor {
    std::int64_t nMajor;
    std::int64_t nMinor;
};

// "V13.2.1102.0030" -> 13, 2. The first character is skipped whatever it is; without a
// point the minor part is the whole text.
MajorMinor SplitVersion(std::string_view v) {
    const std::string_view rest = v.empty() ? v : v.substr(1);
    const auto point = rest.find('.');
    // "V13" gives major 13, but its minor part is read from "V13" itself, which has no leading
    // digits.
    if (point == std::string_view::npos)
        return {LeadingNumber(rest), LeadingNumber(v)};
    std::string_view minor = rest.substr(point + 1);
    minor = minor.substr(0, minor.find('.'));
    return {LeadingNumber(rest.substr(0, point)), LeadingNumber(minor)};
}

}  // namespace

// The state is told from the first argument's side: NEWER means it is ahead of the phone.
// "V13.2.1102.0030" against "V12.9.0001.0001" is STATE_NEWER_MAJOR, since 13 beats 12 before the
// minor parts are looked at. Parts after the second are ignored, so two builds of 13.2 are
// STATE_SAME.
std::int32_t CompareVer(const char* aPCVersion, const char* aPNDVersion) {
    if (!aPNDVersion || !*aPNDVersion)
        return STATE_NOT_ON_PND;
    if (!aPCVersion || !*aPCVersion)
        return STATE_SAME;
    // The phone's stamp alone picks the method. "Navi_2009-2-25" against "Navi_2009-2-24" is
    // decided by the last byte and gives STATE_NEWER.
    if (aPNDVersion[0] != 'V' && aPNDVersion[0] != 'v') {
        const int c = std::strcmp(aPCVersion, aPNDVersion);  // compares unsigned bytes
        return c == 0 ? STATE_SAME : c > 0 ? STATE_NEWER : STATE_OLDER;
    }
    const MajorMinor a = SplitVersion(aPCVersion);
    const MajorMinor b = SplitVersion(aPNDVersion);
    if (a.nMajor != b.nMajor)
        return a.nMajor > b.nMajor ? STATE_NEWER_MAJOR : STATE_OLDER_MAJOR;
    if (a.nMinor != b.nMinor)
        return a.nMinor > b.nMinor ? STATE_NEWER : STATE_OLDER;
    return STATE_SAME;
}

// pVer must have room for all 20 bytes of szPNDVer. Success is reported as the nonzero STATE_SAME,
// not as a comparison result.
std::int32_t GetPNDDataVer(CDevice* pDevice, const char16_t* pszSubPath, const tagKSDataVer* pDataVer,
                           char* pVer) {
    if (!pVer)
        return 0;
    // Cleared whole: a short read must not leave a tail of the stamp read before.
    std::memset(pVer, 0, sizeof(tagKSDataVer::szPNDVer));
    if (!pDevice || !pDataVer)
        return 0;
    std::u16string path(U16View(pszSubPath));
    path += U16View(pDataVer->szVerFile);
    const TStampSpan span = GetStampSpan(*pDataVer);
    return pDevice->ReadFile(path.c_str(), pVer, span.nOffset, span.nLength) ? STATE_SAME : 0;
}

TStampSpan GetStampSpan(const tagKSDataVer& r) {
    constexpr std::int32_t kVerBytes = sizeof(tagKSDataVer::szPNDVer);
    // One byte stays free for the terminator: a length of 64 becomes 19, and -5 becomes 0.
    const std::int32_t length = std::clamp(r.nVerLength, 0, kVerBytes - 1);
    return {r.nVerOffset, length, r.nVerOffset >= 0};
}

std::vector<std::u16string> PackageFolders(const tagKSDataVer& r) {
    const std::u16string sub(U16View(r.szSubDir));
    if (sub.empty())
        return {};  // would name the folder of every city
    switch (r.nType) {
    case 0:
        return {u"\\mapdata\\dbdata\\" + sub, u"\\mapdata\\3ddata\\" + sub};
    case 1:
        // Taken as it stands, so the record itself must supply the leading backslash.
        return {sub};
    default:
        return {};
    }
}

std::int32_t GetOperateID(const tagKSDataVer* pDataVers, std::int32_t nCityNum, std::int32_t nLoc,
                          std::int32_t& aFootID) {
    aFootID = -1;
    if (!pDataVers || nLoc < 0 || nLoc > 1)
        return 0;
    for (std::int32_t i = 0; i < nCityNum; ++i) {
        // CHOOSE_LOCKED counts as chosen too, since anything but CHOOSE_NO passes.
        if (pDataVers[i].bCheck[nLoc] != CHOOSE_NO && pDataVers[i].nState != STATE_NO_DATA) {
            aFootID = i;
            return 1;
        }
    }
    return 0;
}

// Clears one choice and recomputes its group row. With members 1 and 2 chosen under row 0,
// clearing 2 leaves row 0 at CHOOSE_YES, and clearing 1 as well sets it to CHOOSE_NO. Clearing a
// level 1 row leaves its members alone.
void ChangeCheck(tagKSDataVer* pDataVers, std::int32_t nCityNum, std::int32_t nLoc, std::int32_t aFootID) {
    if (!pDataVers || nLoc < 0 || nLoc > 1 || aFootID < 0 || aFootID >= nCityNum)
        return;
    pDataVers[aFootID].bCheck[nLoc] = CHOOSE_NO;
    if (pDataVers[aFootID].nLevel == 1)
        return;
    std::int32_t group = aFootID - 1;
    while (group >= 0 && pDataVers[group].nLevel != 1)
        --group;
    if (group < 0)
        return;
    std::int32_t anyChosen = CHOOSE_NO;
    for (std::int32_t i = group + 1; i < nCityNum && pDataVers[i].nLevel != 1; ++i)
        if (pDataVers[i].bCheck[nLoc] != CHOOSE_NO)
            anyChosen = CHOOSE_YES;
    pDataVers[group].bCheck[nLoc] = anyChosen;
}
