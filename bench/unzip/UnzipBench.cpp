// Installing a map package of about 256 MiB in 2,000 files (compressible and
// incompressible mixed) the way the installer does it: the whole package tested first
// (every entry inflated and checked, nothing written), then unpacked below the open data
// root, then the file system flushed (syncfs). Side by side in one run with Info-ZIP
// `unzip -o -q` and `bsdtar -xf`, each followed by `sync -f` on the same disk (neither
// tests anything before writing). Every run unpacks into a fresh folder; the tools take
// turns. Prints the wall times, the ratios and the share of the pre-test.
//
//   bench_unzip [--dir FOLDER] [--runs N] [--mib SIZE] [--files N]
//
// FOLDER (default ./bench-unzip-work) holds the package, which is built once with
// Info-ZIP zip and reused, and the output folders, removed after each run.

#include "archive/Unzip.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path dir = "bench-unzip-work";
    int runs = 5;
    std::uint64_t mib = 256;
    int files = 2000;
};

class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }

private:
    std::uint64_t m_state;
};

// Map-like records: text with numbers, compresses about 3:1 to 5:1.
std::string Compressible(Random& rnd, std::size_t size) {
    static const char* const words[] = {"road", "bridge",  "tunnel", "lane",     "exit",  "北京",
                                        "上海", "广州",    "poi",    "junction", "speed", "toll",
                                        "park", "station", "区",     "路"};
    std::string s;
    s.reserve(size + 64);
    while (s.size() < size) {
        s += words[rnd.Below(16)];
        s += ' ';
        s += std::to_string(rnd.Below(100000));
        s += rnd.Below(8) == 0 ? '\n' : ',';
    }
    s.resize(size);
    return s;
}

std::string Incompressible(Random& rnd, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rnd.Next();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

struct TreeStats {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

TreeStats Stats(const fs::path& dir) {
    TreeStats t;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            ++t.files;
            t.bytes += e.file_size();
        }
    }
    return t;
}

fs::path BuildPackage(const Options& o) {
    fs::path zip = o.dir / ("package-" + std::to_string(o.mib) + "m-" + std::to_string(o.files) + ".zip");
    if (fs::exists(zip))
        return zip;
    const fs::path src = o.dir / "source";
    fs::remove_all(src);
    Random rnd(20261213);
    // Sizes spread from small to a few hundred KiB, scaled to the total.
    std::vector<double> weights(static_cast<std::size_t>(o.files));
    double sum = 0;
    for (double& w : weights) {
        w = 0.05 + static_cast<double>(rnd.Below(1000)) / 1000.0 * (rnd.Below(4) == 0 ? 6.0 : 1.0);
        sum += w;
    }
    const double total = static_cast<double>(o.mib) * 1024 * 1024;
    for (int i = 0; i < o.files; ++i) {
        const auto size = static_cast<std::size_t>(weights[static_cast<std::size_t>(i)] / sum * total);
        const fs::path file = src / "mapdata" / (i % 3 == 0 ? "3ddata" : "dbdata") /
                              ("city" + std::to_string(i % 40)) / ("part" + std::to_string(i) + ".dat");
        fs::create_directories(file.parent_path());
        const std::string data = (i % 2 == 0) ? Compressible(rnd, size) : Incompressible(rnd, size);
        std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::printf("building %s with Info-ZIP zip...\n", zip.c_str());
    std::fflush(stdout);
    if (Shell("cd " + Quote(src) + " && zip -q -r " + Quote(fs::absolute(zip)) + " mapdata") != 0) {
        std::fprintf(stderr, "zip failed\n");
        std::exit(1);
    }
    fs::remove_all(src);
    return zip;
}

// The parts of one kestrel install, in seconds.
struct Phases {
    double test = 0;
    double unpack = 0;
    double flush = 0;
};

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The installer's sequence: open, test the whole package, open the data root, then
// describe and unpack each entry through it, then flush the file system.
bool InstallWithOurs(const fs::path& zip, const fs::path& out, Phases& ph) {
    const std::u16string zipName = Utf8ToU16(zip.string());
    const std::u16string base = Utf8ToU16(out.string());
    auto t0 = std::chrono::steady_clock::now();
    ZipHandle hz(OpenZip(zipName.c_str(), ""));
    kestrel::TZipCheck check;
    if (!hz || kestrel::TestZip(hz.get(), &check) != ZR_OK)
        return false;
    ph.test = Since(t0);
    t0 = std::chrono::steady_clock::now();
    fs::create_directories(out);
    const int root = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0 || SetUnzipBaseDir(hz.get(), base.c_str()) != ZR_OK ||
        kestrel::SetUnzipBaseFd(hz.get(), root) != ZR_OK)
        return false;
    ZIPENTRY ze{};
    if (GetZipItem(hz.get(), -1, &ze) != ZR_OK)
        return false;
    const int n = ze.nIndex;
    for (int i = 0; i < n; ++i) {
        if (GetZipItem(hz.get(), i, &ze) != ZR_OK || UnzipItem(hz.get(), i, ze.szName) != ZR_OK)
            return false;
    }
    ph.unpack = Since(t0);
    t0 = std::chrono::steady_clock::now();
    const bool flushed = ::syncfs(root) == 0;
    ph.flush = Since(t0);
    ::close(root);
    return flushed;
}

