// Runs kestrel-cli download --limit-rate RATE against the stand-in on loopback and prints
// the rate it held: between its first and last download progress events (the transfer
// alone, once a second), and over the whole run (start-up and catalogue load included).
//
//   bench_cli_rate [RATE ...] [--size SIZE]
//   (default rates 1M and 500K; SIZE is the demo data set's, default 16M, whose base map
//   of about 5.8 MB is the package fetched)

#include "Standin.h"
#include "TempDir.h"

#include "core/UniqueFd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Makes one demo data set, serves it from a Standin and runs kestrel-cli against it once for each
// rate, printing a table row per run. Run starts a child and hands its output lines to a callback.
// In main that callback uses Field to pick the byte counts out of the progress events and stamps
// them with the local clock. All runs share one program folder, so what the last download left
// there is removed before the next. A failed download makes the exit code 1 but lets the remaining
// rates run, while an unreadable rate stops at once with 2.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBin = KESTREL_BIN_DIR;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A program's exit code; its stdout lines go to onLine as they come.
template <typename F>
int Run(const std::vector<std::string>& argv, F onLine) {
    int pipeFds[2];
    // Both ends close by themselves in the child at exec. The dup2 action below leaves it a copy
    // of the write end as stdout, without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call, and posix_spawn needs the
    // closing null.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent must close its own write end before reading, or fgets would never see the end of
    // the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    const kestrel::UniqueFile out(::fdopen(pipeFds[0], "r"));
    char line[4096];
    // Lines keep their newline, and one longer than 4095 characters reaches onLine in pieces.
    while (out && std::fgets(line, sizeof line, out.get()))
        onLine(std::string(line));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, as a failed start does, so callers only test for
    // nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number after "name": in one event line.
std::optional<double> Field(const std::string& line, const std::string& name) {
    // The match is exact, with one space after the colon: for done, the text "done": 1048576 gives
    // 1048576.
    const std::string key = "\"" + name + "\": ";
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtod(line.c_str() + at + key.size(), nullptr);
}

// Turns a rate into bytes per second: 500K gives 512000, 1M gives 1048576, and a bare number is
// taken as bytes. Other suffixes such as MB, empty text and values not above zero give nullopt.
std::optional<double> ParseRate(const std::string& text) {
    char* end = nullptr;
    double n = std::strtod(text.c_str(), &end);
    const std::string unit(end);
    if (unit == "K" || unit == "k")
        n *= 1024;
    else if (unit == "M" || unit == "m")
        n *= 1048576;
    else if (!unit.empty())
        return std::nullopt;
    return n > 0 ? std::optional<double>(n) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> rates;
    std::string size = "16M";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --size without a value falls through to the rates, where ParseRate refuses it.
        if (arg == "--size" && i + 1 < argc)
            size = argv[++i];
        else
            rates.push_back(arg);
    }
    if (rates.empty())
        rates = {"1M", "500K"};

    TempDir tmp;
    const fs::path served = tmp / "served";
    const fs::path phone = tmp / "phone";
    const fs::path app = tmp / "app";
    if (Run({kBin + "/kestrel-demo-data", "--served", served.string(), "--phone", phone.string(), "--size",
             size},
            [](const std::string&) {}) != 0) {
        std::fprintf(stderr, "kestrel-demo-data failed\n");
        return 1;
    }
    Standin standin(served);
    fs::create_directories(app);
    const std::string& url = standin.URL();
    WriteFile(app / "Tessera.ini", "[Web]\nMapData=" + url + "/mapdata\n");
    WriteFile(app / "Config.ini", "[Config]\nCreateLnk=1\n");
    const double packageBytes = static_cast<double>(fs::file_size(served / "base/china.zip"));
    std::printf("package %.0f bytes (base/china.zip of a %s data set), stand-in %s\n", packageBytes,
                size.c_str(), url.c_str());
    std::printf("%-8s %12s %12s %9s %12s %9s\n", "limit", "limit B/s", "transfer B/s", "off", "whole B/s",
                "seconds");

    int status = 0;
    for (const std::string& rate : rates) {
        const auto limit = ParseRate(rate);
        if (!limit) {
            std::fprintf(stderr, "not a rate: %s\n", rate.c_str());
            return 2;
        }
        // Each rate has to fetch the package from the same starting state. Neither call fails when
        // there is nothing to remove.
        fs::remove_all(app / "Data");
        fs::remove(app / "CliState.ini");
        std::optional<std::pair<Clock::time_point, double>> first;
        std::pair<Clock::time_point, double> last{};
        const auto start = Clock::now();
        const int code = Run({kBin + "/kestrel-cli", "--app-dir", app.string(), "download", "--disk",
                              phone.string(), "--pick", "全国基础地图", "--limit-rate", rate, "--json"},
                             [&](const std::string& line) {
                                 if (line.find("\"event\": \"progress\"") == std::string::npos ||
                                     line.find("\"step\": \"download\"") == std::string::npos)
                                     return;
                                 const auto done = Field(line, "done");
                                 if (!done)
                                     return;
                                 // The time is that of the line's arrival here, since the event's
                                 // own fields are not used for it.
                                 const auto now = Clock::now();
                                 if (!first)
                                     first.emplace(now, *done);
                                 last = {now, *done};
                             });
        const double whole = Seconds(Clock::now() - start);
        // With a single event both time points are equal, and the division below would be by zero.
        if (code != 0 || !first || last.first == first->first) {
            std::printf("%-8s download failed or too short (exit %d)\n", rate.c_str(), code);
            status = 1;
            continue;
        }
        // Bytes already done at the first event are left out, as the time they took is unknown.
        // From 1048576 at 1 s to 5242880 at 5 s is 4194304 bytes in 4 s, or 1048576 B/s, which is
        // +0.0% off a limit of 1M.
        const double transfer = (last.second - first->second) / Seconds(last.first - first->first);
        std::printf("%-8s %12.0f %12.0f %+8.1f%% %12.0f %9.2f\n", rate.c_str(), *limit, transfer,
                    (transfer / *limit - 1) * 100, packageBytes / whole, whole);
    }
    return status;
}
