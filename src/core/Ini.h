#pragma once
// INI files with the behaviour of the platform's profile functions that hand-edited
// files rely on: names match without regard to case, blanks around keys and values
// are trimmed, a value in matching quotes loses them, a write changes one line in
// place and keeps everything else (comments, line endings, a UTF-8 byte-order mark).
// Files are UTF-8; a file that starts with a UTF-16LE byte-order mark stays UTF-16LE.
// Nothing is reported: a missing or unusable file reads as defaults, a failed write
// is lost.

#include <cstdint>
#include <string>
#include <string_view>

class CIni {
public:
    CIni() = default;

    void SetPath(std::u16string_view szPath) { m_strPath = szPath; }
    const std::u16string& GetPath() const { return m_strPath; }

    // The leading decimal number of the value (optional sign, "42A" -> 42, "B" -> 0);
    // nDefault when the file, the section or the key is missing or the value is empty.
    std::int32_t Read(std::u16string_view szSection, std::u16string_view szKey, std::int32_t nDefault) const;
    // The value, or szDefault when the key is missing, cut to nSize - 1 characters and
    // terminated; true when it was not cut. Nothing is written when nSize is 0 or less.
    bool Read(std::u16string_view szSection, std::u16string_view szKey, std::u16string_view szDefault,
              char16_t* szBuf, std::int32_t nSize) const;

    // Creates the file, the section and the key as needed. A value is one line: it
    // ends at its first line break.
    void Write(std::u16string_view szSection, std::u16string_view szKey, std::u16string_view szValue);
    void Write(std::u16string_view szSection, std::u16string_view szKey, std::int32_t nValue);

private:
    // Kept whole: a cut path would name another file.
    std::u16string m_strPath;
};
