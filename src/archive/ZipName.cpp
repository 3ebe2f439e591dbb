#include "archive/ZipName.h"

#include "core/Text.h"

#include <cerrno>
#include <iconv.h>

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string DecodeGbk(std::string_view raw) {
    const iconv_t cd = ::iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return Utf8ToU16(raw);
    std::string out;
    char chunk[256];
    char* in = const_cast<char*>(raw.data());
    std::size_t inLeft = raw.size();
    while (inLeft > 0) {
        char* o = chunk;
        std::size_t oLeft = sizeof chunk;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(chunk, static_cast<std::size_t>(o - chunk));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // A byte that starts no GBK character: keep the rest, mark this one.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(cd);
    return Utf8ToU16(out);
}

}  // namespace

std::u16string DecodeZipName(std::string_view raw, bool utf8Flag) {
    if (utf8Flag || IsValidUtf8(raw))
        return Utf8ToU16(raw);
    return DecodeGbk(raw);
}

std::u16string ApplyNameRules(std::u16string name) {
    for (;;) {
        if (name.size() >= 2 && name[1] == u':') {
            name.erase(0, 2);
            continue;
        }
        if (!name.empty() && IsSep(name[0])) {
            name.erase(0, 1);
            continue;
        }
        bool cut = false;
        for (std::size_t p = 0; p + 3 < name.size(); ++p) {
            if (IsSep(name[p]) && name[p + 1] == u'.' && name[p + 2] == u'.' && IsSep(name[p + 3])) {
                name.erase(0, p + 4);
                cut = true;
                break;
            }
        }
        if (cut)
            continue;
        if (name.size() >= 3 && name[0] == u'.' && name[1] == u'.' && IsSep(name[2])) {
            name.erase(0, 3);
            continue;
        }
        return name;
    }
}
