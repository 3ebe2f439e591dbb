/*
 * Converts between GBK, UTF-8 and UTF-16 through iconv. CIconv holds one converter and replaces
 * what it cannot convert, so bad text never stops a conversion; the free functions open one for
 * each call. UTF-16 goes by way of UTF-8. IsValidGbk runs its own loop, because Convert would hide
 * the very errors it looks for.
 */
#include "core/GbkText.h"

#include "core/Text.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

// The source name is compared exactly: only "UTF-8" makes Convert skip whole characters.
CIconv::CIconv(const char* toCode, const char* fromCode, std::string_view substitute)
    : m_cd(iconv_open(toCode, fromCode)),
      m_substitute(substitute),
      m_bUtf8Source(std::string_view(fromCode) == "UTF-8") {}

CIconv::~CIconv() {
    if (IsOpen())
        iconv_close(m_cd);
}

namespace {
// Length of the UTF-8 sequence that starts with b (1 for a stray byte).
std::size_t Utf8SeqLen(unsigned char b) {
    if (b >= 0xF0)
        return 4;
    if (b >= 0xE0)
        return 3;
    if (b >= 0xC0)
        return 2;
    return 1;
}
}  // namespace

std::string CIconv::Convert(std::string_view in) {
    if (!IsOpen())
        throw std::runtime_error("字符编码转换不可用");
    std::string out;
    // Two GBK bytes usually become three in UTF-8, hence the factor: 100 bytes reserve 166.
    out.reserve(in.size() * 3 / 2 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char chunk[4096];
    // Returns the converter to its initial state, since an earlier call may have stopped in the
    // middle of a character.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    while (srcLeft > 0) {
        char* dst = chunk;
        std::size_t dstLeft = sizeof chunk;
        std::size_t rc = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, static_cast<std::size_t>(dst - chunk));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        // The chunk is full but was just appended, so the next round goes on with it emptied.
        if (errno == E2BIG)
            continue;
        // A character the target lacks, a malformed sequence, or a truncated one at the
        // end: put the substitute in its place and go on after it.
        out += m_substitute;
        // The input ends inside a character: one substitute stands for the whole remainder.
        if (errno == EINVAL)
            break;
        std::size_t skip = 1;
        // A four-byte character that GBK lacks gives one "?" instead of four. The minimum keeps a
        // false lead byte near the end from skipping past the input.
        if (m_bUtf8Source)
            skip = std::min(srcLeft, Utf8SeqLen(static_cast<unsigned char>(*src)));
        src += skip;
        srcLeft -= skip;
    }
    // A call without input lets the converter write out anything it still holds back.
    char* dst = chunk;
    std::size_t dstLeft = sizeof chunk;
    iconv(m_cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(chunk, static_cast<std::size_t>(dst - chunk));
    return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
    CIconv conv("GBK", "UTF-8", "?");
    return conv.Convert(utf8);
}

std::string U16ToGbk(std::u16string_view text) { return Utf8ToGbk(U16ToUtf8(text)); }

std::string GbkToUtf8(std::string_view gbk) {
    // The substitute is U+FFFD, the replacement character, in UTF-8.
    CIconv conv("UTF-8", "GBK", "\xEF\xBF\xBD");
    return conv.Convert(gbk);
}

std::u16string GbkToU16(std::string_view gbk) { return Utf8ToU16(GbkToUtf8(gbk)); }

// The output is thrown away; only the verdict counts. Empty text is valid, but without a converter
// the answer is false.
bool IsValidGbk(std::string_view gbk) {
    const iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char* src = const_cast<char*>(gbk.data());
    std::size_t srcLeft = gbk.size();
    char chunk[1024];
    bool valid = true;
    while (srcLeft > 0 && valid) {
        char* dst = chunk;
        std::size_t dstLeft = sizeof chunk;
        // E2BIG only asks for another round; a bad or cut sequence ends it.
        valid = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) || errno == E2BIG;
    }
    iconv_close(cd);
    return valid;
}
