#pragma once
// Which mounted volumes count as removable disks, and where a folder is mounted.
// Folders named in KESTREL_REMOVABLE (colon-separated) count as removable volumes of
// their own: tests and the demo "pull out the phone" by removing such a folder.

#include <string>
#include <string_view>
#include <vector>

struct tagMountEntry {
    std::string strMountPoint;   // absolute, "/" separators, escapes decoded
    unsigned long nMountId = 0;  // the kernel's id of the mount: a card mounted again mostly gets another
    unsigned nMajor = 0;
    unsigned nMinor = 0;
    std::string strType;  // "vfat", "fuse.fusefat", "fuseblk", ...
};

// The mount table of this process (/proc/self/mountinfo); empty when unreadable.
std::vector<tagMountEntry> ReadMountTable();

// The folders of KESTREL_REMOVABLE, lexically normalised, without trailing separator.
std::vector<std::string> RemovableFolders();

// Mount points and folders are given in the records' form (core/Text.h: "\" and "/"
// separate, a backslash of a name is kNameBackslash); FromFsPath makes it of a real path.

// A mount point in the registry's key form: "/" separators, absolute, lexically normal,
// no trailing separator (except the root itself), a backslash of a name as
// kNameBackslash; itself a path in the records' form.
std::u16string NormalMountPoint(std::u16string_view mountPoint);
// The key form of a real, normal mount point.
std::u16string MountPointKey(std::string_view fsPath);

// True when the volume mounted at mountPoint is a removable disk: its block device or
// the disk it is a partition of has removable = 1 or sits on a USB or MMC bus, or it is
// one of the KESTREL_REMOVABLE folders.
bool IsRemovableVolume(std::u16string_view mountPoint);

// True while the volume is there: mounted, or for a KESTREL_REMOVABLE folder, existing.
bool IsVolumePresent(std::u16string_view mountPoint);

// The mount point of the volume that holds folder (key form); empty when unknown.
// A KESTREL_REMOVABLE folder (or a folder below one) answers that folder.
std::u16string VolumeOfFolder(std::u16string_view folder);
