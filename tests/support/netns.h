#pragma once
// Moves the test program into a network namespace of its own, with only loopback up, so the
// protocol's fixed ports never meet other programs on this machine and nothing leaves it.
// Call before any thread starts. Without the privilege the program stays where it is (the
// tests still use 127.0.0.0/8 only). Returns true when the namespace is private.

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

inline bool enter_private_netns() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(fd);
    if (!up) std::fprintf(stderr, "netns: loopback could not be brought up\n");
    return up;
}
