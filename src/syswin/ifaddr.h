#pragma once
// The workstation's own IPv4 interfaces: its addresses as a device should use them to reach the
// console, and the interfaces a local search broadcasts on.

#include <cstdint>
#include <string>
#include <vector>

// Host-order addresses of the interfaces that are up, in the system's order; loopback
// addresses only when there is no other. Empty when the list cannot be read.
std::vector<std::uint32_t> local_ipv4_addresses();

// An interface a limited broadcast can leave through.
struct BroadcastInterface {
    std::string name;        // "eth0"
    unsigned index = 0;      // the system's interface index
    std::uint32_t addr = 0;  // its (first) IPv4 address, host order
    std::uint32_t mask = 0;  // that address's netmask
    std::uint32_t bcast = 0; // the subnet's directed broadcast address
};
// The IPv4 interfaces that are up, not loopback and have broadcast, once each (the first
// address of an interface with several), in the system's order. Empty when there is none or the
// list cannot be read.
std::vector<BroadcastInterface> broadcast_interfaces();
