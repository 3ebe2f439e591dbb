#include "operations/InstallPlan.h"

#include "archive/ZipCheck.h"
#include "archive/ZipTarget.h"
#include "core/FdIo.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/UniqueFd.h"
#include "operations/StagedSwap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A name longer than this cannot be made; 255 bytes where the card does not say.
constexpr long kDefaultNameMax = 255;

enum class PlanFault { None, FolderInTheWay, FileInTheWay, NameTooLong, OtherStamp, OtherFolder, WorkFolder };

struct TPlanFault {
    PlanFault fault = PlanFault::None;
    std::u16string what;  // the card's path, the name part, or the other record's name
    std::size_t bytes = 0;
};

using FileId = std::pair<dev_t, ino_t>;

std::u16string PlanQuoted(std::u16string_view s) { return u"“" + std::u16string(s) + u"”"; }

long NameMax(int rootFd) {
    errno = 0;
    const long max = ::fpathconf(rootFd, _PC_NAME_MAX);
    return max > 0 ? max : kDefaultNameMax;
}

// The folder `rel` below the root, as the removal will find it: its identity when it is
// there as a folder reached without a link.
bool FolderId(int rootFd, std::u16string_view rel, FileId* id) {
    CUniqueFd dir(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (std::u16string_view part : TargetComponents(rel)) {
        if (!dir.Valid())
            return false;
        dir = CUniqueFd(OpenFolderAt(dir.Get(), ToFsPath(part)));
    }
    struct stat st {};
    if (!dir.Valid() || ::fstat(dir.Get(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

std::u16string Joined(const std::vector<std::u16string_view>& parts, std::size_t count) {
    std::u16string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? u"/" : u"") + std::u16string(parts[i]);
    return path;
}

// Walks each entry's path on the card as the unpack will: a folder that goes with the
// older version ends the walk (all below it is made anew), a missing part too. The
// folders already judged are remembered, so that thousands of entries in a few folders
// ask the card about each folder once; the folder last walked into stays open for the
// next entry, which mostly lies beside it.
class CCardWalk {
public:
    CCardWalk(int rootFd, const std::set<FileId>& removed) : m_rootFd(rootFd), m_removed(removed) {}

    // False with errno when the card could not be asked.
    bool Meets(std::u16string_view name, bool folder, TPlanFault* fault) {
        const std::vector<std::u16string_view> parts = TargetComponents(name);
        std::string prefix;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const bool last = k + 1 == parts.size();
            const std::string parent = prefix;
            prefix += (k ? "/" : "") + ToFsPath(parts[k]);
            auto seen = m_seen.find(prefix);
            if (seen == m_seen.end()) {
                Seen now;
                if (!Look(parent, k, parts, &now))
                    return false;
                seen = m_seen.emplace(prefix, now).first;
            }
            switch (seen->second) {
            case Seen::Missing:
            case Seen::Removed:
                return true;
            case Seen::Folder:
                // An existing folder is no file's place; as a folder entry it is simply there.
                if (last && !folder)
                    *fault = {PlanFault::FolderInTheWay, Joined(parts, k + 1)};
                continue;
            case Seen::File:
                // A file or link: replaced when it is the entry's own file, never walked through.
                if (!last || folder)
                    *fault = {PlanFault::FileInTheWay, Joined(parts, k + 1)};
                return true;
            }
        }
        return true;
    }

private:
    enum class Seen { Missing, Removed, Folder, File };

    // What the card has at part k, below the folder `parent` (the first k parts, every one
    // a folder that stays).
    bool Look(const std::string& parent, std::size_t k, const std::vector<std::u16string_view>& parts,
              Seen* seen) {
        if (!OpenParent(parent, k, parts))
            return false;
        struct stat st {};
        if (::fstatat(m_dir.Get(), ToFsPath(parts[k]).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *seen = Seen::Missing;
            return errno == ENOENT;
        }
        if (!S_ISDIR(st.st_mode))
            *seen = Seen::File;
        else
            *seen = m_removed.count({st.st_dev, st.st_ino}) ? Seen::Removed : Seen::Folder;
        return true;
    }

    bool OpenParent(const std::string& parent, std::size_t k, const std::vector<std::u16string_view>& parts) {
        if (m_dir.Valid() && m_dirPath == parent)
            return true;
        m_dirPath.clear();
        m_dir = CUniqueFd(::fcntl(m_rootFd, F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; i < k && m_dir.Valid(); ++i)
            m_dir = CUniqueFd(OpenFolderAt(m_dir.Get(), ToFsPath(parts[i])));
        if (!m_dir.Valid())
            return false;
        m_dirPath = parent;
        return true;
    }

    int m_rootFd;
    const std::set<FileId>& m_removed;
    std::unordered_map<std::string, Seen> m_seen;
    CUniqueFd m_dir;
    std::string m_dirPath;
};

// Every record's folders and stamp file by their keys, to know whose place an entry is.
class COwners {
public:
    COwners(const tagKSDataVer& self, std::span<const tagKSDataVer> catalogue) {
        AddOwn(self);
        for (const tagKSDataVer& r : catalogue) {
            if (&r == &self || SameData(r, self))
                continue;
            for (const std::u16string& folder : PackageFolders(r)) {
                // A folder that names the data root itself would claim every entry.
                if (std::u16string key = TargetKey(folder); !key.empty())
                    m_folders.emplace(std::move(key), &r);
            }
            if (std::u16string stamp = TargetKey(U16View(r.szVerFile)); !stamp.empty())
                m_stamps.emplace(std::move(stamp), &r);
        }
    }

    // The other record whose stamp the key names, or in whose folder it lies (the
    // innermost folder decides: the record's own nested folder is its own); else null.
    const tagKSDataVer* Stamp(const std::u16string& key) const {
        if (key == m_ownStamp)
            return nullptr;
        const auto at = m_stamps.find(key);
        return at == m_stamps.end() ? nullptr : at->second;
    }
    const tagKSDataVer* Folder(const std::u16string& key) const {
        for (std::size_t cut = key.size();;) {
            const std::u16string prefix = key.substr(0, cut);
            if (m_own.count(prefix))
                return nullptr;
            if (const auto at = m_folders.find(prefix); at != m_folders.end())
                return at->second;
            cut = key.rfind(u'/', cut - 1);
            if (cut == std::u16string::npos || cut == 0)
                return nullptr;
        }
    }

private:
    static bool SameData(const tagKSDataVer& a, const tagKSDataVer& b) {
        return a.nType == b.nType && TargetKey(U16View(a.szSubDir)) == TargetKey(U16View(b.szSubDir)) &&
               TargetKey(U16View(a.szVerFile)) == TargetKey(U16View(b.szVerFile));
    }
    void AddOwn(const tagKSDataVer& r) {
        for (const std::u16string& folder : PackageFolders(r))
            m_own.insert(TargetKey(folder));
        m_ownStamp = TargetKey(U16View(r.szVerFile));
    }

    std::set<std::u16string> m_own;
    std::u16string m_ownStamp;
    std::unordered_map<std::u16string, const tagKSDataVer*> m_folders;
    std::unordered_map<std::u16string, const tagKSDataVer*> m_stamps;
};

// The first fault of one entry: its names, whose place it is, then the card.
bool CheckEntry(const kestrel::TZipListItem& e, long nameMax, const COwners& owners, CCardWalk& card,
                TPlanFault* fault) {
    for (std::u16string_view part : TargetComponents(e.strName)) {
        if (const std::size_t bytes = ToFsPath(part).size(); bytes > static_cast<std::size_t>(nameMax)) {
            *fault = {PlanFault::NameTooLong, std::u16string(part), bytes};
            return true;
        }
    }
    const std::u16string key = TargetKey(e.strName);
    if (key.empty())
        return true;  // the data root itself
    // The install's own staging folder is no place for data.
    if (const std::u16string work = TargetKey(kStagingFolder);
        key == work || (key.starts_with(work) && key[work.size()] == u'/')) {
        *fault = {PlanFault::WorkFolder, std::u16string(kStagingFolder)};
        return true;
    }
    if (const tagKSDataVer* other = owners.Stamp(key)) {
        *fault = {PlanFault::OtherStamp, std::u16string(U16View(other->szName))};
        return true;
    }
    if (const tagKSDataVer* other = owners.Folder(key)) {
        *fault = {PlanFault::OtherFolder, std::u16string(U16View(other->szName))};
        return true;
    }
    return card.Meets(e.strName, e.bFolder, fault);
}

std::string DescribePlanFault(const TPlanFault& f, long nameMax) {
    const std::string what = U16ToUtf8(f.what);
    switch (f.fault) {
    case PlanFault::FolderInTheWay:
        return "the card holds a folder there: " + what;
    case PlanFault::FileInTheWay:
        return "its path meets a file or link on the card: " + what;
    case PlanFault::NameTooLong:
        return "the name " + what + " has " + std::to_string(f.bytes) + " bytes, the card takes " +
               std::to_string(nameMax);
    case PlanFault::OtherStamp:
        return "it would replace the stamp file of " + what;
    case PlanFault::OtherFolder:
        return "it would write into the folders of " + what;
    case PlanFault::WorkFolder:
        return "it would write into the install's staging folder " + what;
    default:
        return {};
    }
}

// What is wrong with the entry, for the reason beside its name and for the text.
std::u16string PlanProblem(const TPlanFault& f, long nameMax) {
    switch (f.fault) {
    case PlanFault::FolderInTheWay:
        return u"与手机上的文件夹" + PlanQuoted(f.what) + u"冲突";
    case PlanFault::FileInTheWay:
        return u"与手机上的文件" + PlanQuoted(f.what) + u"冲突";
    case PlanFault::NameTooLong:
        return u"的名称太长（" + Utf8ToU16(std::to_string(f.bytes)) + u"字节，手机存储卡最多" +
               Utf8ToU16(std::to_string(nameMax)) + u"字节）";
    case PlanFault::OtherStamp:
        return u"会改写其他数据" + PlanQuoted(f.what) + u"的文件";
    case PlanFault::OtherFolder:
        return u"会写入其他数据" + PlanQuoted(f.what) + u"的文件夹";
    case PlanFault::WorkFolder:
        return u"会写入本程序安装时使用的临时文件夹" + PlanQuoted(f.what);
    default:
        return {};
    }
}

}  // namespace

bool CheckInstallPlan(HZIP zip, int rootFd, const tagKSDataVer& r, std::span<const tagKSDataVer> catalogue,
                      const std::string& who, kestrel::Failure& failure) {
    failure = kestrel::Failure(kestrel::FailureKind::Package, u"").About(U16View(r.szName));
    std::vector<kestrel::TZipListItem> items;
    if (const ZRESULT zr = kestrel::ListZip(zip, &items); zr != ZR_OK) {
        StrLog(who + ": cannot list the entries for the install plan");
        failure.Because(u"无法读取数据包的目录");
        return false;
    }
    // What the removal of the installed version deletes is no obstacle.
    std::set<FileId> removed;
    if (r.szPNDVer[0] != 0) {
        for (const std::u16string& folder : PackageFolders(r)) {
            FileId id;
            if (FolderId(rootFd, folder, &id))
                removed.insert(id);
        }
    }
    const long nameMax = NameMax(rootFd);
    const COwners owners(r, catalogue);
    CCardWalk card(rootFd, removed);
    for (const kestrel::TZipListItem& e : items) {
        TPlanFault fault;
        errno = 0;
        if (!CheckEntry(e, nameMax, owners, card, &fault)) {
            const int error = errno;
            StrLog(who + ": cannot look on the card for entry " + U16ToUtf8(e.strName) + " (" +
                   std::strerror(error) + ")");
            failure = kestrel::Failure(kestrel::FailureKind::Disk, u"")
                          .About(U16View(r.szName))
                          .Because(u"无法读取手机上的文件夹")
                          .InEntry(e.strName);
            failure.error = error;
            return false;
        }
        if (fault.fault == PlanFault::None)
            continue;
        StrLog(who + ": entry " + U16ToUtf8(e.strName) + ": " + DescribePlanFault(fault, nameMax));
        const std::u16string problem = PlanProblem(fault, nameMax);
        // The name-length problem reads after the entry ("…的名称太长"), the others too.
        failure.text = u"数据包" + PlanQuoted(U16View(r.szName)) + u"中的" + PlanQuoted(e.strName) + problem +
                       u"，无法安装！";
        failure.Because(fault.fault == PlanFault::NameTooLong ? problem.substr(1) : problem)
            .InEntry(e.strName);
        return false;
    }
    return true;
}
