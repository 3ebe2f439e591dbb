#pragma once
// The proxy the system's setup names for the tool's HTTP clients.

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

}  // namespace kestrel
