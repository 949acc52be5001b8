/*
 * Builds management datagrams argument by argument and reads arguments back by tag. The private
 * append is the only place a builder's allocation grows: the first argument allocates header plus
 * argument bytes, each later one reallocates to exactly the new size, and append writes the length
 * and tag bytes before returning where the value goes. The typed appenders then write their value
 * there in little-endian order. pkt_finish fills the header and takes the packet from the builder,
 * and every reader goes through pkt_find, which walks the length bytes from the first argument.
 */
#include "proc/packet.h"

#include "app/log.h"
#include "syswin/vassert.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* UNIT = "proc/packet";

// One allocation holds the 10-byte header and arg_capacity argument bytes; callers clear the
// header themselves, and a failed allocation aborts instead of returning null, so no caller checks
// for null.
packet* alloc_raw(int arg_capacity) {
    void* mem = std::malloc(static_cast<std::size_t>(PKT_HEADER + arg_capacity));
    if (!mem) std::abort(); // out of memory: nothing sensible is left to do
    return static_cast<packet*>(mem);
}

// Makes room for one more argument of n value bytes and writes its length and tag; returns
// where the value goes.
std::uint8_t* append(pktbuilder& b, std::uint8_t tag, int n) {
    VASSERT_MSG(n >= 0 && n <= PKT_VALUE_MAX, "len<=255-sizeof(struct argdata)", UNIT);
    // need counts the length and tag bytes too: a 4-byte integer takes 6 argument bytes. Because n
    // is at most 253, need never exceeds 255 and fits the length byte.
    const int need = n + static_cast<int>(sizeof(argdata));
    if (!b.pkt) {
        b.used = 0;
        b.capacity = need;
        b.pkt = alloc_raw(b.capacity);
        std::memset(b.pkt, 0, PKT_HEADER);
    } else if (b.used + need > b.capacity) {
        // Exact growth: requests are small and built once.
        b.capacity = b.used + need;
        packet* grown = alloc_raw(b.capacity);
        // Header and written arguments are copied before the old block is freed.
        std::memcpy(grown, b.pkt, static_cast<std::size_t>(PKT_HEADER + b.used));
        std::free(b.pkt);
        b.pkt = grown;
    }
    std::uint8_t* at = pkt_args(b.pkt) + b.used;
    at[0] = static_cast<std::uint8_t>(need);
    at[1] = tag;
    b.used += need;
    // The header is counted: arguments of 1, 4 and 90 value bytes give used = 3 + 6 + 92 = 101 and
    // a 111-byte datagram, which warns.
    if (PKT_HEADER + b.used > PKT_WARN_SIZE) {
        log_msg(LOG_WARNING, "udp dataload size %d too big", PKT_HEADER + b.used);
    }
    return at + sizeof(argdata);
}

} // namespace

packet* pkt_alloc(int arg_capacity) {
    VASSERT(arg_capacity >= 0, UNIT);
    packet* p = alloc_raw(arg_capacity);
    std::memset(p, 0, PKT_HEADER);
    return p;
}

void pkt_free(packet* p) {
    std::free(p);
}

void pkt_builder_reset(pktbuilder& b) {
    pkt_free(b.pkt);
    // Zeroing after the free means a later append starts a fresh packet instead of writing into
    // released memory.
    b = pktbuilder{};
}

void pkt_add_bytes(pktbuilder& b, std::uint8_t tag, const void* bytes, int count) {
    std::uint8_t* value = append(b, tag, count);
    // A count of 0 still adds a 2-byte argument but copies nothing.
    if (count > 0) std::memcpy(value, bytes, static_cast<std::size_t>(count));
}

void pkt_add_byte(pktbuilder& b, std::uint8_t tag, unsigned val) {
    VASSERT_MSG(val < 256, "val<256", UNIT);
    *append(b, tag, 1) = static_cast<std::uint8_t>(val);
}

