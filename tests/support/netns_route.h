#pragma once
// In a private network namespace (netns.h) only loopback exists and nothing is routed: a
// datagram to 255.255.255.255 has no way out. A default route through loopback lets the
// limited broadcast loop back to the listeners of this namespace, and never further. Returns
// true when the route is in place.

#include <cstring>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

inline bool route_default_via_loopback() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    rtentry rt{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
    dst->sin_family = AF_INET;
    auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
    mask->sin_family = AF_INET;
    rt.rt_flags = RTF_UP;
    char dev[] = "lo";
    rt.rt_dev = dev;
    const bool ok = ioctl(fd, SIOCADDRT, &rt) == 0;
    close(fd);
    return ok;
}
