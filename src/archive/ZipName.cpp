/*
 * Turns stored entry names into UTF-16, strips what would lead out of the target folder, and tests
 * and folds names for FAT-type cards. A name comes from a checked Unicode Path block or from
 * decoding the raw bytes, and the readability test follows the decoder's choice of encoding. Apart
 * from CardFold using CardUpper, these functions do not call one another, so the caller sets their
 * order.
 */
#include "archive/ZipName.h"

#include "archive/ZipEntry.h"
#include "core/Bytes.h"
#include "core/FsUtil.h"
#include "core/GbkText.h"
#include "core/Text.h"

#include <algorithm>
#include <locale.h>
#include <stdexcept>
#include <wctype.h>
#include <zlib.h>

using kestrel::Fs::IsSeparator;

std::u16string DecodeZipName(std::string_view raw, bool utf8Flag) {
    if (utf8Flag || IsValidUtf8(raw))
        return Utf8ToU16(raw);
    try {
        return GbkToU16(raw);
    } catch (const std::runtime_error&) {
        return Utf8ToU16(raw);  // no GBK converter: still a name, never dropped
    }
}

std::optional<std::string> UnicodePathName(const unsigned char* extra, std::size_t size,
                                           std::string_view rawName) {
    constexpr std::uint16_t kUnicodePathTag = 0x7075;
    const auto block = FindExtraBlock(extra, size, kUnicodePathTag);
    // The block holds a version byte, which must be 1, then four CRC bytes, then the name.
    if (!block || block->size() < 5 || (*block)[0] != 1)
        return std::nullopt;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size())));
    if (kestrel::Bytes::ReadLe32(block->data() + 1) != crc)
        return std::nullopt;  // the raw name was changed after the block was written
    std::string name(reinterpret_cast<const char*>(block->data() + 5), block->size() - 5);
    // Cuts at the first NUL. Without one, find gives npos and the minimum keeps the full length.
    name.resize(std::min(name.size(), name.find('\0')));
    if (name.empty() || !IsValidUtf8(name))
        return std::nullopt;
    return name;
}

bool IsReadableZipName(std::string_view raw, bool utf8Flag) {
    return IsValidUtf8(raw) || (!utf8Flag && IsValidGbk(raw));
}

std::u16string ApplyNameRules(std::u16string name) {
    // Each cut can expose another prefix, so the tests restart after it: "C:\..\..\a" becomes
    // "\..\..\a", then "..\..\a", then "a". Every pass removes something, so the loop ends,
    // possibly with an empty name.
    for (;;) {
        if (name.size() >= 2 && name[1] == u':') {
            name.erase(0, 2);
            continue;
        }
        if (!name.empty() && IsSeparator(name[0])) {
            name.erase(0, 1);
            continue;
        }
        bool cut = false;
        for (std::size_t p = 0; p + 3 < name.size(); ++p) {
            if (IsSeparator(name[p]) && name[p + 1] == u'.' && name[p + 2] == u'.' &&
                IsSeparator(name[p + 3])) {
                // Drops all that stands before the climb too, rather than resolving it: "a\b\..\c"
                // becomes "c", not "a\c".
                name.erase(0, p + 4);
                cut = true;
                break;
            }
        }
        if (cut)
            continue;
        if (name.size() >= 3 && name[0] == u'.' && name[1] == u'.' && IsSeparator(name[2])) {
            name.erase(0, 3);
            continue;
        }
        return name;
    }
}

namespace {

constexpr std::size_t kMaxCardName = 255;

// Unicode's simple upper case, as exFAT's up-case table holds it; only ASCII when the
// C library has no UTF-8 locale.
char16_t CardUpper(char16_t c) {
    // Created once, on the first call, and kept for the life of the process.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (c >= 0xD800 && c < 0xE000)
        return c;  // half of a pair: no case
    if (!utf8)
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    const wint_t up = towupper_l(static_cast<wint_t>(c), utf8);
    // An upper case that does not fit one UTF-16 unit leaves the character as it was.
    return up <= 0xFFFF ? static_cast<char16_t>(up) : c;
}

}  // namespace

bool IsCardName(std::u16string_view component) {
    // The empty test must come first, since back() on an empty view is undefined.
    if (component.empty() || component.size() > kMaxCardName || component.back() == u'.' ||
        component.back() == u' ')
        return false;
    for (const char16_t c : component) {
        if (c < 0x20 || std::u16string_view(u"\"*:<>?|\\").find(c) != std::u16string_view::npos)
            return false;
    }
    return true;
}

std::u16string CardFold(std::u16string_view name) {
    std::u16string folded(name);
    // Folds unit by unit, so the length stays the same and two folded names can be compared
    // directly.
    for (char16_t& c : folded)
        c = CardUpper(c);
    return folded;
}
