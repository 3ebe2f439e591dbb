#include "core/AdjustToUrl.h"

#include "core/FsUtil.h"

namespace {

using kestrel::Fs::IsSeparator;

bool EndsSegment(char16_t c) { return c == 0 || IsSeparator(c); }

}  // namespace

void AdjustToUrl(char16_t* szUrl) {
    if (!szUrl)
        return;
    // The write position never passes the read position, and the look-ahead stops at
    // the terminator, so the text is never read or written beyond its end.
    char16_t* out = szUrl;
    const char16_t* in = szUrl;
    while (*in) {
        const char16_t c = IsSeparator(*in) ? u'/' : *in;
        if (c == u'/' && in[1] == u'.') {
            if (EndsSegment(in[2])) {
                in += 2;
                continue;
            }
            if (in[2] == u'.' && EndsSegment(in[3])) {
                while (out > szUrl) {
                    --out;
                    if (*out == u'/')
                        break;
                }
                in += 3;
                continue;
            }
        }
        *out++ = c;
        ++in;
    }
    *out = 0;
}
