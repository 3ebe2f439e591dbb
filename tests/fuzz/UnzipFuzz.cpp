// Arbitrary bytes as a zip package, through everything the installer does with one:
// open, set the base folder, check the whole package, count, describe and unpack every
// entry, close. Besides the
// sanitizers' findings, anything that appears outside the base folder is a failure.

#include "FuzzSupport.h"

#include "archive/Unzip.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Enough to reach deep into a directory without letting one input run for long.
constexpr int kMaxEntries = 256;
// Entries may share one local header and an entry never yields more than its announced
// size, so announced sizes bound what one input can write: a few small archives' worth.
constexpr std::int64_t kMaxUnpacked = 16 << 20;

// The base folder lies three levels down, so that a climb of one, two or three levels
// shows up here.
void CheckOnly(const fs::path& dir, const char* a, const char* b) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != a && name != b) {
            std::fprintf(stderr, "%s\n", e.path().c_str());
            FuzzFail("written outside the base folder");
        }
    }
}

void CheckNothingOutside(const fs::path& work) {
    CheckOnly(work, "in.zip", "l1");
    if (fs::exists(work / "l1")) {
        CheckOnly(work / "l1", "l2", "l2");
        if (fs::exists(work / "l1/l2"))
            CheckOnly(work / "l1/l2", "out", "out");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& work = FuzzWorkDir();
    const fs::path zip = work / "in.zip";
    const fs::path out = work / "l1/l2/out";
    WriteInput(zip, data, size);
    fs::create_directories(out.parent_path());  // the base itself is made by the unpacking
    const std::u16string zipName = Utf8ToU16(zip.string());
    const std::u16string outName = Utf8ToU16(out.string());

    if (ZipHandle hz{OpenZip(zipName.c_str(), "")}) {
        SetUnzipBaseDir(hz.get(), outName.c_str());
        // The whole-package check first, as the installer runs it; it writes nothing.
        std::uint64_t announced = 0;
        if (kestrel::GetZipUnpackedSize(hz.get(), &announced) == ZR_OK && announced <= kMaxUnpacked) {
            const std::u16string_view keepOut[] = {u".ImageOnSDCard22"};
            kestrel::TZipCheck check;
            kestrel::TestZip(hz.get(), &check, keepOut);
        }
        ZIPENTRY ze{};
        if (GetZipItem(hz.get(), -1, &ze) == ZR_OK) {
            const int count = ze.nIndex < kMaxEntries ? ze.nIndex : kMaxEntries;
            // Like the installer: entries in order, an unreadable description ends the walk.
            std::int64_t budget = kMaxUnpacked;
            for (int i = 0; i < count && GetZipItem(hz.get(), i, &ze) == ZR_OK; ++i) {
                budget -= ze.nUncompSize;
                if (budget >= 0)
                    UnzipItem(hz.get(), i, ze.szName);
            }
            // Out of order and out of range as well.
            GetZipItem(hz.get(), 0, &ze);
            GetZipItem(hz.get(), count, &ze);
        }
    }

    CheckNothingOutside(work);
    std::error_code ec;
    fs::remove_all(work / "l1", ec);
    return 0;
}
