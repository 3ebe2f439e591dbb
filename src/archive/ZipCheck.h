#pragma once
// The targets of a whole package judged together before anything is written: what the
// unpack would refuse entry by entry, and what only shows between entries on a card
// that does not tell letter case apart.

#include "archive/Unzip.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Where an entry lands as the card tells places apart: the name (after the name rules)
// in parts without "." and empty ones, joined by "/", letter case folded. Two names with
// one key are one file on the card; entry names are compared only in this form.
std::u16string TargetKey(std::u16string_view name);

struct TTargetEntry {
    std::u16string_view name;  // after the name rules
    bool folder;
};

struct TTargetFault {
    kestrel::ZipFault fault = kestrel::ZipFault::None;
    std::size_t index = 0;
    std::size_t other = 0;  // the entry it collides with (SameTarget, Blocked)
};

// base: the base folder text with its separator, empty when the caller chose none (the
// length of targets then goes unchecked). keepOut: folders below the base that no entry
// may land in or replace. The first fault of the first kind found: names entry by entry,
// then targets that meet, then paths through a file.
TTargetFault CheckTargets(std::span<const TTargetEntry> entries, std::u16string_view base,
                          std::span<const std::u16string_view> keepOut);
