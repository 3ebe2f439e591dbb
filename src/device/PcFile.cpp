/*
 * Does the PC side's file work for callers with UTF-16 backslash paths: FsPath converts the path,
 * then plain POSIX calls follow. Every folder deletion ends in DeleteEntryAt, which works on an
 * open parent folder and a name; PcDeleteFolder opens that parent by path, while
 * PcDeleteFolderBelow and PcDeleteFolderAt walk down to it in DeleteBelowFd. Failure is -1 for a
 * size, INVALID_FILE_ATTRIBUTES for attributes and 0 elsewhere. Something already gone counts as
 * deleted, except for DeleteFile.
 */
#include "device/PcFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/FdIo.h"
#include "core/FsUtil.h"
#include "core/Log.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A file counts as read-only only when none of the three is set: 0444 is, 0464 is not.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool IsEmpty(const char16_t* s) { return !s || !*s; }

std::string FsPath(const char16_t* s) { return ToFsPath(U16View(s)); }

// Entry names as the platform's pattern search matches them: without regard to case,
// and "*.*" matches every name, with or without a point.
bool Matches(const std::string& pattern, const char* name) {
    // fnmatch would want a point for "*.*" and so leave out a name like "README".
    if (pattern == "*" || pattern == "*.*")
        return true;
    return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
}

int DeleteFileFs(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder is unlinked below and not refused as a
    // folder.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 1 : 0;
    if (S_ISDIR(st.st_mode))
        return 0;
    // Like clearing the read-only attribute before deleting.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    // The chmod's result does not matter; whether the file goes is decided here. Links are kept
    // from the chmod because it would change their target.
    return ::unlink(path.c_str()) == 0 ? 1 : 0;
}

// Reads errno, so it must come straight after the call that failed. Its constant 0 lets callers
// log and return in one expression.
int Refused(const std::string& path) {
    const std::string line = "delete failed: " + path + ": " + std::strerror(errno);
    StrLog(line.c_str(), 0);
    return 0;
}

// Removes the entry `name` of the open folder dirFd. Nothing is ever followed: a
// folder is emptied through descriptors opened without following links, and a link,
// wherever it stands, is removed as a link. `path` only names the entry in the log.
int DeleteEntryAt(int dirFd, const std::string& name, const std::string& pattern, const std::string& path) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 1 : Refused(path);
    // Everything but a folder goes this way, links to folders included, because the fstatat did
    // not follow them.
    if (!S_ISDIR(st.st_mode)) {
        // Like clearing the read-only attribute before deleting.
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
            ::fchmodat(dirFd, name.c_str(), st.st_mode | S_IWUSR, 0);
        return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT ? 1 : Refused(path);
    }
    // Stays open through the recursion, as the entries are deleted relative to it. The listing
    // gets a dup of it, since closedir closes the descriptor it was given.
    const CUniqueFd folder(OpenFolderAt(dirFd, name.c_str()));
    if (folder.Get() < 0)
        return errno == ENOENT ? 1 : Refused(path);
    std::vector<std::string> names;
    {
        // The names are collected first: no listing stays open during the recursion.
        DIR* dir = ::fdopendir(::dup(folder.Get()));
        if (!dir)
            return Refused(path);
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string entry = e->d_name;
            if (entry != "." && entry != ".." && Matches(pattern, e->d_name))
                names.push_back(entry);
        }
        // Saved because closedir may change errno, and put back below for Refused to log.
        const int listError = errno;
        ::closedir(dir);
        if (listError != 0) {
            errno = listError;
            return Refused(path);
        }
    }
    // Stops at the first entry that cannot be removed. It has been logged where it failed, so the
    // folders above only pass the 0 on. What was deleted before stays deleted.
    for (const std::string& entry : names)
        if (!DeleteEntryAt(folder.Get(), entry, pattern, path + "/" + entry))
            return 0;
    // Works only on an empty folder: names the pattern did not match are still inside, and then
    // the answer is 0. The pattern is applied to subfolder names too, so one that does not match
    // is not entered.
    return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? 1 : Refused(path);
}

// Splits a file system path into its folder and last name; false for a path that
// names no entry of its own ("/", ".", "..").
bool SplitLast(std::string path, std::string& folder, std::string& name) {
    // "/a/b//" gives "/a" and "b", "/b" gives "/" and "b", a bare "b" gives "." and "b". "/" keeps
    // its one separator and ends with an empty name.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name.empty() && name != "." && name != "..";
}

