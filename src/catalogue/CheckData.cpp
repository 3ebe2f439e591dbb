/*
 * Walks the catalogue records in order and fills in what the PC and the phone hold of each. A
 * package counts as present on the PC when its file size equals the catalogue's, and the phone's
 * stamp is then read and compared to give the state. IsSafeSubUrl screens the record's address
 * before it becomes part of a path.
 */
#include "catalogue/CheckData.h"

#include "device/Device.h"
#include "device/PcFile.h"

#include "core/FsUtil.h"

#include <cstring>
#include <string>

bool IsSafeSubUrl(std::u16string_view subUrl) {
    if (!subUrl.empty() && kestrel::Fs::IsSeparator(subUrl.front()))
        return false;
    for (const char16_t c : subUrl)
        if (c < 0x20 || c == 0x7F || c == u':')
            return false;
    // Tests whole segments, so "a/../b" is refused while "a..b" passes. The <= lets a trailing
    // separator yield one last empty segment before the loop ends.
    for (std::size_t start = 0; start <= subUrl.size();) {
        std::size_t end = subUrl.find_first_of(u"/\\", start);
        if (end == std::u16string_view::npos)
            end = subUrl.size();
        if (subUrl.substr(start, end - start) == u"..")
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

// One existing folder is enough. The folders already begin with a backslash, so they are appended
// directly.
bool HoldsAnyFolder(CDevice* pDevice, const char16_t* pszPndPath, const tagKSDataVer& r) {
    for (const std::u16string& folder : PackageFolders(r)) {
        const std::u16string path = std::u16string(U16View(pszPndPath)) + folder;
        const std::uint32_t attr = pDevice->PNDGetFileAttributes(path.c_str());
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    return false;
}

}  // namespace

std::int32_t CheckPngDataZip(CDevice* pDevice, const char16_t* pszSubPath, const char16_t* pszPndPath,
                             tagKSDataVer* pDataVers, std::int32_t nCityNum) {
    if (nCityNum <= 0 || !pDataVers)
        return 0;
    const std::u16string base = std::u16string(U16View(pszSubPath)) + u"\\";
    for (std::int32_t i = 0; i < nCityNum; ++i) {
        tagKSDataVer& r = pDataVers[i];
        if (r.szVer[0] == 0) {
            r.nState = STATE_NO_DATA;
            continue;
        }
        // Records after this point keep their earlier state, so a result of 0 means the list is
        // only partly examined.
        if (pDevice && pDevice->m_bCancel)
            return 0;
        // A path that does not fit a path buffer cannot name a package we downloaded:
        // such a package simply counts as not on the PC.
        const std::u16string zip = base + std::u16string(U16View(r.szSubUrl));
        if (r.nSize > 0 && zip.size() < KS_MAX_PATH && IsSafeSubUrl(U16View(r.szSubUrl))) {
            char16_t path[KS_MAX_PATH];
            (void)CStrDeal::Copy(path, zip);  // measured above
            if (PcGetFileSize(path) == r.nSize)
                std::memcpy(r.szPCVer, r.szVer, sizeof r.szPCVer);
        }
        if (pDevice)
            GetPNDDataVer(pDevice, pszPndPath, &r, r.szPNDVer);
        else
            r.szPNDVer[0] = 0;
        // Without a device the stamp was just emptied, so CompareVer gives STATE_NOT_ON_PND.
        r.nState = CompareVer(r.szVer, r.szPNDVer);
        // The phone is asked about folders only when the stamp is empty.
        r.bPndLeft = pDevice && !r.szPNDVer[0] && HoldsAnyFolder(pDevice, pszPndPath, r) ? 1 : 0;
    }
    return 1;
}
