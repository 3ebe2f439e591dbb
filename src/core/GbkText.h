#pragma once
// GBK (code page 936) is what the web service speaks and what packages made on Chinese
// systems use for their file names; everything else in the core is
// UTF-8 or UTF-16.

#include <string>
#include <string_view>

#include <iconv.h>

// One iconv conversion descriptor, released with the object. Characters the target
// cannot hold become `substitute`; malformed input bytes become it as well.
class CIconv {
public:
    CIconv(const char* toCode, const char* fromCode, std::string_view substitute);
    ~CIconv();
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    // False when the platform lacks one of the two encodings.
    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    std::string Convert(std::string_view in);

private:
    iconv_t m_cd;
    std::string m_substitute;
    bool m_bUtf8Source;
};

// Characters without a GBK form become "?".
std::string U16ToGbk(std::u16string_view text);
std::string Utf8ToGbk(std::string_view utf8);
// Malformed GBK bytes become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
std::u16string GbkToU16(std::string_view gbk);
// True when every byte belongs to a GBK character; false as well without a GBK converter.
bool IsValidGbk(std::string_view gbk);
