/*
 * Checks the packet layer: the builder grows its buffer exactly by each argument and lays it out
 * after a 10-byte header as a length byte (counting itself and the tag), a tag and a little-endian
 * value, and pkt_finish hands the finished packet to the caller. The readers pkt_find,
 * pkt_get_int, pkt_get_string and pkt_get_text walk that list in received bytes and log a warning
 * on broken input. Size warnings and limit assertions are checked through the captured log and
 * death tests.
 */
#include "proc/packet.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Copies pkt_size bytes, header included.
std::vector<std::uint8_t> bytes_of(const packet* p) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    return {b, b + pkt_size(p)};
}

// A received packet holding exactly the given argument bytes.
std::vector<std::uint8_t> received(const std::vector<std::uint8_t>& args) {
    // Only the version, the final flag and the little-endian argument length (bytes 6 and 7) are
    // set; every other header byte stays zero.
    std::vector<std::uint8_t> d(PKT_HEADER + args.size());
    d[0] = PKT_VERSION;
    d[1] = PKT_F_FINAL;
    d[6] = static_cast<std::uint8_t>(args.size());
    d[7] = static_cast<std::uint8_t>(args.size() >> 8);
    std::copy(args.begin(), args.end(), d.begin() + PKT_HEADER);
    return d;
}

const packet* as_packet(const std::vector<std::uint8_t>& d) {
    return reinterpret_cast<const packet*>(d.data());
}

// Capacity grows by exactly each argument's size with no spare: 3 after the byte, 7 after the
// short; the 27 bytes used also appear as header byte 6.
TEST(PacketBuilder, EncodesLittleEndianArgumentsWithExactGrowth) {
    LogCapture log;
    pktbuilder b;
    pkt_add_byte(b, 5, 0xAB);
    EXPECT_EQ(b.capacity, 3);
    pkt_add_short(b, 6, 0x1234);
    EXPECT_EQ(b.capacity, 7);
    pkt_add_int(b, 7, 0xC0A8010B); // 192.168.1.11 travels as its host-order value
    pkt_add_string(b, 8, "ab");
    const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    pkt_add_bytes(b, 9, mac, 6);
    pkt_add_bytes(b, 10, nullptr, 0);
    EXPECT_EQ(b.used, 3 + 4 + 6 + 4 + 8 + 2);
    EXPECT_EQ(b.capacity, b.used);

    // Finishing hands the buffer to the caller, who frees it, and leaves the builder empty; the
    // two flags combine in byte 1 and the sequence 0x0102 is stored low byte first.
    packet* p = pkt_finish(b, PKT_F_REQUEST | PKT_F_RETRY, 0x0102);
    EXPECT_EQ(b.pkt, nullptr);
    const std::vector<std::uint8_t> want = {2,    0x03, 0,    0,    0,    0,    27,   0,
                                            0x02, 0x01,                         // header
                                            3,    5,    0xAB,                   // byte
                                            4,    6,    0x34, 0x12,             // short
                                            6,    7,    0x0B, 0x01, 0xA8, 0xC0, // int
                                            4,    8,    'a',  'b',              // string, no zero
                                            8,    9,    0,    0x11, 0x22, 0x33, 0x44, 0x55, // bytes
                                            2,    10}; // empty value
    EXPECT_EQ(bytes_of(p), want);
    pkt_free(p);
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST(PacketBuilder, FinishWithoutArgumentsGivesBareHeader) {
    pktbuilder b;
    packet* p = pkt_finish(b, PKT_F_REQUEST, 9);
    const std::vector<std::uint8_t> want = {2, 0x02, 0, 0, 0, 0, 0, 0, 9, 0};
    EXPECT_EQ(bytes_of(p), want);
    pkt_free(p);
}

// The warning counts the whole datagram, 10 header bytes plus the arguments: an 86-byte value
// makes an 88-byte argument (98 in all, quiet), and the next 3-byte argument reaches 101. The
// largest value fills a 255-byte argument, 265 in all, and still builds.
TEST(PacketBuilder, WarnsAboveHundredBytesWithTotalSize) {
    LogCapture log;
    pktbuilder b;
    pkt_add_bytes(b, 1, std::string(86, 'x').data(), 86); // 10 + 88 = 98: quiet
    pkt_add_byte(b, 2, 0);                                // 101
    EXPECT_EQ(log.count("udp dataload size 101 too big"), 1) << log.all();
    pkt_builder_reset(b);

    log.clear();
    std::string big(PKT_VALUE_MAX, 'y');
    pkt_add_bytes(b, 3, big.data(), PKT_VALUE_MAX);
    EXPECT_EQ(b.used, 255);
    EXPECT_TRUE(log.has("WARNING  udp dataload size 265 too big")) << log.all();
    packet* p = pkt_finish(b, PKT_F_REQUEST, 1);
    EXPECT_EQ(pkt_get_text(p, 3), big);
    pkt_free(p);
}

// Values too long for the length byte and byte values above 255 abort through assertions naming
// the source file instead of being cut short.
TEST(PacketBuilderDeathTest, LimitsAreProgrammingErrors) {
    pktbuilder b;
    std::string big(PKT_VALUE_MAX + 1, 'z');
    EXPECT_DEATH(pkt_add_bytes(b, 1, big.data(), PKT_VALUE_MAX + 1),
                 "len<=255-sizeof\\(struct argdata\\).*proc/packet");
    EXPECT_DEATH(pkt_add_string(b, 1, big.c_str()), "len<=255-sizeof");
    EXPECT_DEATH(pkt_add_byte(b, 1, 256), "val<256.*proc/packet");
}

// want_len -1 means not found; incomplete says whether the "Incomplete packet" warning is
// expected.
struct FindCase {
    const char* name;
    std::vector<std::uint8_t> args;
    std::uint8_t tag;
    int want_len; // -1: not found
    std::vector<std::uint8_t> want_value;
    bool incomplete;
};

// The walk stops with a warning at a length of 0 or 1 (too short for its own tag), a length
// running past the list, or a lone trailing byte; a match found before such damage is still
// returned, and the first of duplicate tags wins.
TEST(PacketReader, FindWalksTheArgumentList) {
    const FindCase cases[] = {
        {"empty list", {}, 4, -1, {}, false},
        {"second argument", {3, 1, 9, 4, 2, 7, 8}, 2, 2, {7, 8}, false},
        {"empty value", {2, 6, 3, 1, 9}, 6, 0, {}, false},
        {"first of duplicates wins", {3, 5, 1, 3, 5, 2}, 5, 1, {1}, false},
        {"absent, list ends exactly", {3, 1, 9}, 2, -1, {}, false},
        {"length byte 1 stops the walk", {3, 1, 9, 1, 2, 0}, 2, -1, {}, true},
        {"length byte 0 stops the walk", {0, 2, 5}, 2, -1, {}, true},
        {"length beyond the list", {3, 1, 9, 9, 2, 1}, 2, -1, {}, true},
        {"single stray byte", {3, 1, 9, 2}, 2, -1, {}, true},
        {"found before a broken tail", {3, 2, 9, 0}, 2, 1, {9}, false},
        {"maximum length argument",
         [] {
             std::vector<std::uint8_t> a = {255, 3};
             a.resize(255, 0xEE);
             return a;
         }(),
         3, 253, std::vector<std::uint8_t>(253, 0xEE), false},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto d = received(c.args);
        // The sentinel shows that a miss resets the length to 0.
        int len = -7;
        const std::uint8_t* v = pkt_find(as_packet(d), c.tag, &len);
        if (c.want_len < 0) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(len, 0);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(std::vector<std::uint8_t>(v, v + len), c.want_value);
        }
        EXPECT_EQ(log.has("WARNING  Incomplete packet"), c.incomplete) << log.all();
    }
}