void pkt_add_short(pktbuilder& b, std::uint8_t tag, std::uint16_t val) {
    std::uint8_t* value = append(b, tag, 2);
    // Low byte first: 0x1234 goes out as 34 12.
    value[0] = static_cast<std::uint8_t>(val);
    value[1] = static_cast<std::uint8_t>(val >> 8);
}

void pkt_add_int(pktbuilder& b, std::uint8_t tag, std::uint32_t val) {
    std::uint8_t* value = append(b, tag, 4);
    for (int i = 0; i < 4; ++i) value[i] = static_cast<std::uint8_t>(val >> (8 * i));
}

void pkt_add_string(pktbuilder& b, std::uint8_t tag, const char* text) {
    pkt_add_bytes(b, tag, text, static_cast<int>(std::strlen(text)));
}

packet* pkt_finish(pktbuilder& b, std::uint8_t flags, std::uint16_t code) {
    if (!b.pkt) {
        // With no argument added, a bare header is made here so the caller always gets a packet,
        // with len 0.
        b.pkt = pkt_alloc(0);
        b.capacity = b.used = 0;
    }
    VASSERT(b.used <= 0xFFFF, UNIT);
    packet* p = b.pkt;
    p->version = PKT_VERSION;
    p->flags = flags;
    p->seq = 0;
    p->len = static_cast<std::uint16_t>(b.used);
    p->code = code;
    // The builder no longer owns the packet; the caller releases it with pkt_free.
    b = pktbuilder{};
    return p;
}

const std::uint8_t* pkt_find(const packet* p, std::uint8_t tag, int* len) {
    int remaining = p->len;
    const std::uint8_t* pos = pkt_args(p);
    // The length byte is read only while argument bytes remain: a walk that ends exactly at
    // the end of the list must not look one byte past it.
    while (remaining > 0) {
        const int length = pos[0];
        // A length under 2 would never advance and one over the remaining bytes would read past
        // len; both stop the walk with bytes left, which logs the warning. Example: len 7 with
        // arguments of length 3 then 6 leaves 4 bytes, 6 > 4, so null.
        if (length < static_cast<int>(sizeof(argdata)) || length > remaining) break;
        if (pos[1] == tag) {
            if (len) *len = length - static_cast<int>(sizeof(argdata));
            return pos + sizeof(argdata);
        }
        remaining -= length;
        pos += length;
    }
    if (remaining != 0) log_msg(LOG_WARNING, "Incomplete packet");
    if (len) *len = 0;
    return nullptr;
}

std::int32_t pkt_get_int(const packet* p, std::uint8_t tag, std::int32_t def) {
    int n = 0;
    const std::uint8_t* v = pkt_find(p, tag, &n);
    if (!v) return def;
    switch (n) {
    // One- and two-byte values are unsigned: FF FF reads as 65535, while FF FF FF FF reads as -1.
    case 1:
        return v[0];
    case 2:
        return v[0] | (v[1] << 8);
    case 4:
        return static_cast<std::int32_t>(std::uint32_t(v[0]) | std::uint32_t(v[1]) << 8 |
                                         std::uint32_t(v[2]) << 16 | std::uint32_t(v[3]) << 24);
    default:
        log_msg(LOG_WARNING, "BAD integer size");
        return def;
    }
}

int pkt_get_string(const packet* p, std::uint8_t tag, char* dst, int n) {
    VASSERT(n >= 0, UNIT);
    int len = 0;
    const std::uint8_t* v = pkt_find(p, tag, &len);
    if (!v) return 0;
    std::memset(dst, 0, static_cast<std::size_t>(n));
    const int count = len < n ? len : n;
    std::memcpy(dst, v, static_cast<std::size_t>(count));
    return count;
}

std::string pkt_get_text(const packet* p, std::uint8_t tag) {
    int len = 0;
    const std::uint8_t* v = pkt_find(p, tag, &len);
    if (!v) return {};
    // The length comes from the argument, so zero bytes inside the value stay in the text.
    return std::string(reinterpret_cast<const char*>(v), static_cast<std::size_t>(len));
}
