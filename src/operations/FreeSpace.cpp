#include "operations/OprtData.h"

#include "core/CoreSeams.h"
#include "core/KSPath.h"
#include "device/Device.h"
#include "device/PcFile.h"
#include "device/Removable.h"
#include "device/UDiskRegistry.h"

#include "core/Log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Space is counted in units of 1204 KiB, as the tool always has.
constexpr std::int64_t kSpaceUnit = 1232896;
constexpr std::int64_t kPcMinUnits = 500;
constexpr std::int64_t kPndMinUnits = 50;

// A query that failed is a failure of its own, not a full disk.
std::int32_t QueryFailed(tagOprtData& od, const char16_t* szFolder, std::u16string_view text) {
    const int error = errno;
    const std::string line =
        "free space of " + U16ToUtf8(U16View(szFolder)) + " unknown: " + std::strerror(error);
    StrLog(line.c_str(), 0);
    return ShowRefusal(
        od, kestrel::Failure(kestrel::FailureKind::Disk, text).At(ToFsPath(U16View(szFolder)), error));
}

// The PC data folder, or where it will be made: a plan on a program folder that has
// downloaded nothing yet asks the disk of the nearest folder that is there.
std::u16string PcSpaceFolder(const tagOprtData& od) {
    std::u16string folder(U16View(od.stPath.szDataPath));
    std::filesystem::path path = ToFsPath(folder);
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(path, ec))
        return folder;
    do
        path = path.parent_path();
    while (path.has_relative_path() && !std::filesystem::is_directory(path, ec));
    return FromFsPath(path.string());
}

// The card is not there to ask: pulled out, or the device handling has stopped the step
// for it. The step's result tells that in one box; a box of its own before it would be a
// second one.
bool PhoneGone(tagOprtData& od, CDevice* pDevice) {
    return od.eAbort == kestrel::FailureKind::DeviceGone || (pDevice && IsDeviceMove(pDevice));
}

}  // namespace

SpaceCheck CheckPcFreeSpace(const tagOprtData& od, std::int64_t dwSize) {
    SpaceCheck c;
    const kestrel::FreeSpaceQuery query = kestrel::Seams().pcFreeSpace;
    const std::u16string folder = PcSpaceFolder(od);
    c.bKnown = query ? query(folder.c_str(), &c.nFree) : PcGetFreeSpace(folder.c_str(), nullptr, &c.nFree);
    if (!c.bKnown)
        c.nFree = 0;
    c.bEnough = c.bKnown && (c.nFree - dwSize) / kSpaceUnit >= kPcMinUnits;
    return c;
}

SpaceCheck CheckPndFreeSpace(CDevice* pDevice, std::int64_t dwSize) {
    SpaceCheck c;
    if (const kestrel::FreeSpaceQuery query = kestrel::Seams().pndFreeSpace)
        c.bKnown = query(pDevice ? pDevice->m_szAppPath : u"", &c.nFree);
    else if (pDevice)
        c.bKnown = pDevice->PNDGetFreeSpace(pDevice->m_szAppPath, nullptr, &c.nFree);
    if (!c.bKnown)
        c.nFree = 0;
    c.bEnough = c.bKnown && (c.nFree - dwSize) / kSpaceUnit >= kPndMinUnits;
    return c;
}

std::int32_t IsPcFreeSpace(tagOprtData& od, std::int64_t dwSize) {
    const SpaceCheck c = CheckPcFreeSpace(od, dwSize);
    const int ok = c.bKnown;
    if (c.bEnough)
        return 1;
    // The drive letter of the text is the mount point of the data folder's volume.
    std::u16string drive = VolumeOfFolder(U16View(od.stPath.szDataPath));
    if (drive.empty())
        drive = ToNativePath(U16View(od.stPath.szDataPath)).substr(0, 1);
    if (!ok)
        return QueryFailed(od, od.stPath.szDataPath, u"无法读取本地硬盘 " + drive + u" 盘的可用空间！");
    return ShowRefusal(od, kestrel::Failure(kestrel::FailureKind::Space,
                                            u"本地硬盘 " + drive + u" 盘的容量不够，请删除部分文件！")
                               .At(ToFsPath(U16View(od.stPath.szDataPath)))
                               .Bytes(dwSize + kPcMinUnits * kSpaceUnit, c.nFree));
}

std::int32_t IsPndFreeSpace(tagOprtData& od, CDevice* pDevice, std::int64_t dwSize) {
    const SpaceCheck c = CheckPndFreeSpace(pDevice, dwSize);
    const int ok = c.bKnown;
    if (c.bEnough)
        return 1;
    if (!ok && PhoneGone(od, pDevice))
        return SetOprtFailure(
            od, kestrel::Failure(kestrel::FailureKind::DeviceGone, u"").Because(u"手机已断开连接"));
    if (!ok)
        return QueryFailed(od, pDevice ? pDevice->m_szAppPath : u"",
                           u"无法读取SD卡的可用空间，请检查手机是否连接！");
    const std::string line = "phone space short: need " + std::to_string(dwSize) + " bytes and " +
                             std::to_string(kPndMinUnits * kSpaceUnit) + " to spare, free " +
                             std::to_string(c.nFree);
    StrLog(line.c_str(), 0);
    // What is needed counts the room the card must keep to spare; the shortfall is what
    // the person has to free.
    const std::int64_t nNeed = dwSize + kPndMinUnits * kSpaceUnit;
    return ShowRefusal(od, kestrel::Failure(kestrel::FailureKind::Space, kPndFullText)
                               .Because(u"还差 " + kestrel::SizeText(nNeed - c.nFree))
                               .At(pDevice ? ToFsPath(U16View(pDevice->m_szAppPath)) : std::string())
                               .Bytes(nNeed, c.nFree));
}
