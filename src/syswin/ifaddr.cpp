/*
 * Reads the host's IPv4 interfaces through getifaddrs and turns each address into host byte order.
 * local_ipv4_addresses gathers the addresses of interfaces that are up, and falls back to loopback
 * ones only when there are no others. broadcast_interfaces keeps one entry per interface index for
 * interfaces that are up, not loopback and broadcast-capable, and works out each one's broadcast
 * address. Both free the list before returning, and both return an empty vector when getifaddrs
 * fails.
 */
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

std::vector<BroadcastInterface> broadcast_interfaces() {
    std::vector<BroadcastInterface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || !(flags & IFF_BROADCAST)) continue;
        const unsigned index = if_nametoindex(a->ifa_name);
        if (index == 0) continue;
        bool known = false;
        // An interface with several IPv4 addresses is listed once per address; matching by index
        // keeps only the first of them.
        for (const BroadcastInterface& f : found) known = known || f.index == index;
        if (known) continue;
        BroadcastInterface bi;
        bi.name = a->ifa_name;
        bi.index = index;
        bi.addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (a->ifa_netmask) {
            bi.mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        }
        // An address added without a broadcast address reports its own one here; the kernel
        // still takes the subnet's all-ones address as its broadcast.
        bi.bcast = bi.addr | ~bi.mask;
        if (a->ifa_broadaddr && a->ifa_broadaddr->sa_family == AF_INET) {
            const std::uint32_t given =
                ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr);
            if (given != 0 && given != bi.addr) bi.bcast = given;
        }
        found.push_back(std::move(bi));
    }
    freeifaddrs(list);
    return found;
}
