// kestrel-demo-data: writes the demo package tree with its catalogue description (for
// the stand-in to serve) and a demo phone folder whose installed data is partly older,
// partly current and partly missing.
//
//   kestrel-demo-data [--served DIR] [--phone DIR] [--size BYTES[K|M]]

#include "DemoSet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Builds a DemoSet for the size asked for and writes it out in up to two forms. The served form is
// one zip per package plus the catalogue.txt that lists them; the phone form is an identification
// file plus unpacked data in different states. Both take their entries from PackageEntries and
// their bytes from this seed, so a package marked current has the same content on the phone as in
// its zip. main reads the options and turns the first failure into the exit code.
constexpr std::uint64_t kSeed = 2013;

void Usage() {
    std::fprintf(stderr,
                 "usage: kestrel-demo-data [--served DIR] [--phone DIR] [--size BYTES[K|M]]\n"
                 "  --served DIR   package tree served by kestrel-standin\n"
                 "  --phone DIR    demo phone disk (gets velantordata50/)\n"
                 "  --size N       package content in all (default 60M)\n");
}

// Takes a positive decimal number with at most one suffix letter: "60M" gives 62914560, while
// "10MB" and "0" are refused. out is written only on success, so the caller's default survives a
// refusal.
bool ParseSize(const char* text, std::int64_t& out) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || v <= 0)
        return false;
    if (*end == 'K' || *end == 'k')
        v *= 1024, ++end;
    else if (*end == 'M' || *end == 'm')
        v *= 1024 * 1024, ++end;
    if (*end)
        return false;
    out = v;
    return true;
}

// Required packages come first, then the cities group by group; a group itself has no package. The
// pointers lead into set, which has to outlive them and keep its vectors unchanged.
std::vector<const DemoPackage*> AllPackages(const DemoSet& set) {
    std::vector<const DemoPackage*> all;
    for (const auto& p : set.required)
        all.push_back(&p);
    for (const auto& g : set.optional)
        for (const auto& c : g.cities)
            all.push_back(&c);
    return all;
}

// Stops at the first package that cannot be written; the zips finished before it stay.
bool WriteServed(const DemoSet& set, const std::filesystem::path& served) {
    for (const DemoPackage* p : AllPackages(set)) {
        auto entries = PackageEntries(*p, OfferedStamp(set, *p), p->size);
        if (!WriteDemoZip(served / p->subUrl, entries, kSeed))
            return false;
        std::printf("package  %-20s %10lld bytes  %s\n", p->subUrl.c_str(),
                    static_cast<long long>(std::filesystem::file_size(served / p->subUrl)), p->name.c_str());
    }
    return true;
}

// Adds up the entries instead of taking p.size, because the readme files come on top of it. A base
// map of size 1000 has 900 + 100 + 300 = 1300 bytes.
std::int64_t UnzipSize(const DemoSet& set, const DemoPackage& p) {
    std::int64_t n = 0;
    for (const auto& e : PackageEntries(p, OfferedStamp(set, p), p.size))
        n += e.size;
    return n;
}

// The catalogue description the stand-in's map data query answers from.
bool WriteCatalogue(const DemoSet& set, const std::filesystem::path& served) {
    std::ofstream out(served / "catalogue.txt", std::ios::trunc);
    out << "# Kestrel demo catalogue, written by kestrel-demo-data\n"
        << "version = " << set.dataVersion << "\n"
        << "engine = " << set.engineVersion << "\n"
        << "[required]\n";
    auto line = [&](const char* key, const DemoPackage& p) {
        out << key << " = " << p.name << " | " << p.type << " | " << p.adcode << " | " << p.subUrl << " | "
            << UnzipSize(set, p) << "\n";
    };
    for (const auto& p : set.required)
        line("item", p);
    out << "[optional]\n";
    for (const auto& g : set.optional) {
        // The path is left empty because the group has no package of its own. This line has to
        // stand before its city lines, which belong to the item above them.
        out << "item = " << g.name << " | 0 | " << g.adcode << " |\n";
        for (const auto& c : g.cities)
            line("city", c);
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (served / "catalogue.txt").c_str());
        return false;
    }
    std::printf("catalogue %s\n", (served / "catalogue.txt").c_str());
    return true;
}