int DeleteFolderFs(const std::string& path, const std::string& pattern) {
    std::string folder, name;
    if (!SplitLast(path, folder, name))
        return 0;
    // The folders above are the caller's to name, links included.
    const CUniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Without the parent there is nothing to delete, which counts as done.
    if (parent.Get() < 0)
        return errno == ENOENT ? 1 : Refused(folder);
    return DeleteEntryAt(parent.Get(), name, pattern, path);
}

// Follows links, so a link to a folder is good enough for the functions that create folders.
bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that appeared since the caller looked is as good as one made here; a file of that name
// is a failure.
bool MakeDir(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsDir(path));
}

// Tries the folder itself first and goes up only when that fails. For "/a/b/c" with only "/a"
// there, making c fails, the recursion makes "/a/b", and the last line makes c. A bare name or one
// directly below "/" ends the recursion.
int CreateFolderFs(const std::string& path) {
    if (path.empty())
        return 0;
    if (IsDir(path) || MakeDir(path))
        return 1;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    if (!CreateFolderFs(path.substr(0, slash)))
        return 0;
    return MakeDir(path) ? 1 : 0;
}

std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Works on the text alone and cuts at the last separator: "D:\a\b" gives "D:\a", but "D:\a\" gives
// "D:\a" as well. Without a separator the result is empty and the answer 0. szPrevFolder must have
// room for KS_MAX_PATH characters.
int PcGetParentFolder(const char16_t* szFilePath, char16_t* szPrevFolder) {
    if (!szPrevFolder)
        return 0;
    CStrDeal::StringToTCHAR(U16View(szFilePath), szPrevFolder, KS_MAX_PATH);
    for (std::size_t i = U16Len(szPrevFolder); i > 0; --i) {
        if (kestrel::Fs::IsSeparator(szPrevFolder[i - 1])) {
            szPrevFolder[i - 1] = 0;
            return 1;
        }
    }
    szPrevFolder[0] = 0;
    return 0;
}

