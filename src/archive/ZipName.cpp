#include "archive/ZipName.h"

#include "core/FsUtil.h"
#include "core/GbkText.h"
#include "core/Text.h"

#include <stdexcept>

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

std::u16string ApplyNameRules(std::u16string name) {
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
