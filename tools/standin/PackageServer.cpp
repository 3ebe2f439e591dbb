// The package half of the stand-in: files under the root with open byte ranges, plus
// fault switches that make it misbehave the ways real servers and networks do.

#include "PackageServer.h"
#include "Standin.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;  // bytes handed to the socket per call
constexpr std::size_t kThreads = 64;     // stalled and idle keep-alive connections each hold one

struct Faults {
    std::int64_t cut = -1;         // close the connection after N body bytes
    std::int64_t stall = -1;       // stop sending after N body bytes, keep the connection open
    std::int64_t brk = -1;         // after N body bytes send framing the client cannot parse
    std::int64_t hold = 60000;     // how long a stall lasts, ms
    std::int64_t rate = 0;         // bytes per second, 0 = unlimited
    std::int64_t shift = 0;        // a resume is answered from its offset + N
    int status = 0;                // answer with this status and a short body
    std::int64_t retryAfter = -1;  // with status: a Retry-After of N seconds
    std::int64_t times = 0;        // per path: only the next N requests, then the path is clear
    bool resume200 = false;        // a resume is answered with 200 and the whole file
    bool fresh206 = false;         // a plain request is answered with 206
    bool nolength = false;         // no Content-Length (chunked body)
    bool norange = false;          // a 206 without Content-Range
    std::int64_t redirect = 0;     // answer 302 N times (via /_hop/...) before the file
    bool offsite = false;          // answer 302 to the same path on an ftp:// address
};

struct State {
    std::mutex mutex;
    Faults global;
    std::map<std::string, Faults> perPath;
    std::vector<std::string> requests;   // one line per file request
    std::set<std::int64_t> connections;  // the connections that carried file requests
    std::atomic<std::int64_t> accepted{0};
};

// Every connection is served start to end on one pool thread; this names it.
thread_local std::int64_t t_connection = 0;

State& Shared() {
    static State state;
    return state;
}

