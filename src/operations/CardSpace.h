#pragma once
// What a package takes on the phone's card, counted as the card counts it: every file
// rounded up to the card's allocation unit, every folder it creates at least one unit,
// and one file-system entry for each file and new folder. Counting bytes alone lets a
// package of many small files pass and then fill the card half way through.

#include "archive/Unzip.h"

#include <cstdint>
#include <span>
#include <string>

class CDevice;
struct tagOprtData;

// A FAT card holds no file of 4 GiB or more.
inline constexpr std::uint64_t kFatFileLimit = std::uint64_t{1} << 32;
inline constexpr std::u16string_view kFatLimitText =
    u"数据包中有4GB或更大的文件，超出了手机存储卡（FAT32文件系统）单个文件不能达到4GB的限制，无法安装";

struct CardNeed {
    std::int64_t nBytes = 0;         // files rounded up to the unit, plus the new folders
    std::int64_t nEntries = 0;       // files plus new folders
    std::int64_t nFreeEntries = -1;  // what the card has left of them; -1 where it counts none
    std::uint64_t nLargest = 0;      // the largest file, and its name
    std::u16string strLargest;
    bool bFat = false;
};

// Where the package goes: over the card as it is (a folder already there costs nothing
// new), or beside what is there (every folder new).
enum class CardStart { AsItIs, Beside };

// The package measured against the card whose data root is open at rootFd. False when
// the package cannot be listed or the card not asked.
bool MeasureOnCard(HZIP zip, int rootFd, CardNeed* need, CardStart start = CardStart::AsItIs);
// The same for a package file and a data root by path (the dry run).
bool MeasurePackageOnCard(const char16_t* pszZipPath, const char16_t* pszPndPath, CardNeed* need);

// The card's allocation unit below the data root open at rootFd: what the file system
// says where it tells the truth; on a card read through FUSE (which counts 1 KiB units)
// the cluster from the boot sector behind the mount when it is readable, else what a
// probe file in the data root is given.
std::int64_t CardUnit(int rootFd);
// False on a card that loses a folder's contents when the folder is renamed (fusefat):
// an update cannot be swapped in there.
bool RenamesFolders(int rootFd);
// The cluster in bytes that a FAT12/16/32 or exFAT boot sector declares; 0 for anything
// else.
std::int64_t BootSectorCluster(std::span<const unsigned char> sector);

// 1 when the card takes the package: no file beyond a FAT card's limit, entries to spare,
// and room for the larger of nUnzipSize and what the card counts (IsPndFreeSpace's rule).
// 0 after telling the user.
std::int32_t IsPndRoomFor(tagOprtData& od, CDevice* pDevice, const CardNeed& need, std::int64_t nUnzipSize);
