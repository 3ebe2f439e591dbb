/*
 * Relays GET and POST requests from a local httplib server to the host named in each request line,
 * using a new client per request. The constructor binds, starts the listening thread and waits for
 * it; from then on the handlers run on httplib's threads. They share the request log with the
 * test's thread, under a mutex.
 */
#include "ForwardProxy.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

struct ForwardProxy::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> requests;

    void Forward(const httplib::Request& req, httplib::Response& res) {
        {
            // The lock ends with this block, so a slow upstream does not hold up Requests().
            std::lock_guard lock(mutex);
            std::string line = req.method + " " + req.target;
            if (req.has_header("Range"))
                line += " Range: " + req.get_header_value("Range");
            requests.push_back(std::move(line));
        }
        // The answer passes through as the server gave it, ranges included.
        const_cast<httplib::Request&>(req).ranges.clear();
        constexpr std::string_view http = "http://";
        const std::string& target = req.target;
        const std::size_t slash = target.find('/', http.size());
        if (!target.starts_with(http) || slash == std::string::npos) {
            res.status = 400;
            return;
        }
        httplib::Client upstream(target.substr(0, slash));
        httplib::Headers headers;
        for (const auto& [name, value] : req.headers)
            if (name != "Host" && name != "Content-Length" && name != "Proxy-Connection" &&
                name != "Connection" && !name.starts_with("REMOTE_") && !name.starts_with("LOCAL_"))
                headers.emplace(name, value);
        const std::string path = target.substr(slash);
        const std::string type = req.get_header_value("Content-Type");
        httplib::Result r =
            req.method == "POST" ? upstream.Post(path, headers, req.body, type) : upstream.Get(path, headers);
        if (!r) {
            res.status = 502;
            return;
        }
        // The status is copied, but length and connection headers are left to this server, which
        // frames the body anew.
        res.status = r->status;
        for (const auto& [name, value] : r->headers)
            if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection" &&
                name != "Keep-Alive")
                res.set_header(name, value);
        res.body = r->body;
    }
};

ForwardProxy::ForwardProxy() : m_pImpl(std::make_unique<Impl>()) {
    Impl& p = *m_pImpl;
    auto forward = [&p](const httplib::Request& req, httplib::Response& res) { p.Forward(req, res); };
    p.server.Get(".*", forward);
    p.server.Post(".*", forward);
    p.port = p.server.bind_to_any_port("127.0.0.1");
    if (p.port <= 0)
        throw std::runtime_error("the proxy cannot bind");
    p.thread = std::thread([&p] { p.server.listen_after_bind(); });
    // stop() has no effect on a server that is not running yet, and the destructor would then wait
    // in join() forever.
    while (!p.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ForwardProxy::~ForwardProxy() {
    m_pImpl->server.stop();
    m_pImpl->thread.join();
}

std::string ForwardProxy::URL() const { return "http://127.0.0.1:" + std::to_string(m_pImpl->port); }

std::vector<std::string> ForwardProxy::Requests() const {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->requests;
}
