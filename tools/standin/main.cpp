// kestrel-standin: the package server and the XML web service on one loopback port,
// for tests and the demo. Its first line on stdout is the URL it listens on.

#include "PackageServer.h"
#include "Standin.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: kestrel-standin --root DIR [--host ADDR] [--port N] [--tls CERT KEY]\n"
                 "                       [--fault SWITCHES]...\n"
                 "Serves on 127.0.0.1 or ADDR (::1 for IPv6; port 0 or none: any free port)\n"
                 "and prints \"http://127.0.0.1:PORT\" (\"http://[::1]:PORT\") as its first line\n"
                 "on stdout; with --tls it serves HTTPS with the PEM certificate and key and\n"
                 "prints \"https://...\".\n\n%s",
                 PackageServerHelp());
}

// Returns 2 so that a caller can write "return Fail(...)". Setup errors thus exit with 2, which
// keeps them apart from the 1 that main returns when listening fails.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kestrel-standin: %s\n", message.c_str());
    Usage(stderr);
    return 2;
}

}  // namespace

// Works in a fixed order: read the options, check the folder, bind, build the base URL, register
// the routes, print the URL, then listen. Binding comes early because with port 0 the real port is
// known only afterwards.
int main(int argc, char** argv) {
    // A client that goes away mid-body must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    StandinOptions options;
    int port = 0;
    std::string host = "127.0.0.1";
    std::string cert;
    std::string key;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        // Every option after --help takes a value, so one check here serves them all. Only --tls
        // needs a second value and checks for it itself.
        if (i + 1 >= argc)
            return Fail("missing value for " + arg);
        const std::string value = argv[++i];
        if (arg == "--root") {
            options.root = value;
        } else if (arg == "--host") {
            host = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            // An empty value needs its own test, since strtol would return 0 with *end at the
            // terminator and it would pass as port 0. Trailing text such as "80x" leaves *end at
            // 'x', and an overflowing number is clamped to a long outside the range.
            if (value.empty() || *end || n < 0 || n > 65535)
                return Fail("bad port '" + value + "'");
            port = static_cast<int>(n);
        } else if (arg == "--tls") {
            if (i + 1 >= argc)
                return Fail("--tls needs CERT and KEY");
            cert = value;
            key = argv[++i];
        } else if (arg == "--fault") {
            std::string error;
            if (!AddPackageFaults(value, error))
                return Fail(error);
        } else {
            return Fail("unknown option " + arg);
        }
    }
    if (options.root.empty())
        return Fail("--root is required");
    // With the error code overload, a path that cannot be examined gives false instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(options.root, ec))
        return Fail("not a folder: " + options.root.string());

    std::unique_ptr<httplib::Server> tls;
    if (!cert.empty()) {
        auto secure = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!secure->is_valid())
            return Fail("cannot use the certificate " + cert + " and key " + key);
        tls = std::move(secure);
    }
    httplib::Server plain;
    // Both server objects live until main returns, so this reference stays valid while listening.
    // The rest of the code need not know which one it uses.
    httplib::Server& server = tls ? *tls : plain;
    // The two bind calls report failure differently, so both are reduced to a port that is not
    // positive.
    if (port == 0)
        port = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        port = -1;
    if (port <= 0)
        return Fail("cannot bind " + host);
    // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 8080
    // becomes [::1]:8080.
    const std::string hostInUrl = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    options.baseUrl = std::string(tls ? "https://" : "http://") + hostInUrl + ":" + std::to_string(port);

    // The web service's routes first: the package half ends with a catch-all GET.
    RegisterWebService(server, options);
    RegisterPackageServer(server, options);

    std::printf("%s\n", options.baseUrl.c_str());
    // Piped stdout is normally buffered in full, and the next call blocks while serving, so
    // without the flush a waiting parent process might never see the URL.
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