bool ParseInt(const std::string& text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

bool IsSwitch(const std::string& key) {
    static const char* const keys[] = {"cut",      "stall",    "break",      "hold",     "rate",
                                       "shift",    "status",   "retryafter", "times",    "resume200",
                                       "fresh206", "nolength", "norange",    "redirect", "offsite"};
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

bool ApplySwitch(Faults& f, const std::string& key, const std::string& value, std::string& error) {
    if (key == "resume200" || key == "fresh206" || key == "nolength" || key == "norange" ||
        key == "offsite") {
        const bool on = value.empty() || value == "1";
        if (!on && value != "0") {
            error = key + " takes no number (or 0/1)";
            return false;
        }
        (key == "resume200"  ? f.resume200
         : key == "fresh206" ? f.fresh206
         : key == "nolength" ? f.nolength
         : key == "offsite"  ? f.offsite
                             : f.norange) = on;
        return true;
    }
    std::int64_t n = 0;
    if (!ParseInt(value, n) || (key != "shift" && n < 0)) {
        error = "bad number for " + key + ": '" + value + "'";
        return false;
    }
    if (key == "cut")
        f.cut = n;
    else if (key == "stall")
        f.stall = n;
    else if (key == "break")
        f.brk = n;
    else if (key == "hold")
        f.hold = n;
    else if (key == "rate")
        f.rate = n;
    else if (key == "shift")
        f.shift = n;
    else if (key == "status")
        f.status = static_cast<int>(n);
    else if (key == "redirect")
        f.redirect = n;
    else if (key == "retryafter")
        f.retryAfter = n;
    else if (key == "times")
        f.times = n;
    else {
        error = "unknown switch '" + key + "'";
        return false;
    }
    return true;
}

bool ParseSwitches(const std::string& switches, Faults& f, std::string& error) {
    std::size_t pos = 0;
    while (pos <= switches.size()) {
        const std::size_t comma = std::min(switches.find(',', pos), switches.size());
        const std::string item = switches.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty())
            continue;
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (!ApplySwitch(f, key, value, error))
            return false;
    }
    return true;
}

// Switches in the query apply to that one request and replace all others.
bool FromParams(const httplib::Params& params, Faults& f, std::string& error) {
    bool any = false;
    for (const auto& [key, value] : params) {
        if (!IsSwitch(key))
            continue;
        if (!any)
            f = Faults{};
        any = true;
        if (!ApplySwitch(f, key, value, error))
            return false;
    }
    return true;
}

// The faults of the file path (a redirect hop's target path, not the hop's own).
Faults FaultsFor(const httplib::Request& req, const std::string& path) {
    State& st = Shared();
    Faults f;
    {
        std::lock_guard lock(st.mutex);
        auto it = st.perPath.find(path);
        f = it != st.perPath.end() ? it->second : st.global;
        if (it != st.perPath.end() && it->second.times > 0 && --it->second.times == 0)
            st.perPath.erase(it);
    }
    std::string ignored;
    FromParams(req.params, f, ignored);
    return f;
}

// The file below root that a request path names; nothing for escapes and non-files.
std::optional<std::filesystem::path> Resolve(const std::filesystem::path& root, const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    const std::filesystem::path rel = std::filesystem::path(path.substr(1)).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        return std::nullopt;
    return root / rel;
}

// Generated bodies ("/_gen/N"): the first 64 KiB of every 16 MiB hold bytes that tell
// their offsets apart, the rest is zeros. Packages past 4 GiB without a file to hold them.
constexpr std::uint64_t kGenPeriod = 16 << 20;
constexpr std::uint64_t kGenMarked = 64 << 10;

unsigned char GeneratedByte(std::uint64_t offset) {
    if (offset % kGenPeriod >= kGenMarked)
        return 0;
    return static_cast<unsigned char>(((offset * 0x9E3779B97F4A7C15ull) >> 56) | 1);
}

void FillGenerated(char* out, std::uint64_t start, std::size_t n) {
    std::memset(out, 0, n);
    const std::uint64_t end = start + n;
    for (std::uint64_t i = start; i < end;) {
        const std::uint64_t period = i - i % kGenPeriod;
        if (i >= period + kGenMarked) {
            i = period + kGenPeriod;
            continue;
        }
        for (const std::uint64_t stop = std::min(period + kGenMarked, end); i < stop; ++i)
            out[i - start] = static_cast<char>(GeneratedByte(i));
    }
}

// "/_gen/N" or "/_gen/N/ANY": N generated bytes.
std::optional<std::int64_t> GeneratedSize(const std::string& path) {
    constexpr std::string_view prefix = "/_gen/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    const std::size_t slash = std::min(path.find('/', prefix.size()), path.size());
    std::int64_t size = 0;
    if (!ParseInt(path.substr(prefix.size(), slash - prefix.size()), size) || size < 0)
        return std::nullopt;
    return size;
}

struct Body {
    int fd = -1;              // -1: generated
    std::int64_t from = 0;    // file offset of the first body byte
    std::int64_t length = 0;  // body bytes announced
    Faults faults;
    std::int64_t sent = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<char> buffer = std::vector<char>(kChunk);

    ~Body() {
        if (fd >= 0)
            ::close(fd);
    }

    // Bytes that may go out now; 0 when the faults end the body here.
    std::size_t NextSlice(std::int64_t want) {
        std::int64_t n = std::min<std::int64_t>(want, kChunk);
        for (std::int64_t limit : {faults.cut, faults.stall, faults.brk}) {
            if (limit >= 0)
                n = std::min(n, std::max<std::int64_t>(limit - sent, 0));
        }
        if (n <= 0) {
            if (faults.stall >= 0 && sent >= faults.stall)
                std::this_thread::sleep_for(std::chrono::milliseconds(faults.hold));
            return 0;
        }
        if (faults.rate > 0) {
            n = std::min(n, std::max<std::int64_t>(faults.rate / 20, 1));
            const auto due = start + std::chrono::microseconds((sent + n) * 1000000 / faults.rate);
            std::this_thread::sleep_until(due);
        }
        return static_cast<std::size_t>(n);
    }

    bool Read(std::size_t n) {
        if (fd < 0) {
            FillGenerated(buffer.data(), static_cast<std::uint64_t>(from + sent), n);
            return true;
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd, buffer.data() + done, n - done, from + sent + done);
            if (r <= 0)
                return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

    // One slice through sink; false ends the response and closes the connection.
    bool Send(httplib::DataSink& sink, bool chunked) {
        const std::size_t n = NextSlice(length - sent);
        if (n == 0 || !Read(n))
            return false;
        if (!sink.write(buffer.data(), n))
            return false;
        sent += static_cast<std::int64_t>(n);
        if (chunked && sent == length)
            sink.done();
        return true;
    }

    // Hand-made chunked framing, so that it can be broken on purpose.
    bool SendBroken(httplib::DataSink& sink) {
        if (sent >= faults.brk) {
            static const char garbage[] = "zz\r\nnot a chunk\r\n";
            sink.write(garbage, sizeof garbage - 1);
            return false;
        }
        const std::size_t n = NextSlice(length - sent);
        if (n == 0 || !Read(n))
            return false;
        char head[32];
        const int headLen = std::snprintf(head, sizeof head, "%zx\r\n", n);
        if (!sink.write(head, static_cast<std::size_t>(headLen)) || !sink.write(buffer.data(), n) ||
            !sink.write("\r\n", 2))
            return false;
        sent += static_cast<std::int64_t>(n);
        if (sent == length) {
            sink.write("0\r\n\r\n", 5);
            sink.done();
        }
        return true;
    }
};

// "bytes=S-" or "bytes=S-E": the first byte and one past the last; nothing for other forms.
std::optional<std::pair<std::int64_t, std::int64_t>> ParseRange(const std::string& header,
                                                                std::int64_t size) {
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0 || header.find(',') != std::string::npos)
        return std::nullopt;
    const std::string bounds = header.substr(prefix.size());
    const std::size_t dash = bounds.find('-');
    std::int64_t first = 0;
    if (dash == std::string::npos || !ParseInt(bounds.substr(0, dash), first))
        return std::nullopt;
    std::int64_t end = size;
    if (dash + 1 < bounds.size()) {
        std::int64_t last = 0;
        if (!ParseInt(bounds.substr(dash + 1), last) || last < first)
            return std::nullopt;
        end = std::min(last + 1, size);
    }
    return std::make_pair(first, end);
}

void LogRequest(const httplib::Request& req) {
    std::string line = req.path;
    for (const char* name : {"Range", "User-Agent", "Accept", "Cache-Control", "Pragma"})
        line += std::string("\t") + name + ": " + req.get_header_value(name);
    State& st = Shared();
    std::lock_guard lock(st.mutex);
    st.requests.push_back(std::move(line));
    st.connections.insert(t_connection);
}

void FaultStatus(int status, std::int64_t retryAfter, httplib::Response& res) {
    res.status = status;
    if (status == 401)
        res.set_header("WWW-Authenticate", "Basic realm=\"kestrel-standin\"");
    if (status == 407)
        res.set_header("Proxy-Authenticate", "Basic realm=\"kestrel-standin\"");
    if (retryAfter >= 0)
        res.set_header("Retry-After", std::to_string(retryAfter));
    res.set_content("kestrel-standin: status " + std::to_string(status) + " as asked\n", "text/plain");
}

// "/_hop/K/PATH": a redirect hop with K more to go before PATH is served.
bool SplitHop(const std::string& path, std::int64_t& left, std::string& rest) {
    constexpr std::string_view prefix = "/_hop/";
    if (!path.starts_with(prefix))
        return false;
    const std::size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos || !ParseInt(path.substr(prefix.size(), slash - prefix.size()), left) ||
        left < 0)
        return false;
    rest = path.substr(slash);
    return true;
}

