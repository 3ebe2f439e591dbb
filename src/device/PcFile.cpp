#include "device/PcFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool IsEmpty(const char16_t* s) { return !s || !*s; }

std::string FsPath(const char16_t* s) { return ToFsPath(U16View(s)); }

// Entry names as the platform's pattern search matches them: without regard to case,
// and "*.*" matches every name, with or without a point.
bool Matches(const std::string& pattern, const char* name) {
    if (pattern == "*" || pattern == "*.*")
        return true;
    return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
}

int DeleteFileFs(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 1 : 0;
    if (S_ISDIR(st.st_mode))
        return 0;
    // Like clearing the read-only attribute before deleting.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    return ::unlink(path.c_str()) == 0 ? 1 : 0;
}

// Works on full paths: a path cut to a fixed buffer would name another folder.
int DeleteFolderFs(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return 1;
        // The names are collected first: no folder stays open during the recursion.
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && Matches(pattern, e->d_name))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        // A link to a folder is removed as a link; what it points to is left alone.
        const bool isDir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!(isDir ? DeleteFolderFs(path, pattern) : DeleteFileFs(path)))
            return 0;
    }
    return ::rmdir(folder.c_str()) == 0 ? 1 : 0;
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDir(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsDir(path));
}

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

int PcGetParentFolder(const char16_t* szFilePath, char16_t* szPrevFolder) {
    if (!szPrevFolder)
        return 0;
    CStrDeal::StringToTCHAR(U16View(szFilePath), szPrevFolder, KS_MAX_PATH);
    for (std::size_t i = U16Len(szPrevFolder); i > 0; --i) {
        if (szPrevFolder[i - 1] == u'\\' || szPrevFolder[i - 1] == u'/') {
            szPrevFolder[i - 1] = 0;
            return 1;
        }
    }
    szPrevFolder[0] = 0;
    return 0;
}

std::int64_t PcGetFileSize(const char16_t* szFileName) {
    if (IsEmpty(szFileName))
        return -1;
    const int fd = ::open(FsPath(szFileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    // The size is a 32-bit signed position: 2 GiB and more do not fit.
    if (!ok || st.st_size > INT32_MAX)
        return -1;
    return st.st_size;
}

int PcGetFreeSpace(const char16_t* szDirectoryPath, std::int64_t* pnTotal, std::int64_t* pnFree) {
    if (pnTotal)
        *pnTotal = 0;
    if (pnFree)
        *pnFree = 0;
    if (IsEmpty(szDirectoryPath))
        return 0;
    struct statvfs vfs {};
    if (::statvfs(FsPath(szDirectoryPath).c_str(), &vfs) != 0)
        return 0;
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize);
    const auto total = static_cast<std::int64_t>(vfs.f_blocks) * unit;
    if (total == 0)
        return 0;
    if (pnTotal)
        *pnTotal = total;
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
    if (IsEmpty(szFolderName))
        return 1;
    return DeleteFolderFs(FsPath(szFolderName),
                          IsEmpty(szFileType) ? std::string("*") : FsPath(szFileType));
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
    return attr ? attr : FILE_ATTRIBUTE_NORMAL;
}

int PcSetFileAttributes(const char16_t* szFileName, std::uint32_t attributes) {
    if (IsEmpty(szFileName))
        return 0;
    const std::string path = FsPath(szFileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY)
                            ? (st.st_mode & ~kWriteBits)
                            : ((st.st_mode & kWriteBits) ? st.st_mode : st.st_mode | S_IWUSR);
    if ((mode & 07777) == (st.st_mode & 07777))
        return 1;
    return ::chmod(path.c_str(), mode & 07777) == 0 ? 1 : 0;
}

int CreateDirectory(const char16_t* szPath) {
    if (IsEmpty(szPath))
        return 0;
    return ::mkdir(FsPath(szPath).c_str(), 0777) == 0 ? 1 : 0;
}

int DeleteFile(const char16_t* szFileName) {
    if (IsEmpty(szFileName))
        return 0;
    return ::unlink(FsPath(szFileName).c_str()) == 0 ? 1 : 0;
}
