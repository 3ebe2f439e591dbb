/*
 * Estimates what a package will occupy on a card and decides whether it fits. The zip listing
 * becomes a tree of files and folders, whose sizes are rounded up to the card's allocation unit
 * and summed into a CardNeed. The unit comes from the file system, or for FUSE mounts from the
 * boot sector and then a probe file. IsPndRoomFor takes the finished CardNeed, so measuring has to
 * come first. In the functions that look for the unit, 0 means it could not be found.
 */
#include "operations/CardSpace.h"

#include "core/Log.h"
#include "core/UniqueFd.h"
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
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr long kExFatMagic = 0x2011BAB0;
constexpr std::size_t kSectorBytes = 512;
constexpr const char* kProbeName = ".kestrel-probe";

// FAT keeps a short entry plus one long-name entry per 13 characters, exFAT two entries
// plus one per 15; 32 bytes each. The larger of the two.
std::int64_t SlotBytes(std::size_t nameUnits) {
    // An 8-character name takes 3 entries, 96 bytes; 14 characters need a second long-name entry,
    // 128 bytes.
    return 32 * (2 + static_cast<std::int64_t>((nameUnits + 12) / 13));
}

std::int64_t RoundUp(std::uint64_t bytes, std::int64_t unit) {
    const std::uint64_t u = static_cast<std::uint64_t>(unit);
    // Dividing first avoids the overflow that bytes + u - 1 could cause. 5000 bytes at a unit of
    // 4096 make 2 units, 8192 bytes; 0 bytes stay 0. The unit must be above zero.
    const std::uint64_t units = bytes / u + (bytes % u != 0);
    // An absurd size is capped at a quarter of the range, so adding it to an ordinary total does
    // not overflow.
    return units > static_cast<std::uint64_t>(INT64_MAX / 4) / u ? INT64_MAX / 4
                                                                 : static_cast<std::int64_t>(units * u);
}

// FUSE file systems share one magic number, so the mount's type has to be looked up by device
// number.
bool OnFuseFat(int rootFd, const struct statfs& sf) {
    struct stat st {};
    if (sf.f_type != kFuseMagic || ::fstat(rootFd, &st) != 0)
        return false;
    for (const tagMountEntry& e : ReadMountTable())
        if (e.nMajor == major(st.st_dev) && e.nMinor == minor(st.st_dev))
            return e.strType == "fuse.fusefat";
    return false;
}

// A FAT card, also when it is read through FUSE (fusefat).
bool OnFat(int rootFd) {
    struct statfs sf {};
    if (::fstatfs(rootFd, &sf) != 0)
        return false;
    return sf.f_type == MSDOS_SUPER_MAGIC || OnFuseFat(rootFd, sf);
}

// The source of the mount that holds dev ("/dev/sdb1", an image, or a FUSE program's
// name), from this process's mount table.
std::string MountSource(dev_t dev) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string devno = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, number;
        if (!(fields >> id >> parent >> number) || number != devno)
            continue;
        // The type and the source follow the optional fields and their "-" end mark.
        for (std::string field; fields >> field;)
            if (field == "-") {
                std::string type, source;
                fields >> type >> source;
                return source;
            }
    }
    return {};
}

std::int64_t ClusterBehind(dev_t dev) {
    const std::string source = MountSource(dev);
    // A FUSE source may be a bare program name, which is no path to open.
    if (source.empty() || source.front() != '/')
        return 0;
    const CUniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char sector[kSectorBytes];
    // A short read counts as failure, since the rest of the buffer would be uninitialised.
    if (!fd.Valid() || ::pread(fd.Get(), sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector))
        return 0;
    return BootSectorCluster(sector);
}

// What the card gives a file of one byte. fusefat counts a file's blocks by its size and
// names the cluster as its I/O block instead.
std::int64_t ProbeUnit(int rootFd) {
    ::unlinkat(rootFd, kProbeName, 0);
    // O_EXCL demands a new file, which is why a probe left by an interrupted run is removed first.
    CUniqueFd fd(::openat(rootFd, kProbeName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.Valid())
        return 0;
    struct stat st {};
    // The sync comes before fstat because a file system may not assign blocks until the data is
    // written out.
    const bool ok = ::write(fd.Get(), "k", 1) == 1 && ::fsync(fd.Get()) == 0 && ::fstat(fd.Get(), &st) == 0;
    // Closed before the unlink, as libfuse can keep a deleted file that is still open under a
    // hidden name.
    fd.Close();
    ::unlinkat(rootFd, kProbeName, 0);
    return ok ? std::max<std::int64_t>(st.st_blocks * 512, st.st_blksize) : 0;
}

struct Node {
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t slotBytes = 0;  // of the names it holds, for a folder
};

// Every path the package makes, its folders included, relative and "/"-separated; the
// root is "".
std::map<std::u16string, Node> Tree(const std::vector<kestrel::TZipListItem>& items) {
    // Walks each path from the root down: "a/b/c.txt" makes "a", "a/b" and "a/b/c.txt", and
    // charges each name to the folder above it.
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
            // Names are charged once, when first seen, so folders shared by many items are not
            // counted again. Map insertions leave the iterator valid.
            if (made)
                tree[from ? path.substr(0, from - 1) : u""].slotBytes += SlotBytes(here.size() - from);
            if (!last || item.bFolder)
                it->second.folder = true;
            else
                it->second.size = std::max(it->second.size, item.nSize);
            // A file listed twice has kept its larger size by now, and a path used as a folder
            // anywhere stays a folder.
            if (last)
                break;
            from = slash + 1;
        }
    }
    return tree;
}

}  // namespace

