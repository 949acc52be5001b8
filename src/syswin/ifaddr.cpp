#include "syswin/ifaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<std::uint32_t> local_ipv4_addresses() {
    std::vector<std::uint32_t> found, loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP)) continue;
        std::uint32_t ip =
            ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        ((a->ifa_flags & IFF_LOOPBACK) ? loopback : found).push_back(ip);
    }
    freeifaddrs(list);
    return found.empty() ? loopback : found;
}
