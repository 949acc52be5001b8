#pragma once
// Reply datagrams as a device sends them.

#include "proc/packet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The message (when not empty) comes first, then what `args` adds.
inline std::vector<std::uint8_t> make_reply(std::uint32_t seq, std::uint8_t flags,
                                            std::uint16_t code, const std::string& message = {},
                                            const std::function<void(pktbuilder&)>& args = {}) {
    pktbuilder b;
    if (!message.empty()) pkt_add_string(b, PKT_TAG_MESSAGE, message.c_str());
    if (args) args(b);
    packet* p = pkt_finish(b, flags, code);
    p->seq = seq;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(p);
    std::vector<std::uint8_t> d(raw, raw + pkt_size(p));
    pkt_free(p);
    return d;
}
