// The resume path against a widely used real server: Debian's nginx on loopback.

#include "LoadFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Binds to port 0, which makes the kernel pick an unused port, and reads the choice back with
// getsockname. The socket is closed before the return, so another process may take the port before
// nginx does; the constructor's retries cover that. A failure gives 0.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

// Tells whether something listens on the port by opening a connection and closing it again at
// once, without sending a request.
bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

// nginx in the foreground, one process, everything below dir, on 127.0.0.1:port.
class Nginx {
public:
    // Tries up to five times, each time with a newly picked port. Launch sets m_pid only once the
    // server accepts connections, and that ends the loop.
    Nginx(const std::filesystem::path& dir, const std::filesystem::path& root) {
        for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt)
            Launch(dir, root, FreePort());
    }
    ~Nginx() { Stop(); }
    // 0 stands for no running server; the test checks for it before it builds an address.
    int Port() const { return m_pid > 0 ? m_port : 0; }

private:
    void Launch(const std::filesystem::path& dir, const std::filesystem::path& root, int port) {
        const std::string d = dir.string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before nginx reads it. With daemon and master process off, nginx stays the
        // very process that was forked, so its pid is the one to wait for and to kill.
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log off;\n"
            << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
            << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
            << "  scgi_temp_path " << d << "/scgi;\n"
            << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
            << ";\n  }\n}\n";
        const std::string conf = (dir / "nginx.conf").string();
        const std::string err = (dir / "error.log").string();
        std::vector<std::string> args = {kNginx, "-p", d, "-c", conf, "-e", err};
        // Holds pointers into the strings of args, so args must neither change nor go away before
        // execv has used them.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The argument array is complete before the fork, which leaves the child only prctl, execv
        // and _exit. The death signal takes nginx down with a test run that dies early, and _exit
        // skips the exit handlers and stream buffers copied from the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Asked before the connection attempt: if nginx ended because its port was taken,
            // whoever holds the port might accept instead. waitpid has reaped the child by then,
            // and m_pid stays -1 for the next attempt.
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return;  // gave up, the port was probably taken meanwhile
            if (Accepts(port)) {
                m_pid = pid;
                m_port = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            // Makes a second Stop do nothing, so a pid that was already reaped is not signalled
            // again.
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace

TEST(LoadNginxTest, ResumeCompletesTheFile) {
    if (!std::filesystem::exists(kNginx))
        GTEST_SKIP() << "nginx is not installed";
    TempDir dir;
    const std::string data = Pattern(2 * 1048576 + 4321, 7);
    WriteFile(dir.Path() / "www" / "maps" / "pkg.zip", data);
    Nginx nginx(dir.Path(), dir.Path() / "www");
    ASSERT_GT(nginx.Port(), 0) << ReadFile(dir.Path() / "error.log");

    CKSLoad load;
    char16_t loc[256] = {};
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/maps/";
    ASSERT_TRUE(load.GetWebLoc(Utf8ToU16(base).c_str(), loc, 256));
    ASSERT_TRUE(load.Connect());
    const std::u16string object = std::u16string(loc) + u"pkg.zip";
    const auto local = dir.Path() / "pkg.zip.td1";
    const std::u16string target = Utf8ToU16(local.string());

    constexpr std::uint32_t kOffset = 1048576 + 99;
    // Only the first 1048675 bytes are real and the rest are zeros, so the final comparison fails
    // unless the remaining 1052798 bytes came from the server and landed at the right place.
    WriteFile(local, data.substr(0, kOffset) + std::string(data.size() - kOffset, '\0'));
    const kestrel::Result<void> resumed = load.LoadObject(object.c_str(), target.c_str(), kOffset);
    ASSERT_TRUE(resumed) << Narrow(resumed.error().text);
    EXPECT_EQ(ReadFile(local), data);

    // nginx, too, answers a fresh request with 200 and the whole file.
    std::filesystem::remove(local);
    const kestrel::Result<void> fresh = load.LoadObject(object.c_str(), target.c_str(), 0);
    ASSERT_TRUE(fresh) << Narrow(fresh.error().text);
    EXPECT_EQ(ReadFile(local), data);
}
