#pragma once
// The workstation's own IPv4 addresses, as a device should use them to reach the console.

#include <cstdint>
#include <vector>

// Host-order addresses of the interfaces that are up, in the system's order; loopback
// addresses only when there is no other. Empty when the list cannot be read.
std::vector<std::uint32_t> local_ipv4_addresses();
