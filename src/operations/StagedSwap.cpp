#include "operations/StagedSwap.h"

#include "archive/ZipCheck.h"
#include "archive/ZipTarget.h"
#include "core/CoreSeams.h"
#include "core/FdIo.h"
#include "core/Log.h"
#include "core/Text.h"
#include "device/PcFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr const char* kNew = "new";
constexpr const char* kOld = "old";
constexpr const char* kList = "swap";
constexpr const char* kListPart = "swap.part";

void Step(const std::string& step) {
    if (const auto hook = kestrel::Seams().swapStep)
        hook(step);
}

std::string AreaName() { return ToFsPath(kStagingFolder); }

// The folder `name` of dirFd, made when missing; a link or file there is refused.
CUniqueFd MadeFolderAt(int dirFd, const std::string& name) {
    CUniqueFd fd(OpenFolderAt(dirFd, name));
    if (!fd.Valid() && errno == ENOENT && (::mkdirat(dirFd, name.c_str(), 0777) == 0 || errno == EEXIST))
        fd = CUniqueFd(OpenFolderAt(dirFd, name));
    return fd;
}

bool Exists(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder that holds the last part of the relative path `rel` below baseFd, walked
// without following a link (made on the way when `make`), and that last part.
CUniqueFd ParentOf(int baseFd, const std::string& rel, bool make, std::string* leaf) {
    CUniqueFd dir(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    std::size_t start = 0;
    for (std::size_t slash; dir.Valid() && (slash = rel.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string part = rel.substr(start, slash - start);
        dir = make ? MadeFolderAt(dir.Get(), part) : CUniqueFd(OpenFolderAt(dir.Get(), part));
    }
    *leaf = rel.substr(start);
    return dir;
}

// One step of the swap: `path` renamed from the staging tree into the data root, what
// stands at `aside` first moved aside ('R'); the record's folder `path` moved aside ('D');
// a folder around the data made where missing ('M').
struct TUnit {
    char kind = 'R';
    std::string path;
    std::string aside;
};

std::string Encoded(const std::vector<TUnit>& units) {
    std::string text;
    for (const TUnit& u : units) {
        text += u.kind;
        text += u.path;
        text += '\0';
        text += u.aside;
        text += '\0';
    }
    return text;
}

// A path of the list read back from the card: relative, every part a name, so that no
// list, however damaged, reaches outside the data root.
bool Confined(const std::string& path) {
    if (path.empty())
        return true;
    for (std::size_t start = 0, end; start <= path.size(); start = end + 1) {
        end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool Decoded(const std::string& text, std::vector<TUnit>* units) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end1 = text.find('\0', at);
        const std::size_t end2 = end1 == std::string::npos ? end1 : text.find('\0', end1 + 1);
        if (end2 == std::string::npos || std::strchr("RDM", text[at]) == nullptr || end1 == at + 1)
            return false;
        TUnit u{text[at], text.substr(at + 1, end1 - at - 1), text.substr(end1 + 1, end2 - end1 - 1)};
        if (!Confined(u.path) || !Confined(u.aside))
            return false;
        units->push_back(std::move(u));
        at = end2 + 1;
    }
    return true;
}

bool ReadAll(int dirFd, const char* name, std::string* text) {
    const CUniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(buf, static_cast<std::size_t>(n));
    }
}

// Written beside, on the card, then renamed: the list is there whole or not at all.
bool WriteList(int areaFd, const std::string& text) {
    CUniqueFd fd(::openat(areaFd, kListPart, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.Valid())
        return false;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd.Get()) == 0 && fd.Close() && ::renameat(areaFd, kListPart, areaFd, kList) == 0;
}

// Moves what stands at `rel` below the data root into the "old" folder, replacing what an
// earlier run left there.
bool MoveAside(int rootFd, int oldFd, const std::string& rel) {
    std::string leaf;
    const CUniqueFd from = ParentOf(rootFd, rel, false, &leaf);
    if (!from.Valid() || !Exists(from.Get(), leaf))
        return errno == ENOENT;
    const CUniqueFd to = ParentOf(oldFd, rel, true, &leaf);
    if (!to.Valid())
        return false;
    if (Exists(to.Get(), leaf) && !PcDeleteFolderAt(to.Get(), FromFsPath(leaf).c_str(), u"*.*"))
        return false;
    if (::renameat(from.Get(), leaf.c_str(), to.Get(), leaf.c_str()) != 0)
        return false;
    Step("aside " + rel);
    return true;
}

// Does the renames of the list that are not done yet: a unit whose staged copy is gone
// was renamed into place already. So a swap stopped anywhere is finished by running it
// again.
bool RollForward(int rootFd, int areaFd, const std::vector<TUnit>& units) {
    const CUniqueFd newFd(OpenFolderAt(areaFd, kNew));
    const CUniqueFd oldFd = MadeFolderAt(areaFd, kOld);
    if (!oldFd.Valid() || (!newFd.Valid() && errno != ENOENT))
        return false;
    for (const TUnit& u : units) {
        std::string leaf;
        if (u.kind == 'D') {
            if (!MoveAside(rootFd, oldFd.Get(), u.path))
                return false;
            continue;
        }
        if (u.kind == 'M') {
            const CUniqueFd at = ParentOf(rootFd, u.path, true, &leaf);
            if (!at.Valid() || !MadeFolderAt(at.Get(), leaf).Valid())
                return false;
            continue;
        }
        const CUniqueFd from = newFd.Valid() ? ParentOf(newFd.Get(), u.path, false, &leaf) : CUniqueFd();
        if (!from.Valid() || !Exists(from.Get(), leaf))
            continue;
        if (!u.aside.empty() && !MoveAside(rootFd, oldFd.Get(), u.aside))
            return false;
        const CUniqueFd to = ParentOf(rootFd, u.path, true, &leaf);
        if (!to.Valid() || ::renameat(from.Get(), leaf.c_str(), to.Get(), leaf.c_str()) != 0)
            return false;
        Step("in " + u.path);
    }
    return true;
}

// Removes the staging folder; its list first, so that a removal stopped half way is
// never taken for a swap to finish.
bool RemoveArea(int rootFd) {
    const CUniqueFd area(OpenFolderAt(rootFd, AreaName()));
    if (area.Valid() && ::unlinkat(area.Get(), kList, 0) != 0 && errno != ENOENT)
        return false;
    return PcDeleteFolderAt(rootFd, std::u16string(kStagingFolder).c_str(), u"*.*") != 0;
}

bool IsBelowKey(const std::u16string& key, const std::u16string& folder) {
    return key == folder ||
           (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == u'/');
}

// The renames that put the staged tree in place: a record's folder as a whole, any other
// file one by one (the folders around it stay, as other data lives there too); the
// record's folders the package no longer has go aside first, and the unit that holds the
// stamp comes last, so that the stamp names the new version only once all of it is there.
bool PlanUnits(int newFd, const tagKSDataVer& r, std::vector<TUnit>* units) {
    std::vector<std::pair<std::u16string, std::string>> folders;  // key, the record's spelling
    // Without an installed version nothing of the card's is replaced: what stands in the
    // record's folders stays beside the new files.
    const std::vector<std::u16string> own =
        r.szPNDVer[0] != 0 ? PackageFolders(r) : std::vector<std::u16string>{};
    for (const std::u16string& folder : own) {
        std::u16string key = TargetKey(folder);
        std::string spelled;
        for (std::u16string_view part : TargetComponents(folder))
            spelled += (spelled.empty() ? "" : "/") + ToFsPath(part);
        if (!key.empty())
            folders.emplace_back(std::move(key), std::move(spelled));
    }

    std::vector<TUnit> found;
    std::set<std::u16string> matched;
    std::function<bool(int, const std::string&)> walk = [&](int dirFd, const std::string& rel) {
        std::vector<std::string> names;
        DIR* dir = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
        if (!dir)
            return false;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = rel.empty() ? name : rel + "/" + name;
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            if (!S_ISDIR(st.st_mode)) {
                found.push_back({'R', path, {}});
                continue;
            }
            const std::u16string key = TargetKey(FromFsPath(path));
            const auto own =
                std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == key; });
            if (own != folders.end()) {
                found.push_back({'R', path, own->second});
                matched.insert(key);
                continue;
            }
            // Made on the card even when empty, as the unpack would.
            found.push_back({'M', path, {}});
            const CUniqueFd sub(OpenFolderAt(dirFd, name));
            if (!sub.Valid() || !walk(sub.Get(), path))
                return false;
        }
        return true;
    };
    if (!walk(newFd, {}))
        return false;
    for (const auto& [key, spelled] : folders)
        if (!matched.count(key))
            units->push_back({'D', spelled, {}});
    const std::u16string stamp = TargetKey(U16View(r.szVerFile));
    std::stable_partition(found.begin(), found.end(), [&](const TUnit& u) {
        return u.kind != 'R' || stamp.empty() || !IsBelowKey(stamp, TargetKey(FromFsPath(u.path)));
    });
    units->insert(units->end(), found.begin(), found.end());
    return true;
}

