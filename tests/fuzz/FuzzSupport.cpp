/*
 * Gives a fuzz target a scratch folder made once per process, and ends a failed run by abort,
 * which the fuzzer records as a crash.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

const fs::path& FuzzWorkDir() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl then holds the real path.
        if (!mkdtemp(tmpl.data()))
            FuzzFail("no scratch folder");
        return fs::path(tmpl);
    }();
    return dir;
}

void WriteInput(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void FuzzFail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}
