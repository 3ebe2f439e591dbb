#pragma once
// Entry names: from the bytes in the archive to a wide name that stays below the base folder.

#include <string>
#include <string_view>

// UTF-8 when the entry carries the UTF-8 flag or its bytes are well-formed UTF-8;
// otherwise GBK (CP936), the code page the packages are made with. Never fails:
// undecodable bytes become U+FFFD.
std::u16string DecodeZipName(std::string_view raw, bool utf8Flag);

// Strips drive prefixes, leading separators and climbs out of the folder ("..\", "\..\"),
// repeatedly until none is left.
std::u16string ApplyNameRules(std::u16string name);