void Redirect(const std::string& location, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", location);
    res.set_content("moved to " + location + "\n", "text/plain");
}

void ServeFile(const std::filesystem::path& root, const httplib::Request& req, httplib::Response& res) {
    LogRequest(req);
    std::string path = req.path;
    std::int64_t hopsLeft = -1;
    std::string target;
    if (SplitHop(path, hopsLeft, target))
        path = target;
    const Faults f = FaultsFor(req, path);
    const std::string rangeHeader = req.get_header_value("Range");
    // Ranges are answered here, not by the library, so that the faults can bend them.
    // The request object is the server's own non-const one.
    const_cast<httplib::Request&>(req).ranges.clear();

    if (hopsLeft < 0 && f.offsite) {
        Redirect("ftp://127.0.0.1" + path, res);
        return;
    }
    // Relative locations: the client resolves them against its request.
    if (const std::int64_t left = hopsLeft >= 0 ? hopsLeft : f.redirect; left > 0) {
        Redirect("/_hop/" + std::to_string(left - 1) + path, res);
        return;
    }

    if (f.status) {
        FaultStatus(f.status, f.retryAfter, res);
        return;
    }
    const std::optional<std::int64_t> generated = GeneratedSize(path);
    const auto file = generated ? std::nullopt : Resolve(root, path);
    const int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info {};
    if (!generated && (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        if (fd >= 0)
            ::close(fd);
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    auto body = std::make_shared<Body>();
    body->fd = fd;
    body->faults = f;
    const std::int64_t size = generated ? *generated : static_cast<std::int64_t>(info.st_size);
    std::int64_t from = 0;
    std::int64_t end = size;
    res.status = 200;
    res.set_header("Accept-Ranges", "bytes");
    if (!rangeHeader.empty()) {
        const auto range = ParseRange(rangeHeader, size);
        if (!range || range->first >= size) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            res.set_content("range not satisfiable\n", "text/plain");
            return;
        }
        if (!f.resume200) {
            from = std::clamp<std::int64_t>(range->first + f.shift, 0, size);
            end = std::max(range->second, from);
            res.status = 206;
        }
    } else if (f.fresh206) {
        res.status = 206;
    }
    if (res.status == 206 && !f.norange) {
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) +
                                            "/" + std::to_string(size));
    }
    body->from = from;
    body->length = end - from;

    const char* type = "application/octet-stream";
    if (f.brk >= 0) {
        // Announces a length and then breaks the chunk framing: a read error at the client.
        res.set_header("Content-Length", std::to_string(body->length));
        res.set_header("Transfer-Encoding", "chunked");
        res.set_content_provider(
            type, [body](std::size_t, httplib::DataSink& sink) { return body->SendBroken(sink); });
    } else if (f.nolength) {
        if (body->length == 0) {
            res.set_chunked_content_provider(type, [](std::size_t, httplib::DataSink& sink) {
                sink.done();
                return true;
            });
        } else {
            res.set_chunked_content_provider(
                type, [body](std::size_t, httplib::DataSink& sink) { return body->Send(sink, true); });
        }
    } else if (body->length == 0) {
        res.set_content("", type);  // the library writes Content-Length: 0 itself
    } else {
        res.set_content_provider(
            static_cast<std::size_t>(body->length), type,
            [body](std::size_t, std::size_t, httplib::DataSink& sink) { return body->Send(sink, false); });
    }
}

