/*
 * Converts paths to the records' form and builds zip fixtures through a shell command.
 */
#include "EngineKit.h"

#include "core/Text.h"

#include <cstdlib>

std::u16string WinPath(const std::filesystem::path& p) { return FromFsPath(p.string()); }

namespace {

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

bool MakeZip(const std::filesystem::path& zip, const std::filesystem::path& dir,
             const std::vector<std::string>& entries) {
    std::filesystem::create_directories(zip.parent_path());
    // zip would add to an existing archive, so an old one goes first.
    std::filesystem::remove(zip);
    // The target is absolute because the command changes into dir before zip runs.
    std::string cmd =
        "cd " + Quote(dir.string()) + " && zip -q -X -D " + Quote(std::filesystem::absolute(zip).string());
    for (const auto& e : entries)
        cmd += " " + Quote(e);
    return std::system(cmd.c_str()) == 0;
}
