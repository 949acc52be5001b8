#pragma once
// A default route over loopback, from 127.0.0.1, for a test program inside its own network
// namespace (see netns.h): a datagram sent to 255.255.255.255 is then delivered on this machine
// and nowhere else. Never call it outside a private namespace.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// True when the route is there; otherwise false and the reason in `why`.
inline bool add_loopback_default_route(std::string& why) {
    if (std::system("ip route add default dev lo src 127.0.0.1 2>/dev/null") == 0) return true;
    // Without the ip tool: the same route without a preferred source, so a socket bound to
    // 0.0.0.0 sends from 0.0.0.0, which still reaches this machine's sockets.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rtentry rt{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
    auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
    dst->sin_family = mask->sin_family = AF_INET;
    char dev[] = "lo";
    rt.rt_dev = dev;
    rt.rt_flags = RTF_UP;
    const bool ok = s >= 0 && ioctl(s, SIOCADDRT, &rt) == 0;
    if (!ok) why = std::string("cannot add a route over loopback: ") + std::strerror(errno);
    if (s >= 0) close(s);
    return ok;
}