// The server hands every accepted connection to the queue exactly once: number them.
class CountingQueue : public httplib::TaskQueue {
public:
    CountingQueue() : m_pool(kThreads) {}
    void enqueue(std::function<void()> fn) override {
        const std::int64_t id = ++Shared().accepted;
        m_pool.enqueue([id, fn = std::move(fn)] {
            t_connection = id;
            fn();
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
};

void Control(const httplib::Request& req, httplib::Response& res) {
    State& st = Shared();
    if (!req.has_param("path")) {
        res.status = 400;
        res.set_content("path= is missing\n", "text/plain");
        return;
    }
    Faults f;
    std::string error;
    if (!FromParams(req.params, f, error)) {
        res.status = 400;
        res.set_content(error + "\n", "text/plain");
        return;
    }
    const bool any =
        std::any_of(req.params.begin(), req.params.end(), [](const auto& p) { return IsSwitch(p.first); });
    std::lock_guard lock(st.mutex);
    if (any)
        st.perPath[req.get_param_value("path")] = f;
    else
        st.perPath.erase(req.get_param_value("path"));
    res.set_content("ok\n", "text/plain");
}

}  // namespace

bool AddPackageFaults(const std::string& switches, std::string& error) {
    State& st = Shared();
    std::lock_guard lock(st.mutex);
    return ParseSwitches(switches, st.global, error);
}

const char* PackageServerHelp() {
    return "Package files:\n"
           "  GET /PATH            the file ROOT/PATH: 200 whole, 206 + Content-Range for\n"
           "                       \"Range: bytes=S-\" (or S-E), 404 missing, 416 past the end\n"
           "  GET /_gen/N[/ANY]    N generated bytes, served as a file: the first 64 KiB of\n"
           "                       every 16 MiB hold byte (I * 0x9E3779B97F4A7C15 >> 56) | 1\n"
           "                       at offset I, all others are 0\n"
           "Fault switches (NAME or NAME=N):\n"
           "  cut=N        close the connection after N body bytes\n"
           "  stall=N      stop after N body bytes and keep the connection open (see hold)\n"
           "  hold=MS      how long a stall lasts before the connection closes (60000)\n"
           "  break=N      after N body bytes send chunk framing the client cannot parse\n"
           "  rate=N       throttle the body to N bytes per second\n"
           "  status=N     answer N with a short text body (401/407 add an auth challenge)\n"
           "  retryafter=N with status: send \"Retry-After: N\"\n"
           "  times=N      per path only: the switches hold for the next N requests, then\n"
           "               the path is served normally again\n"
           "  resume200    answer a range request with 200 and the whole file\n"
           "  shift=N      answer a range request from its offset + N (Content-Range says so)\n"
           "  fresh206     answer a plain request with 206 and a Content-Range\n"
           "  nolength     omit Content-Length (chunked body)\n"
           "  norange      answer 206 without Content-Range\n"
           "  redirect=N   answer 302 N times (to /_hop/N-1/PATH, ...) before the file\n"
           "  offsite      answer 302 to ftp://127.0.0.1/PATH\n"
           "Where they apply (the first that has any wins):\n"
           "  GET /PATH?cut=100&...          this request only\n"
           "  GET /_fault?path=/PATH&cut=100 every later request for /PATH (no switch: clear)\n"
           "  --fault cut=100,rate=4096      every request of the run\n"
           "Inspection:\n"
           "  GET /_stats      lines connections=N, requests=M, accepted=K: N = TCP connections\n"
           "                   that carried file requests, M = file requests, K = all accepted\n"
           "  GET /_requests   one line per file request: path and its Range, User-Agent,\n"
           "                   Accept, Cache-Control and Pragma headers, tab-separated\n"
           "  GET /_reset      forget per-path faults, the request list and the counters\n";
}

void RegisterPackageServer(httplib::Server& server, const StandinOptions& options) {
    server.new_task_queue = [] { return new CountingQueue; };
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(30);
    server.set_write_timeout(30);

    server.Get("/_stats", [](const httplib::Request&, httplib::Response& res) {
        State& st = Shared();
        std::lock_guard lock(st.mutex);
        res.set_content("connections=" + std::to_string(st.connections.size()) +
                            "\nrequests=" + std::to_string(st.requests.size()) +
                            "\naccepted=" + std::to_string(st.accepted.load()) + "\n",
                        "text/plain");
    });
    server.Get("/_requests", [](const httplib::Request&, httplib::Response& res) {
        State& st = Shared();
        std::lock_guard lock(st.mutex);
        std::string text;
        for (const auto& line : st.requests)
            text += line + "\n";
        res.set_content(text, "text/plain");
    });
    server.Get("/_fault", Control);
    server.Get("/_reset", [](const httplib::Request&, httplib::Response& res) {
        State& st = Shared();
        std::lock_guard lock(st.mutex);
        st.perPath.clear();
        st.requests.clear();
        st.connections.clear();
        res.set_content("ok\n", "text/plain");
    });
    // Last: every other GET is a file.
    const std::filesystem::path root = std::filesystem::absolute(options.root);
    server.Get(".*",
               [root](const httplib::Request& req, httplib::Response& res) { ServeFile(root, req, res); });
}
