#include "operations/OprtData.h"

#include "device/Device.h"
#include "core/KSPath.h"
#include "device/PcFile.h"
#include "device/Removable.h"

#include <string>

namespace {

// Space is counted in units of 1204 KiB, as the tool always has.
constexpr std::int64_t kSpaceUnit = 1232896;
constexpr std::int64_t kPcMinUnits = 500;
constexpr std::int64_t kPndMinUnits = 50;

FreeSpaceQuery g_pcQuery;
FreeSpaceQuery g_pndQuery;

}  // namespace

void SetPcFreeSpaceQuery(FreeSpaceQuery fn) { g_pcQuery = std::move(fn); }
void SetPndFreeSpaceQuery(FreeSpaceQuery fn) { g_pndQuery = std::move(fn); }

SpaceCheck CheckPcFreeSpace(std::int64_t dwSize) {
    SpaceCheck c;
    c.bKnown = g_pcQuery ? g_pcQuery(g_stPath.szDataPath, &c.nFree)
                         : PcGetFreeSpace(g_stPath.szDataPath, nullptr, &c.nFree);
    if (!c.bKnown)
        c.nFree = 0;
    c.bEnough = (c.nFree - dwSize) / kSpaceUnit >= kPcMinUnits;
    return c;
}

SpaceCheck CheckPndFreeSpace(CDevice* pDevice, std::int64_t dwSize) {
    SpaceCheck c;
    if (g_pndQuery)
        c.bKnown = g_pndQuery(pDevice ? pDevice->m_szAppPath : u"", &c.nFree);
    else if (pDevice)
        c.bKnown = pDevice->PNDGetFreeSpace(pDevice->m_szAppPath, nullptr, &c.nFree);
    if (!c.bKnown)
        c.nFree = 0;
    c.bEnough = (c.nFree - dwSize) / kSpaceUnit >= kPndMinUnits;
    return c;
}

std::int32_t IsPcFreeSpace(std::int64_t dwSize) {
    if (CheckPcFreeSpace(dwSize).bEnough)
        return 1;
    // The drive letter of the text is the mount point of the data folder's volume.
    std::u16string drive = VolumeOfFolder(U16View(g_stPath.szDataPath));
    if (drive.empty())
        drive = ToNativePath(U16View(g_stPath.szDataPath)).substr(0, 1);
    SetOprtText(u"本地硬盘 " + drive + u" 盘的容量不够，请删除部分文件！");
    SendShowMsg();
    g_stOprtData.bMsgShown = 1;
    return 0;
}

std::int32_t IsPndFreeSpace(CDevice* pDevice, std::int64_t dwSize) {
    if (CheckPndFreeSpace(pDevice, dwSize).bEnough)
        return 1;
    SetOprtText(u"SD卡的容量不够，请删除部分数据!");
    SendShowMsg();
    g_stOprtData.bMsgShown = 1;
    return 0;
}
