// Judging an update of 2,000 files in a few folders against the card before anything is
// removed (CheckInstallPlan), the way the installer does it: once over the installed
// version's folders (the walk ends where they start) and once over folders a failed
// install left (the walk goes down to every file). Prints the median wall time of each.
//
//   bench_plan [--dir FOLDER] [--runs N] [--files N] [--folders N]
//
// FOLDER (default ./bench-plan-work) holds the package, built once with Info-ZIP zip,
// and the card's folders.

#include "archive/Unzip.h"
#include "core/Text.h"
#include "operations/InstallPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path dir = "bench-plan-work";
    int runs = 9;
    int files = 2000;
    int folders = 4;
};

std::string Rel(const Options& o, int i) {
    const int folder = i % o.folders;
    return (i % 2 ? "mapdata/3ddata/beijing/part" : "mapdata/dbdata/beijing/part") + std::to_string(folder) +
           "/file" + std::to_string(i) + ".dat";
}

// The package and, on the card, the same tree as an earlier version left it.
fs::path Build(const Options& o) {
    const fs::path src = o.dir / "src";
    const fs::path zip = o.dir / "beijing.zip";
    const fs::path card = o.dir / "card";
    fs::remove_all(src);
    fs::remove_all(card);
    for (int i = 0; i < o.files; ++i) {
        for (const fs::path& root : {src, card}) {
            fs::create_directories((root / Rel(o, i)).parent_path());
            std::ofstream(root / Rel(o, i)) << "data " << i;
        }
    }
    std::ofstream(src / "mapdata/dbdata/beijing/map.dat") << "HHHHV13.2";
    if (!fs::exists(zip)) {
        const std::string cmd = "cd '" + src.string() + "' && zip -q -r -D '" + zip.string() + "' mapdata";
        if (std::system(cmd.c_str()) != 0)
            std::exit(1);
    }
    return zip;
}

tagKSDataVer Beijing(bool installed) {
    tagKSDataVer r{};
    r.nType = 0;
    (void)CStrDeal::Copy(r.szName, u"北京");
    (void)CStrDeal::Copy(r.szSubDir, u"beijing");
    (void)CStrDeal::Copy(r.szVerFile, u"\\mapdata\\dbdata\\beijing\\map.dat");
    (void)CStrDeal::Copy(r.szVer, std::string_view("V13.2"));
    if (installed)
        (void)CStrDeal::Copy(r.szPNDVer, std::string_view("V13.1"));
    return r;
}

double MedianMs(const Options& o, HZIP zip, int rootFd, const tagKSDataVer& r) {
    std::vector<double> ms;
    for (int run = 0; run < o.runs; ++run) {
        kestrel::Failure failure;
        const auto start = std::chrono::steady_clock::now();
        if (!CheckInstallPlan(zip, rootFd, r, {}, "bench", failure)) {
            std::fprintf(stderr, "the plan was refused\n");
            std::exit(1);
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir")
            o.dir = argv[i + 1];
        else if (a == "--runs")
            o.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--files")
            o.files = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--folders")
            o.folders = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: %s [--dir FOLDER] [--runs N] [--files N] [--folders N]\n", argv[0]);
            return 2;
        }
    }
    fs::create_directories(o.dir);
    o.dir = fs::absolute(o.dir);
    const fs::path zipPath = Build(o);
    const ZipHandle zip(OpenZip(Utf8ToU16(zipPath.string()).c_str(), ""));
    const int rootFd = ::open((o.dir / "card").c_str(), O_RDONLY | O_DIRECTORY);
    if (!zip || rootFd < 0)
        return 1;
    std::printf("%d files in %d folders, median of %d runs\n", o.files, 2 * o.folders, o.runs);
    std::printf("over the installed version: %8.2f ms\n", MedianMs(o, zip.get(), rootFd, Beijing(true)));
    std::printf("over what a failed install left: %8.2f ms\n",
                MedianMs(o, zip.get(), rootFd, Beijing(false)));
    ::close(rootFd);
    return 0;
}
