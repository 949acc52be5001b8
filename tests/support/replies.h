#pragma once
// Reply datagrams as a device sends them.

#include "proc/packet.h"

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> make_reply(std::uint32_t seq, std::uint8_t flags,
                                            std::uint16_t code, const std::string& message = {}) {
    pktbuilder b;
    if (!message.empty()) pkt_add_string(b, PKT_TAG_MESSAGE, message.c_str());
    packet* p = pkt_finish(b, flags, code);
    p->seq = seq;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(p);
    std::vector<std::uint8_t> d(raw, raw + pkt_size(p));
    pkt_free(p);
    return d;
}