TEST(PacketReader, FindNeverReadsPastTheArguments) {
    // The arguments end exactly at the end of the allocation; under ASan a read of the byte
    // after them would be reported.
    pktbuilder b;
    pkt_add_byte(b, 1, 7);
    packet* p = pkt_finish(b, PKT_F_FINAL, 0);
    // A null length pointer is accepted.
    EXPECT_EQ(pkt_find(p, 2, nullptr), nullptr);
    pkt_free(p);
}

struct IntCase {
    const char* name;
    std::vector<std::uint8_t> args;
    std::int32_t want;
    bool bad_size;
};

// 1- and 2-byte values are zero-extended and 4-byte values read as signed; any other size warns
// and gives the default, and a missing tag gives the default silently.
TEST(PacketReader, GetIntReadsOneTwoOrFourBytes) {
    const IntCase cases[] = {
        {"1 byte unsigned", {3, 5, 0xFF}, 255, false},
        {"2 bytes unsigned", {4, 5, 0xFE, 0xFF}, 0xFFFE, false},
        {"4 bytes address",
         {6, 5, 0x0B, 0x01, 0xA8, 0xC0},
         static_cast<std::int32_t>(0xC0A8010B),
         false},
        {"4 bytes negative", {6, 5, 0xFE, 0xFF, 0xFF, 0xFF}, -2, false},
        {"3 bytes", {5, 5, 1, 2, 3}, -1, true},
        {"0 bytes", {2, 5}, -1, true},
        {"absent", {3, 6, 1}, -1, false},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto d = received(c.args);
        EXPECT_EQ(pkt_get_int(as_packet(d), 5, -1), c.want);
        EXPECT_EQ(log.has("WARNING  BAD integer size"), c.bad_size) << log.all();
    }
}

// Returns the number of value bytes copied; a longer value is cut at the given size, a shorter one
// is zero-filled up to it, and no byte past that size is written. A missing tag returns 0 and
// leaves the buffer untouched.
TEST(PacketReader, GetStringCutsOrPadsToTheDestination) {
    const auto d = received({7, 7, 'h', 'e', 'l', 'l', 'o', 4, 8, 'h', 'i'});
    const packet* p = as_packet(d);

    char cut[4] = {};
    EXPECT_EQ(pkt_get_string(p, 7, cut, 3), 3);
    EXPECT_STREQ(cut, "hel");

    char padded[8];
    std::memset(padded, 'Q', sizeof padded);
    EXPECT_EQ(pkt_get_string(p, 8, padded, 6), 2);
    EXPECT_EQ(std::string(padded, 8), std::string("hi\0\0\0\0QQ", 8));

    char untouched[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(pkt_get_string(p, 9, untouched, 3), 0);
    EXPECT_STREQ(untouched, "abc");
}

// Embedded zero bytes are kept, and a missing tag gives an empty string.
TEST(PacketReader, GetTextKeepsExactLengthIncludingZeros) {
    const auto d = received({6, 4, 'o', 0, 'k', '!'});
    EXPECT_EQ(pkt_get_text(as_packet(d), 4), std::string("o\0k!", 4));
    EXPECT_EQ(pkt_get_text(as_packet(d), 5), "");
}

} // namespace
