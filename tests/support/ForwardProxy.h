#pragma once
// A small HTTP forward proxy on 127.0.0.1 for the lifetime of the object: it takes
// requests in absolute form ("GET http://host:port/path"), passes them on with their
// headers and body, and keeps one line per request for the test to look at.

#include <memory>
#include <string>
#include <vector>

class ForwardProxy {
public:
    ForwardProxy();
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    // "http://127.0.0.1:PORT"
    std::string URL() const;
    // "METHOD TARGET" and, when the request had one, " Range: VALUE"; in order.
    std::vector<std::string> Requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
