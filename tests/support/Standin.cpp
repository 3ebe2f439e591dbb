#include "Standin.h"

#include <cstdlib>

#include <curl/curl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#ifndef KESTREL_STANDIN_PATH
#error "the stand-in target is needed for Standin"
#endif

namespace {

// Reads the first line of fd within the time limit.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    // One deadline covers the whole line; each poll gets just the time that is left, so slow
    // single bytes cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A timeout gives an empty text, as a closed pipe does below; a partial line is dropped.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
}

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
    // libcurl takes any other return value than the full size as a write error and ends the
    // transfer.
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace

Standin::Standin(const std::filesystem::path& root, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {KESTREL_STANDIN_PATH, "--root", root.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Built before the fork, because allocating in the child could block on a lock another thread
    // held. The pointers lead into args, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl, the signal would never come; a changed parent id shows
        // that case.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
        ::close(fds[0]);
        throw std::runtime_error("fork failed");
    }
    // The parent's write end is closed by now, so a child that exits early ends the read at once
    // instead of after 20 seconds.
    m_url = ReadLine(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    const auto colon = m_url.rfind(':');
    if ((m_url.rfind("http://", 0) != 0 && m_url.rfind("https://", 0) != 0) || colon == std::string::npos ||
        colon < 7) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // No destructor runs when a constructor throws, so the child has been killed and reaped
        // here.
        throw std::runtime_error("kestrel-standin did not start: '" + m_url + "'");
    }
    m_port = std::stoi(m_url.substr(colon + 1));
}

bool Standin::MakeUntrustedCertificate(const std::filesystem::path& dir) {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

Standin::~Standin() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

std::string Standin::Get(const std::string& pathAndQuery) const {
    std::string body;
    CURL* curl = curl_easy_init();
    if (!curl)
        return body;
    const std::string url = m_url + pathAndQuery;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // A transfer that broke off may have left part of a body; callers get nothing rather than
    // half.
    if (curl_easy_perform(curl) != CURLE_OK)
        body.clear();
    curl_easy_cleanup(curl);
    return body;
}

long long Standin::Stat(const std::string& name) const {
    const std::string stats = Get("/_stats");
    const std::string key = name + "=";
    std::size_t pos = 0;
    while (pos < stats.size()) {
        // The last line may lack its newline; min then ends it at the text's end. In
        // "requests=3\nconnections=12" the second line starts at 11, and the 2 characters behind
        // "connections=" give 12.
        const std::size_t end = std::min(stats.find('\n', pos), stats.size());
        if (stats.compare(pos, key.size(), key) == 0)
            return std::stoll(stats.substr(pos + key.size(), end - pos - key.size()));
        pos = end + 1;
    }
    return -1;
}
