#pragma once
// A private network namespace for a test. The calling thread moves into a fresh namespace that
// holds only the loopback interface, brought up, with a default route over it from 127.0.0.1:
// a datagram sent to 255.255.255.255 is then delivered on this machine and can never reach a
// real interface. Processes started meanwhile (a simulator) live in it too. The destructor
// takes the thread back to its original namespace.
//
//   PrivateNetNamespace ns;
//   if (!ns.ok()) GTEST_SKIP() << ns.why();

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

class PrivateNetNamespace {
  public:
    PrivateNetNamespace() {
        orig_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (orig_ < 0) {
            why_ =
                std::string("cannot open the current network namespace: ") + std::strerror(errno);
            return;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("cannot create a network namespace (unshare: ") +
                   std::strerror(errno) + "; needs root or CAP_SYS_ADMIN)";
            return;
        }
        entered_ = true;
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                        (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
        if (!up) {
            why_ = std::string("cannot bring up loopback in the private namespace: ") +
                   std::strerror(errno);
        } else if (std::system("ip route add default dev lo src 127.0.0.1 2>/dev/null") != 0 &&
                   !default_route_by_ioctl(s)) {
            why_ =
                std::string("cannot add a route in the private namespace: ") + std::strerror(errno);
        } else {
            ok_ = true;
        }
        if (s >= 0) close(s);
    }
    ~PrivateNetNamespace() {
        if (entered_) (void)setns(orig_, CLONE_NEWNET);
        if (orig_ >= 0) close(orig_);
    }
    PrivateNetNamespace(const PrivateNetNamespace&) = delete;
    PrivateNetNamespace& operator=(const PrivateNetNamespace&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

  private:
    // Without the ip tool: a default route over loopback (no preferred source, so a socket
    // bound to 0.0.0.0 sends from 0.0.0.0, which still reaches this machine's sockets).
    static bool default_route_by_ioctl(int s) {
        rtentry rt{};
        auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
        auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
        dst->sin_family = mask->sin_family = AF_INET;
        char dev[] = "lo";
        rt.rt_dev = dev;
        rt.rt_flags = RTF_UP;
        return ioctl(s, SIOCADDRT, &rt) == 0;
    }

    int orig_ = -1;
    bool entered_ = false;
    bool ok_ = false;
    std::string why_;
};