// -1 sets a missing file, a folder or a file this user may not read apart from an empty one, whose
// size is 0.
std::int64_t PcGetFileSize(const char16_t* szFileName) {
    if (IsEmpty(szFileName))
        return -1;
    const int fd = ::open(FsPath(szFileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    // 64-bit: packages of 2 GiB and more are sized, resumed and found complete.
    return ok ? static_cast<std::int64_t>(st.st_size) : -1;
}

int PcGetFreeSpace(const char16_t* szDirectoryPath, std::int64_t* pnTotal, std::int64_t* pnFree) {
    // Zeroed before anything can fail, so a caller that ignores the result reads no stale numbers.
    // Either pointer may be null.
    if (pnTotal)
        *pnTotal = 0;
    if (pnFree)
        *pnFree = 0;
    if (IsEmpty(szDirectoryPath))
        return 0;
    struct statvfs vfs {};
    if (::statvfs(FsPath(szDirectoryPath).c_str(), &vfs) != 0)
        return 0;
    // Block counts are in units of f_frsize. Widened before multiplying: 2000000 blocks of 4096
    // bytes are 8192000000, too many for 32 bits.
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize);
    const auto total = static_cast<std::int64_t>(vfs.f_blocks) * unit;
    // Some virtual file systems report no blocks at all; they count as having no answer.
    if (total == 0)
        return 0;
    if (pnTotal)
        *pnTotal = total;
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can fill.
    if (pnFree)
        *pnFree = static_cast<std::int64_t>(vfs.f_bavail) * unit;
    return 1;
}

int PcDeleteFile(const char16_t* szFileName) {
    if (IsEmpty(szFileName))
        return 0;
    return DeleteFileFs(FsPath(szFileName));
}

int PcDeleteFolder(const char16_t* szFolderName, const char16_t* szFileType) {
    // No name means nothing to delete, hence 1, where PcDeleteFile answers 0.
    if (IsEmpty(szFolderName))
        return 1;
    return DeleteFolderFs(FsPath(szFolderName), IsEmpty(szFileType) ? std::string("*") : FsPath(szFileType));
}

namespace {

// Below an open folder: the components of rel walked without following anything.
int DeleteBelowFd(int rootFd, const std::string& rootPath, const std::string& rel,
                  const std::string& pattern) {
    std::vector<std::string> parts;
    // Empty parts and "." are dropped, so "a//./b" gives "a" and "b". A ".." anywhere refuses the
    // whole path before a folder is opened.
    for (std::size_t start = 0, end; start <= rel.size(); start = end + 1) {
        end = rel.find('/', start);
        if (end == std::string::npos)
            end = rel.size();
        const std::string part = rel.substr(start, end - start);
        if (part == "..")
            return 0;
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    // A path that names the root itself is refused, so the root is never removed here.
    if (parts.empty())
        return 0;
    // A duplicate, so that dir can be replaced on the way down while the caller's rootFd stays
    // open.
    CUniqueFd dir(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (dir.Get() < 0)
        return Refused(rootPath);
    std::string path = rootPath;
    // Opens all but the last part, as DeleteEntryAt wants the folder that holds the entry: for
    // "a/b/c" it opens a, then b, and deletes c in b.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + parts[i];
        CUniqueFd next(OpenFolderAt(dir.Get(), parts[i].c_str()));
        if (next.Get() < 0)
            return errno == ENOENT ? 1 : Refused(path);
        dir = std::move(next);
    }
    return DeleteEntryAt(dir.Get(), parts.back(), pattern, path + "/" + parts.back());
}

std::string Pattern(const char16_t* szFileType) {
    return IsEmpty(szFileType) ? std::string("*") : FsPath(szFileType);
}

}  // namespace

int PcDeleteFolderBelow(const char16_t* szRoot, const char16_t* szRel, const char16_t* szFileType) {
    if (IsEmpty(szRoot))
        return 0;
    const std::string root = FsPath(szRoot);
    std::string folder, name;
    if (!SplitLast(root, folder, name))
        return 0;
    // Links above the root are followed here; only from the root's own name on are they not.
    const CUniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0)
        return errno == ENOENT ? 1 : Refused(folder);
    // The root itself must be a folder, not a link to one.
    const CUniqueFd dir(OpenFolderAt(parent.Get(), name.c_str()));
    if (dir.Get() < 0)
        return errno == ENOENT ? 1 : Refused(root);
    return DeleteBelowFd(dir.Get(), root, FsPath(szRel), Pattern(szFileType));
}

int PcDeleteFolderAt(int rootFd, const char16_t* szRel, const char16_t* szFileType) {
    if (rootFd < 0)
        return 0;
    // A descriptor carries no path, so the log shows this name in its place.
    return DeleteBelowFd(rootFd, "(data root)", FsPath(szRel), Pattern(szFileType));
}

int PcCreateFolder(const char16_t* szFolderName) {
    if (IsEmpty(szFolderName))
        return 0;
    return CreateFolderFs(FsPath(szFolderName));
}

std::uint32_t PcGetFileAttributes(const char16_t* szFileName) {
    if (IsEmpty(szFileName))
        return INVALID_FILE_ATTRIBUTES;
    const std::string path = FsPath(szFileName);
    struct stat st {};
    // Follows links: the directory and read-only bits are the target's, the hidden bit comes from
    // the name given.
    if (::stat(path.c_str(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    std::uint32_t attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & kWriteBits) == 0)
        attr |= FILE_ATTRIBUTE_READONLY;
    const std::string name = BaseName(path);
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attr |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL stands only alone, for a file with none of the other bits.
    return attr ? attr : FILE_ATTRIBUTE_NORMAL;
}

int PcSetFileAttributes(const char16_t* szFileName, std::uint32_t attributes) {
    if (IsEmpty(szFileName))
        return 0;
    const std::string path = FsPath(szFileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // Setting read-only takes all write bits away, 0664 to 0444. Clearing it gives the owner's
    // back only when none is left: 0444 becomes 0644, 0464 stays.
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY)
                            ? (st.st_mode & ~kWriteBits)
                            : ((st.st_mode & kWriteBits) ? st.st_mode : st.st_mode | S_IWUSR);
    // Skipping a needless chmod lets the call succeed on files of another owner, where chmod would
    // be refused.
    if ((mode & 07777) == (st.st_mode & 07777))
        return 1;
    return ::chmod(path.c_str(), mode & 07777) == 0 ? 1 : 0;
}

// Makes one level only, and a folder that exists already is a failure, unlike in PcCreateFolder.
int CreateDirectory(const char16_t* szPath) {
    if (IsEmpty(szPath))
        return 0;
    return ::mkdir(FsPath(szPath).c_str(), 0777) == 0 ? 1 : 0;
}

// A missing file is a failure here, and no write bit is set first, unlike in PcDeleteFile.
int DeleteFile(const char16_t* szFileName) {
    if (IsEmpty(szFileName))
        return 0;
    return ::unlink(FsPath(szFileName).c_str()) == 0 ? 1 : 0;
}
