#include "operations/CardSpace.h"

#include "core/Log.h"
#include "device/Removable.h"
#include "operations/OprtData.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr long kFuseMagic = 0x65735546;

// FAT keeps a short entry plus one long-name entry per 13 characters, exFAT two entries
// plus one per 15; 32 bytes each. The larger of the two.
std::int64_t SlotBytes(std::size_t nameUnits) {
    return 32 * (2 + static_cast<std::int64_t>((nameUnits + 12) / 13));
}

std::int64_t RoundUp(std::uint64_t bytes, std::int64_t unit) {
    const std::uint64_t u = static_cast<std::uint64_t>(unit);
    const std::uint64_t units = bytes / u + (bytes % u != 0);
    return units > static_cast<std::uint64_t>(INT64_MAX / 4) / u ? INT64_MAX / 4
                                                                 : static_cast<std::int64_t>(units * u);
}

// A FAT card, also when it is read through FUSE (fusefat).
bool OnFat(int rootFd) {
    struct statfs sf {};
    if (::fstatfs(rootFd, &sf) != 0)
        return false;
    if (sf.f_type == MSDOS_SUPER_MAGIC)
        return true;
    struct stat st {};
    if (sf.f_type != kFuseMagic || ::fstat(rootFd, &st) != 0)
        return false;
    for (const tagMountEntry& e : ReadMountTable())
        if (e.nMajor == major(st.st_dev) && e.nMinor == minor(st.st_dev))
            return e.strType == "fuse.fusefat";
    return false;
}

struct Node {
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t slotBytes = 0;  // of the names it holds, for a folder
};

// Every path the package makes, its folders included, relative and "/"-separated; the
// root is "".
std::map<std::u16string, Node> Tree(const std::vector<kestrel::TZipListItem>& items) {
    std::map<std::u16string, Node> tree;
    tree[u""].folder = true;
    for (const kestrel::TZipListItem& item : items) {
        std::u16string path = ToNativePath(item.strName);
        path.erase(0, path.find_first_not_of(u'/'));
        while (!path.empty() && path.back() == u'/')
            path.pop_back();
        if (path.empty())
            continue;
        std::size_t from = 0;
        for (;;) {
            const std::size_t slash = path.find(u'/', from);
            const bool last = slash == std::u16string::npos;
            const std::u16string here = path.substr(0, last ? path.size() : slash);
            const auto [it, made] = tree.try_emplace(here);
            if (made)
                tree[from ? path.substr(0, from - 1) : u""].slotBytes += SlotBytes(here.size() - from);
            if (!last || item.bFolder)
                it->second.folder = true;
            else
                it->second.size = std::max(it->second.size, item.nSize);
            if (last)
                break;
            from = slash + 1;
        }
    }
    return tree;
}

}  // namespace

bool MeasureOnCard(HZIP zip, int rootFd, CardNeed* need) {
    std::vector<kestrel::TZipListItem> items;
    struct statvfs vfs {};
    if (!need || kestrel::ListZip(zip, &items) != ZR_OK || ::fstatvfs(rootFd, &vfs) != 0)
        return false;
    const std::int64_t unit = static_cast<std::int64_t>(vfs.f_frsize  ? vfs.f_frsize
                                                        : vfs.f_bsize ? vfs.f_bsize
                                                                      : 512);
    CardNeed n;
    n.bFat = OnFat(rootFd);
    n.nFreeEntries = vfs.f_files != 0 ? static_cast<std::int64_t>(vfs.f_ffree) : -1;
    for (const auto& [path, node] : Tree(items)) {
        if (!node.folder) {
            n.nBytes += RoundUp(node.size, unit);
            ++n.nEntries;
            if (node.size >= n.nLargest) {
                n.nLargest = node.size;
                n.strLargest = path;
            }
            continue;
        }
        // A folder already there costs nothing new: what it holds of the old version goes
        // with it, and that is not counted as freed either.
        struct stat st {};
        if (path.empty() || ::fstatat(rootFd, ToFsPath(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        n.nBytes += std::max(unit, RoundUp(static_cast<std::uint64_t>(node.slotBytes), unit));
        ++n.nEntries;
    }
    *need = std::move(n);
    return true;
}

bool MeasurePackageOnCard(const char16_t* pszZipPath, const char16_t* pszPndPath, CardNeed* need) {
    if (U16Len(pszZipPath) >= KS_MAX_PATH)
        return false;
    const ZipHandle zip(OpenZip(pszZipPath, ""));
    const std::string root = ToFsPath(U16View(pszPndPath));
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = zip && fd >= 0 && MeasureOnCard(zip.get(), fd, need);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

std::int32_t IsPndRoomFor(tagOprtData& od, CDevice* pDevice, const CardNeed& need, std::int64_t nUnzipSize) {
    if (need.bFat && need.nLargest >= kFatFileLimit) {
        const std::string line = "phone card is FAT: " + U16ToUtf8(need.strLargest) + " has " +
                                 std::to_string(need.nLargest) + " bytes, a FAT file holds less than 4 GiB";
        StrLog(line.c_str(), 0);
        return ShowRefusal(
            od, kestrel::Failure(kestrel::FailureKind::Package, kFatLimitText)
                    .InEntry(need.strLargest)
                    .Because(u"文件大小 " + kestrel::SizeText(static_cast<std::int64_t>(need.nLargest))));
    }
    if (need.nFreeEntries >= 0 && need.nEntries > need.nFreeEntries) {
        const std::string line = "phone space short: need " + std::to_string(need.nEntries) +
                                 " file entries, free " + std::to_string(need.nFreeEntries);
        StrLog(line.c_str(), 0);
        return ShowRefusal(
            od, kestrel::Failure(kestrel::FailureKind::Space, kPndFullText)
                    .Because(u"需要 " + Utf8ToU16(std::to_string(need.nEntries)) + u" 个文件条目，剩余 " +
                             Utf8ToU16(std::to_string(need.nFreeEntries)) + u" 个"));
    }
    return IsPndFreeSpace(od, pDevice, std::max(nUnzipSize, need.nBytes));
}
