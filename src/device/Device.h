#pragma once
// The attached phone as a device record, and its file operations.

#include "core/Text.h"

#include <atomic>
#include <cstdint>

constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

class CDevice {
public:
    CDevice() = default;
    virtual ~CDevice() = default;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    virtual int ReadFile(const char16_t* szFilePath, void* buf, std::int32_t nBegin, std::int32_t nBufLen);
    virtual std::uint32_t PNDGetFileAttributes(const char16_t* szFileName);
    virtual int PNDGetFreeSpace(const char16_t* szDirectoryName, std::int64_t* pnTotal, std::int64_t* pnFree);
    virtual int PNDDeleteFolder(const char16_t* szFolderName, const char16_t* szFileType);

    char16_t m_szName[KS_MAX_PATH] = {};
    char16_t m_szAppPath[KS_MAX_PATH] = {};
    char16_t m_szDataPath[KS_MAX_PATH] = {};
    char16_t m_szPixel[128] = {};
    char16_t m_szSystem[128] = {};
    std::atomic<std::int32_t> m_bCancel{0};
};

// The phone attached as a mounted volume. m_cUName stands for the drive letter: the
// volume's mount point (absolute, as the key of the device registry).
class CUDisk : public CDevice {
public:
    // A mount point cut to the field would name another place: such a disk names none, and
    // nothing is done at it (its data root does not fit the records either).
    explicit CUDisk(std::u16string_view mountPoint) {
        if (!CStrDeal::Copy(m_cUName, mountPoint))
            m_cUName[0] = 0;
    }

    int ReadFile(const char16_t* szFilePath, void* buf, std::int32_t nBegin, std::int32_t nBufLen) override;
    std::uint32_t PNDGetFileAttributes(const char16_t* szFileName) override;
    int PNDGetFreeSpace(const char16_t* szDirectoryName, std::int64_t* pnTotal,
                        std::int64_t* pnFree) override;
    int PNDDeleteFolder(const char16_t* szFolderName, const char16_t* szFileType) override;

    char16_t m_cUName[KS_MAX_PATH] = {};
};