// The folders the renames go into, made before anything moves: a file in their way fails
// the swap while the installed version is still whole.
bool MakeParents(int rootFd, const std::vector<TUnit>& units) {
    for (const TUnit& u : units) {
        std::string leaf;
        if (u.kind == 'D')
            continue;
        const CUniqueFd at = ParentOf(rootFd, u.path, true, &leaf);
        if (!at.Valid() || (u.kind == 'M' && !MadeFolderAt(at.Get(), leaf).Valid()))
            return false;
    }
    return true;
}

}  // namespace

bool SettleStaging(int rootFd, const CardFlush& flush, const std::string& who) {
    if (!Exists(rootFd, AreaName()))
        return errno == ENOENT;
    const CUniqueFd area(OpenFolderAt(rootFd, AreaName()));
    std::string text;
    std::vector<TUnit> units;
    if (area.Valid() && ReadAll(area.Get(), kList, &text) && Decoded(text, &units)) {
        if (!RollForward(rootFd, area.Get(), units) || !flush()) {
            StrLog(who + ": could not finish the swap an earlier install left (" + std::strerror(errno) +
                   ")");
            return false;
        }
        StrLog(who + ": finished the swap an earlier install left");
    } else {
        // A list the card damaged names no renames to trust: what stands stays, and the
        // record's stamp says which version that is.
        StrLog(who + ": removing what an earlier install left unpacked");
    }
    if (!RemoveArea(rootFd)) {
        StrLog(who + ": could not remove the staging folder (" + std::string(std::strerror(errno)) + ")");
        return false;
    }
    return true;
}

