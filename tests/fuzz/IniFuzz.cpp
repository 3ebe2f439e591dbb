// Arbitrary bytes as an INI file, through what the tool does with its configuration
// files: read numbers and texts into buffers of every small size, then change a key.
// Besides the sanitizers' findings, a written value that does not read back is a failure.

#include "FuzzSupport.h"

#include "core/Ini.h"
#include "core/Text.h"

#include <cstdint>
#include <string>

namespace {

// Names the seeds use, and one that only a case-blind match finds.
constexpr const char16_t* kSections[] = {u"info", u"Server", u"USER", u""};
constexpr const char16_t* kKeys[] = {u"model", u"mek_version", u"Url", u"city", u""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = FuzzWorkDir() / "in.ini";
    WriteInput(file, data, size);
    CIni ini;
    ini.SetPath(FromFsPath(file.string()));

    for (const char16_t* section : kSections) {
        for (const char16_t* key : kKeys) {
            ini.Read(section, key, 7);
            char16_t buf[9];
            for (std::int32_t n = 0; n <= 9; ++n) {
                buf[8] = u'#';
                ini.Read(section, key, u"默认值", buf, n);
                if (n > 0 && n < 9 && buf[8] != u'#')
                    FuzzFail("a read wrote past its buffer");
            }
        }
    }

    // A written value reads back, whatever else the file holds.
    ini.Write(u"Server", u"Url", u"http://h/x");
    char16_t url[32] = {};
    ini.Read(u"server", u"URL", u"", url, 32);
    if (U16View(url) != u"http://h/x")
        FuzzFail("a written value did not read back");
    ini.Write(u"user", u"count", -42);
    if (ini.Read(u"USER", u"Count", 0) != -42)
        FuzzFail("a written number did not read back");
    return 0;
}
