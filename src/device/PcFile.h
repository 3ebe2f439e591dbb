#pragma once
// File functions on the PC side. Paths are backslash texts; they reach the file
// system as UTF-8 with "/" separators.

#include <cstdint>

#include "device/Device.h"

int PcGetParentFolder(const char16_t* szFilePath, char16_t* szPrevFolder);
std::int64_t PcGetFileSize(const char16_t* szFileName);
int PcGetFreeSpace(const char16_t* szDirectoryPath, std::int64_t* pnTotal, std::int64_t* pnFree);
int PcDeleteFile(const char16_t* szFileName);
// Never follows a link: a link in the tree, or the folder named itself being one, is
// removed as a link. 1 also when there is nothing to delete; 0 (the path logged) when
// something could not be removed.
int PcDeleteFolder(const char16_t* szFolderName, const char16_t* szFileType);
// The same for the folder szRel below szRoot, reached without following any link from
// szRoot on (szRoot itself included); a ".." in szRel is refused.
int PcDeleteFolderBelow(const char16_t* szRoot, const char16_t* szRel, const char16_t* szFileType);
// The same below an open folder.
int PcDeleteFolderAt(int rootFd, const char16_t* szRel, const char16_t* szFileType);
int PcCreateFolder(const char16_t* szFolderName);

// Attributes in the platform's bit form. Read-only stands for a file without write
// permission, hidden for a name that starts with "."; setting or clearing the hidden bit
// changes nothing, as it would take a rename.
std::uint32_t PcGetFileAttributes(const char16_t* szFileName);
int PcSetFileAttributes(const char16_t* szFileName, std::uint32_t attributes);

// Thin wrappers with the platform functions' results (1 = done, 0 = failed).
int CreateDirectory(const char16_t* szPath);
int DeleteFile(const char16_t* szFileName);
