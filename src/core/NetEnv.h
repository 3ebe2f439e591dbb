#pragma once
// What the system's network setup asks of every HTTP client of the tool.

#include <string>
#include <string_view>

namespace kestrel {

struct ProxySetting {
    std::string proxy;    // "" for a direct connection
    std::string noProxy;  // comma-separated hosts, domains or "*"
};

// The proxy the environment names for an address, as desktop programs on this system
// honour it: http_proxy or https_proxy by the address's scheme, no_proxy for the hosts
// reached directly; the lower-case name first, then the upper-case one.
ProxySetting ProxyFor(std::string_view url);

// An HTTPS server whose certificate the system's CA store does not vouch for is refused.
inline constexpr char16_t kCertFailedText[] = u"服务器证书验证失败，已拒绝连接!";

}  // namespace kestrel