CStaging::CStaging(int rootFd) : m_rootFd(rootFd) {
    m_area = MadeFolderAt(rootFd, AreaName());
    if (m_area.Valid())
        m_new = MadeFolderAt(m_area.Get(), kNew);
}

int CStaging::NewFd() const { return m_new.Get(); }

SwapResult CStaging::Swap(const tagKSDataVer& r, const CardFlush& flush, const std::string& who) {
    std::vector<TUnit> units;
    Step("staged");
    if (!m_new.Valid() || !PlanUnits(m_new.Get(), r, &units) || !MakeParents(m_rootFd, units) ||
        !WriteList(m_area.Get(), Encoded(units)) || !flush()) {
        StrLog(who + ": the staged version could not be swapped in (" + std::strerror(errno) +
               "); the installed version stays");
        Discard();
        return SwapResult::NotStarted;
    }
    Step("listed");
    if (!RollForward(m_rootFd, m_area.Get(), units) || !flush()) {
        StrLog(who + ": the swap stopped (" + std::strerror(errno) + "); the next install finishes it");
        return SwapResult::Unfinished;
    }
    Step("swapped");
    m_new = CUniqueFd();
    m_area = CUniqueFd();
    if (!RemoveArea(m_rootFd))
        StrLog(who + ": the staging folder stays until the next install (" + std::strerror(errno) + ")");
    Step("cleaned");
    return SwapResult::Done;
}

void CStaging::Discard() {
    m_new = CUniqueFd();
    m_area = CUniqueFd();
    RemoveArea(m_rootFd);
}
