#include "device/Device.h"

#include "device/PcFile.h"

#include "core/UniqueFd.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

int CDevice::ReadFile(const char16_t*, void*, std::int32_t, std::int32_t) { return 0; }

std::uint32_t CDevice::PNDGetFileAttributes(const char16_t*) { return INVALID_FILE_ATTRIBUTES; }

int CDevice::PNDGetFreeSpace(const char16_t*, std::int64_t*, std::int64_t*) { return 0; }

int CDevice::PNDDeleteFolder(const char16_t*, const char16_t*) { return 0; }

int CUDisk::ReadFile(const char16_t* szFilePath, void* buf, std::int32_t nBegin, std::int32_t nBufLen) {
    if (!szFilePath || !buf || nBegin < 0 || nBufLen < 0)
        return 0;
    const kestrel::UniqueFile f(std::fopen(ToFsPath(U16View(szFilePath)).c_str(), "rb"));
    struct stat st {};
    // A folder opens for reading here, but has no bytes to give.
    if (!f || ::fstat(::fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode) ||
        std::fseek(f.get(), nBegin, SEEK_SET) != 0)
        return 0;
    // A short file leaves the rest of the buffer as it was.
    std::fread(buf, 1, static_cast<std::size_t>(nBufLen), f.get());
    return 1;
}

std::uint32_t CUDisk::PNDGetFileAttributes(const char16_t* szFileName) {
    return PcGetFileAttributes(szFileName);
}

int CUDisk::PNDGetFreeSpace(const char16_t* szDirectoryName, std::int64_t* pnTotal, std::int64_t* pnFree) {
    return PcGetFreeSpace(szDirectoryName, pnTotal, pnFree);
}

int CUDisk::PNDDeleteFolder(const char16_t* szFolderName, const char16_t* szFileType) {
    // Below the data root nothing is followed, so a link on the card cannot lead out.
    const std::u16string_view root = U16View(m_szAppPath);
    const std::u16string_view folder = U16View(szFolderName);
    if (!root.empty() && folder.size() > root.size() + 1 && folder.substr(0, root.size()) == root &&
        (folder[root.size()] == u'\\' || folder[root.size()] == u'/')) {
        const std::u16string rel(folder.substr(root.size() + 1));
        return PcDeleteFolderBelow(m_szAppPath, rel.c_str(), szFileType);
    }
    return PcDeleteFolder(szFolderName, szFileType);
}
