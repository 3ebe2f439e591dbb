/*
 * Converts text between UTF-8 and UTF-16, swaps path separators, makes bounded copies and masks
 * control characters. DecodeUtf8 is the shared reader of UTF-8: conversion, validation and the
 * narrow InertText step through the text with it, and differ in what they do with a malformed
 * sequence. The path functions swap separators on UTF-16 units and convert to or from UTF-8 around
 * that where needed. CStrDeal's copies leave the choice of the cut to U16Cut and Utf8Cut. Nothing
 * here keeps state between calls.
 */
#include "core/Text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point; advances i. Returns kReplacement for a malformed sequence.
char32_t DecodeUtf8(std::string_view s, std::size_t& i, bool& ok) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    ok = true;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    // Smallest code point that needs this length; the check at the end uses it to refuse overlong
    // forms.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte or one from 0xF8 up starts no sequence. Skipping just that
        // byte keeps the callers' loops moving.
        ++i;
        ok = false;
        return kReplacement;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        // A sequence cut short by the end of the text counts as one bad character.
        ++i;
        // Takes continuation bytes only: E2 41 at the end gives one bad character, and the 41 is
        // still read as "A".
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        ok = false;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Stops on the offending byte without consuming it, since it may start the next
            // character.
            i += k;
            ok = false;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    // Well-formed bits can still spell a forbidden value: C0 80 decodes to 0, below the 0x80 its
    // length requires. The index is already past the whole sequence, so it counts as one bad
    // character.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ok = false;
        return kReplacement;
    }
    return cp;
}

// Checks no range itself: U16ToUtf8 replaces lone surrogates first, and a surrogate pair reaches
// 0x10FFFF at most.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Largest n <= limit such that str[0, n) does not end inside a surrogate pair.
std::size_t U16Cut(std::u16string_view str, std::size_t limit) {
    std::size_t n = std::min(limit, str.size());
    // A high surrogate just before the cut would lose its partner, so it is left out too. At the
    // full length nothing is cut, and even a lone one stays.
    if (n > 0 && n < str.size() && str[n - 1] >= 0xD800 && str[n - 1] <= 0xDBFF)
        --n;
    return n;
}

// Largest n <= limit such that str[0, n) does not end inside a UTF-8 sequence.
std::size_t Utf8Cut(std::string_view str, std::size_t limit) {
    std::size_t n = std::min(limit, str.size());
    if (n == str.size())
        return n;
    std::size_t k = n;
    // str[k] starts as the first byte to be dropped. If it is a continuation byte, the cut moves
    // back to the lead byte: C3 A9 with limit 1 gives 0. Three steps suffice, as a sequence has at
    // most four bytes.
    while (k > 0 && (static_cast<unsigned char>(str[k]) & 0xC0) == 0x80 && n - k < 3)
        --k;
    // Still no lead byte means the text is malformed here, so the cut stays at the limit.
    return (static_cast<unsigned char>(str[k]) & 0xC0) == 0x80 ? n : k;
}

}  // namespace

std::u16string Utf8ToU16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        bool ok = true;
        const char32_t cp = DecodeUtf8(utf8, i, ok);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits give D83D, the lower ten DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string U16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Three bytes per unit is the most needed; a surrogate pair takes four bytes for its two
    // units.
    out.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool ok = true;
        // Validity comes from the flag, not the returned character, because a properly encoded
        // U+FFFD is valid text.
        DecodeUtf8(bytes, i, ok);
        if (!ok)
            return false;
    }
    return true;
}

std::size_t U16Len(const char16_t* s) {
    if (!s)
        return 0;
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

std::size_t BoundedLen(const char* s, std::size_t cap) {
    std::size_t n = 0;
    // The bound is tested before the read, so a full buffer without a NUL is never read past its
    // end.
    while (n < cap && s[n])
        ++n;
    return n;
}

std::string ToFsPath(std::u16string_view path) {
    std::u16string names(path);
    // One pass with exclusive branches: swapping in two passes would turn the restored name
    // backslashes into separators as well.
    for (char16_t& c : names)
        if (c == u'\\')
            c = u'/';
        else if (c == kNameBackslash)
            c = u'\\';
    return U16ToUtf8(names);
}

std::u16string FromFsPath(std::string_view fsPath) {
    std::u16string out = Utf8ToU16(fsPath);
    for (char16_t& c : out)
        if (c == u'\\')
            c = kNameBackslash;
        else if (c == u'/')
            c = u'\\';
    return out;
}

std::u16string ToNativePath(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& c : out)
        if (c == u'\\')
            c = u'/';
        else if (c == kNameBackslash)
            c = u'\\';
    return out;
}

int CStrDeal::StringToTCHAR(std::u16string_view str, char16_t* pszDest, int nDestSize) {
    if (!pszDest || nDestSize <= 0)
        return 0;
    // One unit is kept back for the terminator; a size of 1 yields an empty string.
    const std::size_t n = U16Cut(str, static_cast<std::size_t>(nDestSize - 1));
    str.copy(pszDest, n);
    pszDest[n] = 0;
    return n == str.size() ? 1 : 0;
}

int CStrDeal::StringToChar(std::u16string_view str, char* pszDest, int nDestSize) {
    // The size counts UTF-8 bytes, so the conversion has to come before the cut.
    return CopyChar(U16ToUtf8(str), pszDest, nDestSize);
}

int CStrDeal::CopyChar(std::string_view str, char* pszDest, int nDestSize) {
    if (!pszDest || nDestSize <= 0)
        return 0;
    const std::size_t n = Utf8Cut(str, static_cast<std::size_t>(nDestSize - 1));
    str.copy(pszDest, n);
    pszDest[n] = 0;
    return n == str.size() ? 1 : 0;
}

bool IsInertControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::u16string InertText(std::u16string_view text) {
    std::u16string out(text);
    // Testing single units is enough, as every inert control lies in the range that UTF-16 stores
    // in one unit.
    for (char16_t& c : out) {
        if (IsInertControl(c))
            c = u'?';
    }
    return out;
}

std::string InertText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // Remembers where the character began, so that its original bytes, malformed ones
        // included, can be copied unchanged.
        const std::size_t start = i;
        bool ok = true;
        const char32_t c = DecodeUtf8(utf8, i, ok);
        if (ok && IsInertControl(c))
            out.push_back('?');
        else
            out.append(utf8.substr(start, i - start));
    }
    return out;
}
