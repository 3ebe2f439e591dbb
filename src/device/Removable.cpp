/*
 * Finds the volume a folder lies on and tells whether it is present and removable, from
 * KESTREL_REMOVABLE, /proc/self/mountinfo and sysfs. Nothing is cached: each question reads its
 * sources anew, so the answer follows a disk that was pulled out. Paths are first made normal by
 * NormalFs, the KESTREL_REMOVABLE folders are tried before the mount table, and mount points go
 * out in key form through MountPointKey.
 */
#include "device/Removable.h"

#include "core/Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string DecodeMountField(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // A first digit of at most 3 keeps the value within a byte. "\040" is 0 * 64 + 4 * 8 +
            // 0 = 32, a blank; anything that is no full escape is copied as it stands.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Works on the text only, so it also serves a folder that is gone, and links stay unresolved.
// "/a/b/../c/" becomes "/a/c".
std::string NormalFs(const std::string& p) {
    std::error_code ec;
    fs::path path(p);
    if (path.is_relative())
        path = fs::absolute(path, ec);
    std::string s = path.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// True when child is parent or lies below it (whole path components).
bool IsUnder(const std::string& child, const std::string& parent) {
    if (parent == "/")
        return !child.empty() && child[0] == '/';
    // The separator after the parent's length is what keeps "/media/ab" from counting as below
    // "/media/a".
    return child == parent || (child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 &&
                               child[parent.size()] == '/');
}

// Resolves the links in the part of the path that exists; on an error the path comes back
// unchanged.
std::string Canonical(const std::string& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : NormalFs(c.string());
}

// A file that is missing or holds no number counts as no.
bool ReadsOne(const fs::path& file) {
    std::ifstream in(file);
    int v = 0;
    return in >> v && v == 1;
}

// Climbs from the block device through its parents in sysfs. The "subsystem" link of each names
// its bus or class: a USB stick says "block" first, and "usb" only some levels up. Levels without
// the link are passed over.
bool OnUsbOrMmcBus(fs::path dev) {
    std::error_code ec;
    for (; !dev.empty() && dev != "/sys/devices" && dev != dev.root_path(); dev = dev.parent_path()) {
        const fs::path target = fs::read_symlink(dev / "subsystem", ec);
        if (ec)
            continue;
        const std::string name = target.filename().string();
        if (name == "usb" || name == "mmc")
            return true;
    }
    return false;
}

// The result points into table, which must therefore outlive it unchanged.
const tagMountEntry* FindMount(const std::vector<tagMountEntry>& table, const std::string& mp) {
    // The last entry wins: a later mount on the same point hides the earlier one.
    const tagMountEntry* found = nullptr;
    for (const auto& e : table)
        if (e.strMountPoint == mp)
            found = &e;
    return found;
}

}  // namespace

std::vector<tagMountEntry> ReadMountTable() {
    std::vector<tagMountEntry> table;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint;
        if (!(fields >> id >> parent >> devno >> root >> mountPoint))
            continue;
        tagMountEntry e;
        e.strMountPoint = DecodeMountField(mountPoint);
        e.nMountId = std::strtoul(id.c_str(), nullptr, 10);
        // "8:17" gives major 8 and minor 17.
        const auto colon = devno.find(':');
        if (colon != std::string::npos) {
            e.nMajor = static_cast<unsigned>(std::strtoul(devno.c_str(), nullptr, 10));
            e.nMinor = static_cast<unsigned>(std::strtoul(devno.c_str() + colon + 1, nullptr, 10));
        }
        // The type follows the optional fields and their "-" end mark.
        for (std::string field; fields >> field;)
            if (field == "-") {
                fields >> e.strType;
                break;
            }
        table.push_back(std::move(e));
    }
    return table;
}

std::vector<std::string> RemovableFolders() {
    std::vector<std::string> out;
    const char* env = std::getenv("KESTREL_REMOVABLE");
    if (!env)
        return out;
    std::string all(env);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        // Empty parts are skipped, so "/a::/b" names two folders and an empty variable none.
        if (end > start)
            out.push_back(NormalFs(all.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::u16string NormalMountPoint(std::u16string_view mountPoint) {
    if (mountPoint.empty())
        return {};
    return MountPointKey(NormalFs(ToFsPath(mountPoint)));
}

std::u16string MountPointKey(std::string_view fsPath) {
    std::u16string key = Utf8ToU16(fsPath);
    // A backslash in a real path belongs to a name, while in the records' form it would separate,
    // so it is swapped for kNameBackslash.
    for (char16_t& c : key)
        if (c == u'\\')
            c = kNameBackslash;
    return key;
}

bool IsRemovableVolume(std::u16string_view mountPoint) {
    if (mountPoint.empty())
        return false;
    const std::string mp = NormalFs(ToFsPath(mountPoint));
    for (const auto& folder : RemovableFolders())
        if (folder == mp)
            return true;
    const auto table = ReadMountTable();
    const tagMountEntry* e = FindMount(table, mp);
    // The table holds resolved paths, so a mount point reached through a link is found only by its
    // canonical form.
    if (!e)
        e = FindMount(table, Canonical(mp));
    // Major 0 is the kernel's mark for mounts without a block device of their own, such as tmpfs
    // or network shares; sysfs has no disk to ask about.
    if (!e || e->nMajor == 0)
        return false;
    std::error_code ec;
    // Resolved to its real place in sysfs, so that parent_path leads to the disk and on to the
    // bus.
    const fs::path dev =
        fs::canonical("/sys/dev/block/" + std::to_string(e->nMajor) + ":" + std::to_string(e->nMinor), ec);
    if (ec)
        return false;
    if (ReadsOne(dev / "removable"))
        return true;
    // A partition has no "removable" file; for sdb1 it is read from sdb, the folder above.
    if (fs::exists(dev / "partition", ec) && ReadsOne(dev.parent_path() / "removable"))
        return true;
    return OnUsbOrMmcBus(dev);
}

bool IsVolumePresent(std::u16string_view mountPoint) {
    if (mountPoint.empty())
        return false;
    const std::string mp = NormalFs(ToFsPath(mountPoint));
    std::error_code ec;
    // Such a folder need not be mounted, so its existence is what counts as present.
    for (const auto& folder : RemovableFolders())
        if (folder == mp)
            return fs::is_directory(mp, ec);
    const auto table = ReadMountTable();
    return FindMount(table, mp) || FindMount(table, Canonical(mp));
}

std::u16string VolumeOfFolder(std::u16string_view folder) {
    if (folder.empty())
        return {};
    const std::string path = NormalFs(ToFsPath(folder));
    const std::string canon = Canonical(path);
    std::string best;
    // The longest match wins, so a folder named inside another answers for itself. Both forms are
    // compared, and the folder is returned as the variable names it, not resolved.
    for (const auto& f : RemovableFolders())
        if ((IsUnder(path, f) || IsUnder(canon, Canonical(f))) && f.size() > best.size())
            best = f;
    if (!best.empty())
        return MountPointKey(best);
    // best is still empty here. The deepest mount point wins, "/media/x" over "/", and >= lets a
    // later mount on the same point replace the earlier one, as in FindMount.
    for (const auto& e : ReadMountTable())
        if (IsUnder(canon, e.strMountPoint) && e.strMountPoint.size() >= best.size())
            best = e.strMountPoint;
    return MountPointKey(best);
}
