#include "core/NetEnv.h"

#include <cstdlib>

namespace kestrel {

namespace {

std::string Env(const char* lower, const char* upper) {
    for (const char* name : {lower, upper})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return {};
}

}  // namespace

ProxySetting ProxyFor(std::string_view url) {
    ProxySetting s;
    // HTTP_PROXY in upper case is honoured too: this is no CGI program, where a
    // request header could set it.
    if (url.starts_with("https://"))
        s.proxy = Env("https_proxy", "HTTPS_PROXY");
    else if (url.starts_with("http://"))
        s.proxy = Env("http_proxy", "HTTP_PROXY");
    s.noProxy = Env("no_proxy", "NO_PROXY");
    return s;
}

}  // namespace kestrel
