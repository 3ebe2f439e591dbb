#pragma once
// Path pieces the records' backslash paths and the file system's slash paths share.
// The conversions between the two forms are ToFsPath and FromFsPath (core/Text.h).

namespace kestrel::Fs {

// Both separators count: names from the server and from zip files use either.
inline constexpr bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace kestrel::Fs
