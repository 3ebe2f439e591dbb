#pragma once
// Where unpacked entries land: folders are created one component at a time below a
// trusted root, and below the base folder no ".." and no symbolic link is ever followed,
// so an entry cannot reach outside, not even through a link that already exists there.

#include "archive/Unzip.h"
#include "core/UniqueFd.h"

#include <string>
#include <string_view>
#include <vector>

// A target as the caller names it: relative to the base folder unless it starts with a
// separator. Texts use "\" or "/" as separators.
struct TZipTarget {
    std::u16string_view base;  // base folder, ending in a separator
    std::u16string_view name;  // the caller's fn
    int baseFd = -1;           // the base folder already open, or -1 to open it by path
};

// The folders and file a relative target walks through, as the unpack walks them:
// empty and "." parts are dropped, ".." is kept (and refused there).
std::vector<std::u16string_view> TargetComponents(std::u16string_view path);

// The refusals that the target's name alone decides (too long, a drive prefix, a ".."
// below the base, no file name), before anything is opened or made. Creating a target
// checks them first; a check of a whole package asks the same.
bool IsTargetNameAllowed(const TZipTarget& target, bool folder);

// True when the text is absolute in the platform's sense (leading separator).
bool IsAbsoluteTarget(std::u16string_view fn);

// Creates the folder named by the target with its missing parents. ZR_NOFILE when it
// is refused (too long, outside the base, a link in the way) or cannot be made.
ZRESULT MakeTargetFolder(const TZipTarget& target);

// Creates the target file anew (an existing file is removed first) with its folders,
// read-only when asked. ZR_NOFILE on refusal or failure.
ZRESULT CreateTargetFile(const TZipTarget& target, bool readOnly, CUniqueFd& out);
