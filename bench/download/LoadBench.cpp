// Fetches one file (1 GiB unless --mib says otherwise) from the stand-in on loopback, alternately with
// CKSLoad and with the curl command-line tool, and prints both throughputs, their ratio, this process's peak
// RSS and how long an Abort takes to end a transfer whose server has gone silent.
//
//   bench_download [ROUNDS] [--null] [--checkpoint] [--mib SIZE]
//   (default 3 rounds; --null: both write to /dev/null; --checkpoint: CKSLoad flushes
//   and writes the resume offset during the transfer, as the download step does, and
//   curl's file is flushed once it is complete)

#include "Standin.h"
#include "TempDir.h"
#include "core/FdIo.h"
#include "core/Text.h"
#include "net/download/KSLoad.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds (user + system) used so far by this process or by its waited-for children.
double CpuSeconds(int who) {
    rusage ru{};
    ::getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void MakeFile(const std::filesystem::path& path, std::uint64_t size) {
    std::vector<char> block(1 << 20);
    std::mt19937 rng(42);
    for (auto& c : block)
        c = static_cast<char>(rng());
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t i = 0; i < size / block.size(); ++i) {
        block[i % block.size()] ^= 1;  // no two MiB alike
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// Seconds for one fetch by the curl tool; negative on failure. flush: the file is then
// flushed to disk too, as the downloader does with checkpoints.
double RunCurl(const std::string& url, const std::filesystem::path& out, bool flush) {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("curl", "curl", "-s", "-f", "--noproxy", "*", "-o", out.c_str(), url.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (flush) {
        const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !FlushFileData(fd))
            status = -1;
        if (fd >= 0)
            ::close(fd);
    }
    const double s = Seconds(Clock::now() - t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double RunOurs(CKSLoad& load, const std::u16string& object, const std::filesystem::path& out,
               bool checkpoint) {
    const std::u16string local = Utf8ToU16(out.string());
    const std::string resume = out.string() + ".td2";
    CKSLoad::Checkpoint onDurable;
    if (checkpoint)
        onDurable = [&resume](std::uint32_t n) { ReplaceFile(resume, std::to_string(n)); };
    const auto t0 = Clock::now();
    const kestrel::Result<void> loaded = load.LoadObject(object.c_str(), local.c_str(), 0, onDurable);
    const double s = Seconds(Clock::now() - t0);
    return loaded ? s : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long PeakRssKiB() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    bool toNull = false;
    bool checkpoint = false;
    std::uint64_t size = 1ull << 30;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--null")
            toNull = true;
        else if (std::string(argv[i]) == "--checkpoint")
            checkpoint = true;
        else if (std::string(argv[i]) == "--mib" && i + 1 < argc)
            size = static_cast<std::uint64_t>(std::max(2, std::atoi(argv[++i]))) << 20;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    TempDir served;
    TempDir local;
    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("creating %.0f MiB in %s ...\n", mib, served.Path().c_str());
    MakeFile(served.Path() / "big.bin", size);
    Standin server(served.Path());
    const std::string url = server.URL() + "/big.bin";

    CKSLoad load;
    char16_t loc[256] = {};
    if (!load.GetWebLoc(Utf8ToU16(server.URL() + "/").c_str(), loc, 256) || !load.Connect()) {
        std::fprintf(stderr, "cannot set up the downloader\n");
        return 1;
    }
    const std::u16string object = std::u16string(loc) + u"big.bin";
    const std::filesystem::path out = toNull ? std::filesystem::path("/dev/null") : local.Path() / "big.td1";

    ::sync();
    const long rssBefore = PeakRssKiB();
    std::vector<double> ours, curl, oursCpu, curlCpu;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (round + turn) % 2 == 0;
            const int who = oursNow ? RUSAGE_SELF : RUSAGE_CHILDREN;
            const double cpu0 = CpuSeconds(who);
            const double s = oursNow ? RunOurs(load, object, out, checkpoint && !toNull)
                                     : RunCurl(url, out, checkpoint && !toNull);
            const double cpu = CpuSeconds(who) - cpu0;
            std::error_code ec;
            if (!toNull) {
                std::filesystem::remove(out, ec);
                std::filesystem::remove(out.string() + ".td2", ec);
            }
            // Each run starts without the other's write-back still going on.
            ::sync();
            if (s < 0) {
                std::fprintf(stderr, "%s failed\n", oursNow ? "CKSLoad" : "curl");
                return 1;
            }
            (oursNow ? ours : curl).push_back(mib / s);
            (oursNow ? oursCpu : curlCpu).push_back(cpu);
            std::printf("round %d  %-8s %8.1f MiB/s  %6.2f s CPU\n", round + 1, oursNow ? "CKSLoad" : "curl",
                        mib / s, cpu);
        }
    }
    const long rss = PeakRssKiB();

    // Abort latency: the server stops after 64 MiB (half a smaller file) and keeps the
    // connection open.
    std::vector<double> latencies;
    const std::uint64_t stallAt = std::min<std::uint64_t>(64ull << 20, size / 2);
    const std::u16string stalled = object + u"?hold=60000&stall=" + Utf8ToU16(std::to_string(stallAt));
    for (int i = 0; i < 5; ++i) {
        (void)load.Connect();  // the downloader was set up above
        // Ended by the abort: its failure is the expected end.
        std::thread worker(
            [&] { (void)load.LoadObject(stalled.c_str(), Utf8ToU16(out.string()).c_str(), 0); });
        while (load.GetCurLength() < stallAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // now blocked waiting for data
        const auto t0 = Clock::now();
        load.Abort();
        worker.join();
        latencies.push_back(Seconds(Clock::now() - t0) * 1000);
        if (!toNull)
            std::filesystem::remove(out);
    }

    const double o = Median(ours), c = Median(curl);
    std::printf("\nmedian of %d rounds, %.0f MiB over loopback from kestrel-standin, into %s%s\n", rounds,
                mib, toNull ? "/dev/null" : "a file",
                checkpoint && !toNull ? " with resume checkpoints" : "");
    std::printf("CKSLoad   %8.1f MiB/s  %6.2f s CPU per GiB\n", o, Median(oursCpu) * 1024 / mib);
    std::printf("curl      %8.1f MiB/s  %6.2f s CPU per GiB%s\n", c, Median(curlCpu) * 1024 / mib,
                checkpoint && !toNull ? " (then flushed)" : "");
    std::printf("ratio     %8.3f (goal >= 0.9)\n", o / c);
    std::printf("peak RSS  %8.1f MiB (whole bench process; %.1f MiB before the first transfer; goal < 16)\n",
                rss / 1024.0, rssBefore / 1024.0);
    std::printf("abort     %8.2f ms median, %.2f ms max of %zu (goal < 100)\n", Median(latencies),
                *std::max_element(latencies.begin(), latencies.end()), latencies.size());
    return 0;
}
