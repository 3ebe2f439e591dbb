/*
 * Turns entry descriptions into bytes and writes them either into a zip or as plain files. Both
 * writers get their content from DemoEntryBytes, so the same entry and seed give the same bytes
 * either way. Those bytes depend on nothing but the entry and the seed, which makes a data set
 * repeatable from run to run. Each writer reports a failure on stderr and returns false.
 */
#include "DemoZip.h"

#include <minizip/zip.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Moves state on by a fixed step and returns a scrambled copy of it. The caller keeps state
// between calls, and the unsigned arithmetic wraps by definition.
std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives each file its own starting state, so files of one package differ. Reading unsigned char
// keeps the result independent of whether plain char is signed.
std::uint64_t HashName(const std::string& s, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

std::string DemoEntryBytes(const DemoEntry& entry, std::uint64_t seed) {
    std::string bytes(static_cast<std::size_t>(entry.size), '\0');
    if (entry.text) {
        static const char line[] = "Kestrel demo map data. ";
        // The terminating zero is left out of the count, so after 23 characters the sentence
        // starts again.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = line[i % (sizeof line - 1)];
    } else {
        std::uint64_t state = HashName(entry.name, seed);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            std::uint64_t v = SplitMix(state);
            // The last block may be short: 20 bytes are filled as 8 + 8 + 4, without writing past
            // the end.
            std::memcpy(bytes.data() + i, &v, std::min<std::size_t>(8, bytes.size() - i));
        }
    }
    if (!entry.stamp.empty()) {
        // The stamp field is 16 bytes (8 for the theme): the unused tail stays zero.
        std::size_t field = entry.stampOffset == 8 ? 8 : 16;
        // The stamp goes over the filler, so this has to come last. "V13.2.1102.0030" has 15
        // characters: at offset 4 it takes bytes 4 to 18, and byte 19 becomes zero. A longer stamp
        // is cut at the field's end.
        for (std::size_t i = 0; i < field && entry.stampOffset + i < bytes.size(); ++i)
            bytes[entry.stampOffset + i] = i < entry.stamp.size() ? entry.stamp[i] : '\0';
    }
    return bytes;
}

bool WriteDemoZip(const std::filesystem::path& zipPath, const std::vector<DemoEntry>& entries,
                  std::uint64_t seed) {
    std::error_code ec;
    std::filesystem::create_directories(zipPath.parent_path(), ec);
    // An archive already at this path is replaced. If the folder could not be made, this call
    // fails and reports it.
    zipFile zf = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!zf) {
        std::fprintf(stderr, "cannot create %s\n", zipPath.c_str());
        return false;
    }
    bool ok = true;
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        // The month counts from 0 here, so 10 is the eleventh.
        info.tmz_date = {0, 0, 12, 2, 10, 2013};  // a fixed date keeps packages reproducible
        // Random filler does not shrink: store it; the small text entries are deflated.
        int method = entry.text ? Z_DEFLATED : 0;
        int level = entry.text ? Z_DEFAULT_COMPRESSION : 0;
        // The last argument asks for the 64-bit size fields, which an entry needs once its length
        // no longer fits into 32 bits.
        if (zipOpenNewFileInZip64(zf, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  level, entry.size >= 0xFFFFFFFFll) != ZIP_OK) {
            ok = false;
            break;
        }
        std::string bytes = DemoEntryBytes(entry, seed);
        ok = zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
        // The close call stands before "&& ok" so that it runs even after a failed write; the
        // other way round it would be skipped.
        ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
        if (!ok)
            break;
    }
    // Closing writes the zip's directory and releases the handle, so it is done after a failure as
    // well and its own result counts.
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write %s\n", zipPath.c_str());
    return ok;
}

// Works through the entries in order and stops at the first failure, leaving the files already
// written. Other files below base are not touched.
bool WriteDemoFiles(const std::filesystem::path& base, const std::vector<DemoEntry>& entries,
                    std::uint64_t seed) {
    for (const auto& entry : entries) {
        std::filesystem::path target = base / entry.name;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        std::string bytes = DemoEntryBytes(entry, seed);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Also catches a file that could not be opened, for instance because its folder is
        // missing, since writing to such a stream keeps it failed.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", target.c_str());
            return false;
        }
    }
    return true;
}
