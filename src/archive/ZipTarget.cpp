#include "archive/ZipTarget.h"

#include "core/FsUtil.h"
#include "core/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kestrel::Fs::IsSeparator;

// The longest path a target may have, in characters, as the records can hold it.
constexpr std::size_t kMaxTarget = KS_MAX_PATH - 1;

int OpenDirAt(int dirFd, const std::string& name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow)
        flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::openat(dirFd, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the folder `rel` below the root, creating what is missing. Below the base
// folder ("confined") a symbolic link ends the walk (a ".." was refused with the
// name); an absolute target is
// the caller's own choice and is followed as the file system resolves it. Folders are
// made relative to their open parent (mkdirat), never by path, so that no link
// swapped in between can redirect them.
ZRESULT OpenFolder(const TZipTarget& t, std::u16string_view rel, CUniqueFd& out) {
    const bool confined = !IsAbsoluteTarget(t.name);
    CUniqueFd dir;
    if (confined && t.baseFd >= 0) {
        dir = CUniqueFd(::fcntl(t.baseFd, F_DUPFD_CLOEXEC, 0));
    } else if (confined) {
        // One level; an existing base is fine.
        ::mkdir(ToFsPath(t.base).c_str(), 0777);
        dir = CUniqueFd(OpenDirAt(AT_FDCWD, ToFsPath(t.base), true));
    } else {
        dir = CUniqueFd(OpenDirAt(AT_FDCWD, "/", true));
    }
    if (!dir.Valid())
        return ZR_NOFILE;
    for (std::u16string_view part : TargetComponents(rel)) {
        const std::string name = ToFsPath(part);
        CUniqueFd next(OpenDirAt(dir.Get(), name, !confined));
        if (!next.Valid() && errno == ENOENT) {
            if (::mkdirat(dir.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return ZR_NOFILE;
            next = CUniqueFd(OpenDirAt(dir.Get(), name, !confined));
        }
        if (!next.Valid())
            return ZR_NOFILE;
        dir = std::move(next);
    }
    out = std::move(dir);
    return ZR_OK;
}

bool FitsLength(const TZipTarget& t) {
    const std::size_t len = (IsAbsoluteTarget(t.name) ? 0 : t.base.size()) + t.name.size();
    return len <= kMaxTarget;
}

// A drive prefix names nothing on this system; such a target is refused, not guessed.
bool HasDrive(std::u16string_view fn) { return fn.size() >= 2 && fn[1] == u':'; }

// Where the file name starts: after the last separator.
std::size_t FileNameStart(std::u16string_view fn) {
    std::size_t cut = fn.size();
    while (cut > 0 && !IsSeparator(fn[cut - 1]))
        --cut;
    return cut;
}

}  // namespace

std::vector<std::u16string_view> TargetComponents(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            const std::u16string_view part = path.substr(start, i - start);
            if (!part.empty() && part != u".")
                parts.push_back(part);
            start = i + 1;
        }
    }
    return parts;
}

bool IsTargetNameAllowed(const TZipTarget& t, bool folder) {
    if (HasDrive(t.name) || !FitsLength(t))
        return false;
    if (!folder) {
        const std::u16string_view fileName = t.name.substr(FileNameStart(t.name));
        if (fileName.empty() || fileName == u"." || fileName == u"..")
            return false;
    }
    if (IsAbsoluteTarget(t.name))
        return true;
    for (std::u16string_view part : TargetComponents(t.name)) {
        if (part == u"..")
            return false;
    }
    return true;
}

bool IsAbsoluteTarget(std::u16string_view fn) { return !fn.empty() && IsSeparator(fn[0]); }

ZRESULT MakeTargetFolder(const TZipTarget& t) {
    if (!IsTargetNameAllowed(t, true))
        return ZR_NOFILE;
    CUniqueFd dir;
    return OpenFolder(t, t.name, dir);
}

ZRESULT CreateTargetFile(const TZipTarget& t, bool readOnly, CUniqueFd& out) {
    if (!IsTargetNameAllowed(t, false))
        return ZR_NOFILE;
    const std::size_t cut = FileNameStart(t.name);
    const std::u16string_view fileName = t.name.substr(cut);
    CUniqueFd dir;
    if (const ZRESULT zr = OpenFolder(t, t.name.substr(0, cut), dir); zr != ZR_OK)
        return zr;
    const std::string name = ToFsPath(fileName);
    const mode_t mode = readOnly ? 0444 : 0666;
    auto create = [&] {
        int fd;
        do {
            fd =
                ::openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // Anew: a previous file (read-only, hard-linked or a link itself) is removed, never
    // written through. Most targets are new, so removing comes second.
    int fd = create();
    if (fd < 0 && errno == EEXIST) {
        if (::unlinkat(dir.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
            return ZR_NOFILE;
        fd = create();
    }
    if (fd < 0)
        return ZR_NOFILE;
    out = CUniqueFd(fd);
    return ZR_OK;
}