// CPU seconds (user + system) of this process and of its finished children together;
// less disturbed than wall time on a busy machine.
double CpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage ru{};
        getrusage(who, &ru);
        total += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
        else if (a == "--mib")
            o.mib = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--files")
            o.files = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: %s [--dir FOLDER] [--runs N] [--mib SIZE] [--files N]\n", argv[0]);
            return 2;
        }
    }
    fs::create_directories(o.dir);
    o.dir = fs::absolute(o.dir);
    const fs::path zip = BuildPackage(o);

    struct Tool {
        std::string name;
        std::function<bool(const fs::path&)> run;
    };
    Phases phases;
    std::vector<Phases> ourPhases;
    std::vector<Tool> tools = {
        {"kestrel", [&](const fs::path& out) { return InstallWithOurs(zip, out, phases); }},
        {"unzip -o -q",
         [&](const fs::path& out) {
             return Shell("unzip -o -q " + Quote(zip) + " -d " + Quote(out) + " && sync -f " + Quote(out)) ==
                    0;
         }},
        {"bsdtar -xf",
         [&](const fs::path& out) {
             fs::create_directories(out);
             return Shell("bsdtar -xf " + Quote(zip) + " -C " + Quote(out) + " && sync -f " + Quote(out)) ==
                    0;
         }},
    };

    // The package is read once first so every run starts with it cached alike.
    Shell("cat " + Quote(zip) + " > /dev/null");
    std::printf("package: %s (%.1f MiB)\n", zip.c_str(), static_cast<double>(fs::file_size(zip)) / 1048576.0);

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> cpu;
    TreeStats reference;
    for (int run = 0; run < o.runs + 1; ++run) {
        for (std::size_t k = 0; k < tools.size(); ++k) {
            // Turns rotate so that no tool always follows the same one.
            const Tool& tool = tools[(k + static_cast<std::size_t>(run)) % tools.size()];
            const fs::path out = o.dir / ("out-" + std::to_string(run) + "-" + std::to_string(k));
            fs::remove_all(out);
            Shell("sync");
            const double c0 = CpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = tool.run(out);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double c = CpuSeconds() - c0;
            if (!ok) {
                std::fprintf(stderr, "%s failed\n", tool.name.c_str());
                return 1;
            }
            const TreeStats st = Stats(out);
            if (reference.files == 0)
                reference = st;
            if (st.files != reference.files || st.bytes != reference.bytes) {
                std::fprintf(stderr, "%s unpacked %llu files / %llu bytes, expected %llu / %llu\n",
                             tool.name.c_str(), static_cast<unsigned long long>(st.files),
                             static_cast<unsigned long long>(st.bytes),
                             static_cast<unsigned long long>(reference.files),
                             static_cast<unsigned long long>(reference.bytes));
                return 1;
            }
            // The first round only warms up.
            if (run > 0) {
                times[tool.name].push_back(s);
                cpu[tool.name].push_back(c);
                if (tool.name == "kestrel")
                    ourPhases.push_back(phases);
            }
            fs::remove_all(out);
        }
    }

    std::printf(
        "%llu files, %.1f MiB unpacked; %d runs each, median wall time and CPU time\n"
        "(kestrel: test + unpack + syncfs; the others: unpack + sync -f):\n",
        static_cast<unsigned long long>(reference.files), static_cast<double>(reference.bytes) / 1048576.0,
        o.runs);
    for (const Tool& t : tools) {
        const auto& v = times[t.name];
        std::printf("  %-12s %7.3f s wall (min %.3f, max %.3f)   %7.3f s CPU\n", t.name.c_str(), Median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                    Median(cpu[t.name]));
    }
    std::vector<double> test, unpack, flush, share;
    for (const Phases& p : ourPhases) {
        test.push_back(p.test);
        unpack.push_back(p.unpack);
        flush.push_back(p.flush);
        share.push_back(p.test / (p.test + p.unpack + p.flush));
    }
    std::printf("kestrel phases (median): pre-test %.3f s, unpack %.3f s, syncfs %.3f s\n", Median(test),
                Median(unpack), Median(flush));
    const double ours = Median(times["kestrel"]);
    const double oursCpu = Median(cpu["kestrel"]);
    std::printf("ratio kestrel / unzip:  %.2f wall, %.2f CPU\n", ours / Median(times["unzip -o -q"]),
                oursCpu / Median(cpu["unzip -o -q"]));
    std::printf("ratio kestrel / bsdtar: %.2f wall, %.2f CPU\n", ours / Median(times["bsdtar -xf"]),
                oursCpu / Median(cpu["bsdtar -xf"]));
    std::printf("pre-test share of the kestrel install: %.2f\n", Median(share));
    return 0;
}
