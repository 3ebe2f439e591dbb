#pragma once
// Entry names: from the bytes in the archive to a wide name that stays below the base folder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 when the entry carries the UTF-8 flag or its bytes are well-formed UTF-8;
// otherwise GBK (CP936), the code page the packages are made with. Never fails:
// undecodable bytes become U+FFFD.
std::u16string DecodeZipName(std::string_view raw, bool utf8Flag);

// The UTF-8 name of an Info-ZIP Unicode Path block (0x7075) in the central extra field,
// when it was written for these very name bytes (its CRC-32 of them holds) and is UTF-8;
// nothing otherwise. It names the entry in place of the bytes.
std::optional<std::string> UnicodePathName(const unsigned char* extra, std::size_t size,
                                           std::string_view rawName);

// False when the bytes are no text in the encoding DecodeZipName picks for them: bad
// UTF-8 under the UTF-8 flag, or neither UTF-8 nor GBK without it. Such names decode
// with U+FFFD in place of their bytes, so that two of them may become one.
bool IsReadableZipName(std::string_view raw, bool utf8Flag);

// Strips drive prefixes, leading separators and climbs out of the folder ("..\", "\..\"),
// repeatedly until none is left.
std::u16string ApplyNameRules(std::u16string name);

// True when a FAT or exFAT card can hold this file or folder name: none of "*:<>?|\,
// no control character, no dot or space at the end (the card would drop it), at most
// 255 UTF-16 units.
bool IsCardName(std::u16string_view component);

// A name as the card tells names apart: letter case does not count there.
std::u16string CardFold(std::u16string_view name);