// Files are only created or overwritten here, not deleted. In a folder used before, a package
// marked None may still have its old files, so a missing package needs a fresh folder.
bool WritePhone(const DemoSet& set, const std::filesystem::path& phone) {
    const std::filesystem::path root = phone / "velantordata50";
    std::error_code ec;
    // The error code is not looked at, because a folder that could not be made shows up when the
    // file below fails to open.
    std::filesystem::create_directories(root / ".ImageOnSDCard22", ec);
    {
        std::ofstream cfg(root / ".ImageOnSDCard22" / "config", std::ios::trunc);
        cfg << "[info]\n"
            << "model=" << set.model << "\n"
            << "mek_version=" << set.engineVersion << "\n"
            << "platform=" << set.platform << "\n"
            << "screen_width=" << set.screenWidth << "\n"
            << "screen_height=" << set.screenHeight << "\n";
        if (!cfg) {
            std::fprintf(stderr, "cannot write the identification file below %s\n", root.c_str());
            return false;
        }
    }
    for (const DemoPackage* p : AllPackages(set)) {
        std::vector<DemoEntry> entries;
        std::uint64_t seed = kSeed;  // current data: the package's own bytes
        if (p->installed == DemoInstalled::Current) {
            // Same stamp, size and seed as in WriteServed, hence the same bytes.
            entries = PackageEntries(*p, OfferedStamp(set, *p), p->size);
        } else if (p->installed == DemoInstalled::Old) {
            // An older edition: smaller, another stamp, and a file the new one no longer has.
            std::string stamp = p->type == 6 ? "2.5.0.0" : set.oldVersion;
            entries = PackageEntries(*p, stamp, p->size / 4);
            // The extra file goes into a folder that belongs to the package's kind: a city's 3D
            // folder, the traffic folder, the base map folder, or the root for the theme.
            const std::string folder = p->type == 0   ? "mapdata/3ddata/" + p->dataSet
                                       : p->type == 1 ? "mapdata/tmc"
                                       : p->type == 7 ? "mapdata/dbdata/china"
                                                      : ".";
            entries.push_back({folder + "/old.idx", 128, "", 0, true});
            // The filler depends only on the entry's name and the seed. With the same seed, the
            // smaller old file would match the start of the new one apart from the stamp.
            seed = kSeed + 1;
        } else {
            // Not installed: the phone gets no files and no output line for this package.
            continue;
        }
        if (!WriteDemoFiles(root, entries, seed))
            return false;
        std::printf("phone    %-20s %-7s %s\n", p->subUrl.c_str(),
                    p->installed == DemoInstalled::Current ? "current" : "older", p->name.c_str());
    }
    return true;
}

}  // namespace

// Returns 2 for unusable options, 1 when something could not be written and 0 otherwise.
int main(int argc, char** argv) {
    std::filesystem::path served, phone;
    std::int64_t size = 60ll * 1024 * 1024;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last has no value; it then matches no branch below and ends in the usage
        // text, as does a size that ParseSize refuses.
        bool hasValue = i + 1 < argc;
        if (a == "--served" && hasValue)
            served = argv[++i];
        else if (a == "--phone" && hasValue)
            phone = argv[++i];
        else if (a == "--size" && hasValue && ParseSize(argv[i + 1], size))
            ++i;
        else {
            Usage();
            return 2;
        }
    }
    if (served.empty() && phone.empty()) {
        Usage();
        return 2;
    }
    // Both trees come from this one set. If they are written in separate runs, they need the same
    // --size, or the current files on the phone differ in length from the served ones.
    DemoSet set = MakeDemoSet(size);
    // The catalogue is written only after all packages succeeded, because its lines point to them.
    if (!served.empty() && !(WriteServed(set, served) && WriteCatalogue(set, served)))
        return 1;
    if (!phone.empty() && !WritePhone(set, phone))
        return 1;
    return 0;
}
