/*
 * Turns record fields and UTF-8 text into the pieces the command line prints. The width functions
 * walk a text through Next, which yields one code point and its byte length, and count one or two
 * columns by IsWide. They measure code points, not bytes, so tables and the progress bar line up
 * with Chinese text. No function here keeps state.
 */
#include "cli/CliFormat.h"

#include "catalogue/DataVer.h"
#include "core/Text.h"

#include <cstdio>

std::string StateWord(std::int32_t nState) {
    switch (nState) {
    case STATE_NOT_ON_PND:
        return "手机没有数据";
    case STATE_NO_DATA:
        return "无数据";
    // These four states share one text, so the printed word does not tell which way or how far the
    // versions differ.
    case STATE_NEWER_MAJOR:
    case STATE_NEWER:
    case STATE_OLDER_MAJOR:
    case STATE_OLDER:
        return "服务器有新数据";
    case STATE_SAME:
        return "已是最新";
    default:
        return "未知";
    }
}

std::string NarrowField(const char* field, std::size_t cap) {
    std::string_view raw(field, BoundedLen(field, cap));
    // Valid text is copied unchanged; only invalid bytes take the round trip through UTF-16.
    return IsValidUtf8(raw) ? std::string(raw) : U16ToUtf8(Utf8ToU16(raw));
}

std::string U8(const char16_t* s) { return U16ToUtf8(U16View(s)); }

std::string Printable(std::string_view utf8) { return InertText(utf8); }

namespace {

bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Decodes one character of valid UTF-8 at i; returns its length.
std::size_t Next(std::string_view s, std::size_t i, char32_t& c) {
    unsigned char b = s[i];
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    // A sequence cut off by the end of the text is shortened, so the callers' index never passes
    // the end.
    if (i + len > s.size())
        len = s.size() - i;
    // The mask keeps the lead byte's payload bits. E4 B8 AD has length 3, mask 0x0F, and gives 4,
    // then 0x138, then 0x4E2D.
    c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

}  // namespace

int DisplayWidth(std::string_view s) {
    int w = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        i += Next(s, i, c);
        w += IsWide(c) ? 2 : 1;
    }
    return w;
}

std::string FitWidth(std::string_view s, int cols) {
    int w = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        std::size_t len = Next(s, i, c);
        int cw = IsWide(c) ? 2 : 1;
        // A wide character that would straddle the limit is dropped whole: "中a" cut to 1 column is
        // empty, to 2 columns "中".
        if (w + cw > cols)
            break;
        w += cw;
        i += len;
    }
    return std::string(s.substr(0, i));
}

std::string PadRight(std::string_view s, int cols) {
    std::string out(s);
    // Text already wider than cols is left uncut.
    for (int w = DisplayWidth(s); w < cols; ++w)
        out.push_back(' ');
    return out;
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    // Unsigned matters: as negative chars, bytes from 0x80 up would pass the c < 0x20 test and be
    // escaped one by one.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}
