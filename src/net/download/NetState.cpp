/*
 * Takes the networkUp seam's answer when one is set, else walks the system's interface list until
 * one interface qualifies.
 */
#include "net/download/NetState.h"

#include "core/CoreSeams.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace {

bool AnyInterfaceUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (const ifaddrs* it = list; it && !up; it = it->ifa_next) {
        // An entry may come without an address, so ifa_addr is tested before its family is read.
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        const int family = it->ifa_addr->sa_family;
        // IFF_RUNNING: a pulled cable leaves the interface up but without carrier.
        up = (family == AF_INET || family == AF_INET6) && (it->ifa_flags & IFF_UP) &&
             (it->ifa_flags & IFF_RUNNING);
    }
    // No path returns from inside the loop, so the list is freed either way.
    freeifaddrs(list);
    return up;
}

}  // namespace

bool InternetGetConnectedState() {
    const std::function<bool()> probe = kestrel::Seams().networkUp;
    return probe ? probe() : AnyInterfaceUp();
}
