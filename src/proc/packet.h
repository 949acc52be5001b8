#pragma once
// Management datagrams: a 10-byte little-endian header followed by tag-length-value
// arguments. Requests are built argument by argument with a pktbuilder; arguments are read out
// of a received packet by tag (the first argument with the tag wins).
//
// A packet lives in one allocation of header + argument bytes (pkt_alloc / pkt_free). A
// received datagram is read in place: whoever hands a packet to the readers guarantees that
// it holds exactly len + 10 bytes (the UDP layer checks the size before anything is read).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

static_assert(std::endian::native == std::endian::little,
              "proc/packet: the header is read in place and the wire is little-endian");

#pragma pack(push, 1)
struct packet {
    std::uint8_t version; // PKT_VERSION
    std::uint8_t flags;   // PKT_F_*
    std::uint32_t seq;    // transaction number, copied by the device into its replies
    std::uint16_t len;    // argument bytes after the header
    std::uint16_t code;   // request: command; final reply: status; other reply: seconds to wait
};
struct argdata {
    std::uint8_t length; // the whole argument, these two bytes included: 2..255
    std::uint8_t tag;
};
#pragma pack(pop)
static_assert(sizeof(packet) == 10 && sizeof(argdata) == 2, "proc/packet: wire layout");

constexpr int PKT_HEADER = 10;
constexpr std::uint8_t PKT_VERSION = 2;
constexpr std::uint8_t PKT_F_RETRY = 0x01;   // request of a command that is retransmitted
constexpr std::uint8_t PKT_F_REQUEST = 0x02; // set in everything the console sends
constexpr std::uint8_t PKT_F_FINAL = 0x04;   // final reply; clear: "wait" reply
constexpr int PKT_VALUE_MAX = 255 - static_cast<int>(sizeof(argdata)); // 253
constexpr int PKT_WARN_SIZE = 100; // bigger datagrams draw a warning but are sent
constexpr int PKT_TAG_MESSAGE = 4; // a reply's message text

// A request under construction. Zero-initialise it; the packet appears with the first
// argument (or with pkt_finish) and is owned by the builder until pkt_finish hands it out.
struct pktbuilder {
    packet* pkt = nullptr;
    int capacity = 0; // argument bytes the allocation holds
    int used = 0;     // argument bytes written
};

inline std::uint8_t* pkt_args(packet* p) {
    return reinterpret_cast<std::uint8_t*>(p) + PKT_HEADER;
}
inline const std::uint8_t* pkt_args(const packet* p) {
    return reinterpret_cast<const std::uint8_t*>(p) + PKT_HEADER;
}
// Datagram size of a packet: header + len.
inline int pkt_size(const packet* p) {
    return PKT_HEADER + p->len;
}

// A packet with room for `arg_capacity` argument bytes; the header is zero.
packet* pkt_alloc(int arg_capacity);
// Releases a packet of pkt_alloc, pkt_finish or a builder; null is ignored.
void pkt_free(packet* p);
// Releases the builder's packet (an abandoned request) and zeroes the builder.
void pkt_builder_reset(pktbuilder& b);

// Appenders: each adds one argument at the end. Growth is exact (no spare room). A value over
// 253 bytes or a byte value of 256 or more is a programming error (assertion). A datagram over
// 100 bytes logs WARNING "udp dataload size %d too big".
void pkt_add_bytes(pktbuilder& b, std::uint8_t tag, const void* bytes, int count);
void pkt_add_byte(pktbuilder& b, std::uint8_t tag, unsigned val);
void pkt_add_short(pktbuilder& b, std::uint8_t tag, std::uint16_t val);
void pkt_add_int(pktbuilder& b, std::uint8_t tag, std::uint32_t val);
// The text's characters without the terminating zero.
void pkt_add_string(pktbuilder& b, std::uint8_t tag, const char* text);

// Hands out the finished packet (a bare header when no argument was added) with version 2,
// the given flags and code, and len = used; the builder is zeroed. seq is left 0 for the UDP
// layer to fill.
packet* pkt_finish(pktbuilder& b, std::uint8_t flags, std::uint16_t code);

// The value of the first argument with `tag` and its length in *len, or null (*len = 0). A
// broken argument list logs WARNING "Incomplete packet".
const std::uint8_t* pkt_find(const packet* p, std::uint8_t tag, int* len);
// A 1- or 2-byte (unsigned) or 4-byte (two's complement) integer; `def` when the tag is
// absent, and after WARNING "BAD integer size" for any other size. An address comes back as
// its host-order value.
std::int32_t pkt_get_int(const packet* p, std::uint8_t tag, std::int32_t def);
// Clears n bytes of dst and copies min(length, n) value bytes; returns the count. Absent tag:
// 0 and dst untouched. Give a zeroed dst of n + 1 bytes for a terminated text.
int pkt_get_string(const packet* p, std::uint8_t tag, char* dst, int n);
// The value as a text of exactly its length; empty when absent.
std::string pkt_get_text(const packet* p, std::uint8_t tag);
