#pragma once
// The end record's size of the central directory, checked against the directory itself.
// Some makers write a wrong size while the directory's offset and entry count are right;
// other readers walk the directory from its offset and never use the size, but minizip
// takes a wrong size for data in front of the archive and then finds no entry at all.

#include "archive/ZipSource.h"

#include <cstdint>
#include <optional>

struct TZipEndFix {
    std::uint64_t at;    // where the size field lies in the file
    std::uint32_t size;  // what it should say
};

// The correction when the size is wrong and the directory, walked record by record from
// its offset for its count of entries, ends exactly where the end record begins; nothing
// otherwise (a right size, a Zip64 archive, data in front, or a directory that does not
// hold together, left to minizip's own reading).
std::optional<TZipEndFix> FindDirectorySizeFix(CZipSource& source);