bool RenamesFolders(int rootFd) {
    struct statfs sf {};
    // A card that cannot be asked also gets false, the cautious answer.
    return ::fstatfs(rootFd, &sf) == 0 && !OnFuseFat(rootFd, sf);
}

std::int64_t BootSectorCluster(std::span<const unsigned char> s) {
    if (s.size() < kSectorBytes || s[510] != 0x55 || s[511] != 0xAA)
        return 0;
    // exFAT stores powers of two: shifts 9 and 6 give 1 << 15, a cluster of 32768 bytes. The sum
    // is limited to 25, which is 32 MiB.
    if (std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0) {
        const unsigned sectorShift = s[108], clusterShift = s[109];
        if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25)
            return 0;
        return std::int64_t{1} << (sectorShift + clusterShift);
    }
    // The sector size is little-endian: bytes 0x00 and 0x02 make 512, and 64 sectors per cluster
    // give 32768.
    const unsigned sectorBytes = s[11] | (s[12] << 8), perCluster = s[13];
    // The type label, which other file systems with the same fields at the start lack.
    const bool fat =
        std::memcmp(s.data() + 82, "FAT32", 5) == 0 || std::memcmp(s.data() + 54, "FAT1", 4) == 0;
    const bool jump = fat && (s[0] == 0xEB || s[0] == 0xE9);
    const bool sectorOk = sectorBytes >= 512 && sectorBytes <= 4096 && (sectorBytes & (sectorBytes - 1)) == 0;
    const bool clusterOk = perCluster != 0 && (perCluster & (perCluster - 1)) == 0;
    return jump && sectorOk && clusterOk ? std::int64_t{sectorBytes} * perCluster : 0;
}

std::int64_t CardUnit(int rootFd) {
    struct statfs sf {};
    struct stat st {};
    if (::fstatfs(rootFd, &sf) != 0 || ::fstat(rootFd, &st) != 0)
        return 0;
    const std::int64_t told = sf.f_frsize ? sf.f_frsize : sf.f_bsize ? sf.f_bsize : 512;
    // FAT and exFAT in the kernel give the cluster as the block size.
    if (sf.f_type == MSDOS_SUPER_MAGIC || sf.f_type == kExFatMagic)
        return std::max<std::int64_t>(told, sf.f_bsize);
    if (sf.f_type != kFuseMagic)
        return told;
    // The boot sector is tried first because the probe has to write to the card.
    if (const std::int64_t cluster = ClusterBehind(st.st_dev))
        return cluster;
    // A failed probe returns 0, so the file system's own figure stands.
    return std::max(told, ProbeUnit(rootFd));
}

bool MeasureOnCard(HZIP zip, int rootFd, CardNeed* need, CardStart start) {
    std::vector<kestrel::TZipListItem> items;
    struct statvfs vfs {};
    if (!need || kestrel::ListZip(zip, &items) != ZR_OK || ::fstatvfs(rootFd, &vfs) != 0)
        return false;
    const std::int64_t unit = CardUnit(rootFd);
    if (unit <= 0)
        return false;
    CardNeed n;
    n.bFat = OnFat(rootFd);
    // Zero total files means the file system keeps no such count; -1 makes IsPndRoomFor skip that
    // check.
    n.nFreeEntries = vfs.f_files != 0 ? static_cast<std::int64_t>(vfs.f_ffree) : -1;
    for (const auto& [path, node] : Tree(items)) {
        if (!node.folder) {
            // An empty file adds no bytes here but still takes an entry.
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
        if (path.empty() || (start == CardStart::AsItIs &&
                             ::fstatat(rootFd, ToFsPath(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0))
            continue;
        // The names decide a large folder's size: 100 names of 8 characters take 9600 bytes, so
        // 12288 at a unit of 4096.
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
    // MeasureOnCard writes need only on success, so a false result leaves the caller's record as
    // it was.
    const bool ok = zip && fd >= 0 && MeasureOnCard(zip.get(), fd, need);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

std::int32_t IsPndRoomFor(tagOprtData& od, CDevice* pDevice, const CardNeed& need, std::int64_t nUnzipSize) {
    // Checked first, since freeing space cannot help here. Exactly 4294967296 bytes is already
    // refused: FAT's 32-bit size field ends one below.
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
    // The byte check uses the larger figure, as rounding can lift many small files well above
    // their unpacked size.
    return IsPndFreeSpace(od, pDevice, std::max(nUnzipSize, need.nBytes));
}
