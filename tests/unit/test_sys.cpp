/*
 * Tests the text helpers for IPv4 and MAC addresses, socket error naming and the errno mapping,
 * then the UDP socket pool running over a recording socket double. SetUp installs the double and
 * TearDown removes it, so every sock_ call in between reaches it. Delivered datagrams and
 * unreachable notices come back through the two callbacks given at open into file-level vectors,
 * which SetUp clears. Each change of a send or receive count is reported to the hook.
 */
#include "syswin/sys.h"

#include "log_capture.h"
#include "sock_double.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The first octet lands in the top byte. The all-ones address gives 0, the same as every malformed
// text.
TEST(SysText, IpFromText) {
    const struct {
        const char* text;
        std::uint32_t want;
    } cases[] = {
        {"192.168.1.11", 0xC0A8010B},
        {"10.0.0.1", 0x0A000001},
        {"127.0.0.7", 0x7F000007},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0},
        {"", 0},
        {"abc", 0},
        {"1.2.3.256", 0},
        {"1.2.3.4.5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ip_from_text(c.text), c.want) << c.text;
    EXPECT_EQ(ip_from_text(nullptr), 0u);
}

TEST(SysText, IpAndMacToText) {
    EXPECT_EQ(ip_to_text(0xC0A8010B), "192.168.1.11");
    EXPECT_EQ(ip_to_text(0xFFFFFFFF), "255.255.255.255");
    // ip_to_text_or_empty shows 0 as an empty string, while ip_to_text prints every value.
    EXPECT_EQ(ip_to_text_or_empty(0), "");
    EXPECT_EQ(ip_to_text_or_empty(0x01020304), "1.2.3.4");
    const std::uint8_t mac[6] = {0x00, 0x1a, 0x2B, 0xff, 0x04, 0x50};
    EXPECT_EQ(mac_to_text(mac), "00:1A:2B:FF:04:50");
}

// mac_from_text returns how many of the six fields it did not find and writes only the fields it
// found. A field longer than two digits keeps its low byte, so "1ff" stores 0xFF.
TEST(SysText, MacFromTextCountsMissingFields) {
    const struct {
        const char* text;
        int missing;
        std::vector<std::uint8_t> stored; // the fields found
    } cases[] = {
        {"00:11:22:33:44:55", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"0a:Bc:de:F0:1:2", 0, {0x0A, 0xBC, 0xDE, 0xF0, 0x01, 0x02}},
        {"00:11:22", 3, {0x00, 0x11, 0x22}},
        {"1ff:2", 4, {0xFF, 0x02}}, // the low byte of each field
        {"00:11:22:33:44", 1, {0x00, 0x11, 0x22, 0x33, 0x44}},
        {"", 6, {}},
        {"zz", 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 0xEE fills the buffer so that untouched bytes can be told apart from written ones.
        std::uint8_t mac[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(mac_from_text(c.text, mac), c.missing);
        EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + c.stored.size()), c.stored);
        for (std::size_t i = c.stored.size(); i < 6; ++i) EXPECT_EQ(mac[i], 0xEE);
    }
}

// At most size - 1 characters are copied, followed by a NUL, and the buffer is returned.
// "abcdefgh" into six bytes gives "abcde", and a one-byte buffer gets only the terminator.
TEST(SysText, BoundedCopyAlwaysTerminates) {
    char buf[6];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_STREQ(bounded_copy(buf, "abcdefgh", sizeof buf), "abcde");
    EXPECT_STREQ(bounded_copy(buf, "ab", sizeof buf), "ab");
    char one[1] = {'X'};
    EXPECT_STREQ(bounded_copy(one, "abc", 1), "");
}

TEST(SysText, FileVersionIsTheBuildVersion) {
    EXPECT_STREQ(file_version(), "1.0.26.6");
}

TEST(SysError, NamesFollowTheSocketErrorTable) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {10035, "WSAEWOULDBLOCK"},    {10040, "WSAEMSGSIZE"},   {10048, "WSAEADDRINUSE"},
        {10054, "WSAECONNRESET"},     {10071, "WSAEREMOTE"},    {10091, "WSASYSNOTREADY"},
        {10093, "WSANOTINITIALISED"}, {10101, "WSAEDISCON"},    {10108, "WSASERVICE_NOT_FOUND"},
        {10112, "WSAEREFUSED"},       {10014, "WSAEFAULT"},     {10034, "unknown error"},
        {10072, "unknown error"},     {10090, "unknown error"}, {10094, "unknown error"},
        {10100, "unknown error"},     {10113, "unknown error"}, {10013, "unknown error"},
        {0, "unknown error"},         {-1, "unknown error"},
    };
    // Exactly 53 codes in 10000..10199 have names. The cases show gaps such as 10034 and 10072
    // that read as unknown, and 10014 is named while 10013 is not.
    int named = 0;
    for (int code = 10000; code < 10200; ++code) {
        named += std::strcmp(sock_error_name(code), "unknown error") != 0;
    }
    EXPECT_EQ(named, 53);
    for (const auto& c : cases) EXPECT_STREQ(sock_error_name(c.code), c.name) << c.code;

    // sock_error records "operation: name" as the last error.
    sock_error("bind()", sock_errno_to_code(EADDRINUSE));
    EXPECT_STREQ(sock_last_error(), "bind(): WSAEADDRINUSE");
    sock_error("sendto()", 12345);
    EXPECT_STREQ(sock_last_error(), "sendto(): unknown error");
    std::string longop(300, 'o');
    sock_error(longop.c_str(), 10048);
    // A 300-character operation name is cut so the whole message stays at 255 characters.
    EXPECT_EQ(std::strlen(sock_last_error()), 255u);
}

TEST(SysError, ErrnoMapsToSocketCodes) {
    EXPECT_EQ(sock_errno_to_code(EADDRINUSE), 10048);
    EXPECT_EQ(sock_errno_to_code(EWOULDBLOCK), 10035);
    EXPECT_EQ(sock_errno_to_code(EMSGSIZE), 10040);
    EXPECT_EQ(sock_errno_to_code(ECONNRESET), 10054);
    // ECONNREFUSED maps to 10054, the same code as ECONNRESET.
    EXPECT_EQ(sock_errno_to_code(ECONNREFUSED), 10054);
    EXPECT_EQ(sock_errno_to_code(EHOSTUNREACH), 10065);
}

// ---- the pool, over the socket test double ----

struct Received {
    std::vector<std::uint8_t> bytes;
    std::uint32_t from;
};
// on_datagram appends a copy of each delivered datagram here, together with its sender.
std::vector<Received> g_received;
// on_unreachable appends each address it is told about.
std::vector<std::uint32_t> g_unreachable;

void on_datagram(const std::uint8_t* data, int size, std::uint32_t from) {
    g_received.push_back({{data, data + size}, from});
}
void on_unreachable(std::uint32_t address) {
    g_unreachable.push_back(address);
}

class SockPool : public ::testing::Test {
  protected:
    void SetUp() override {
        sock_set_fake(&fake);
        g_received.clear();
        g_unreachable.clear();
        sock_reset_counts();
        // Records every (count, direction) the pool reports. The tests show direction 0 for sends
        // and 1 for receives.
        sock_set_count_hook([this](int count, int direction) {
            counts.push_back({count, direction});
        });
    }
    void TearDown() override {
        // Closes every socket the test opened, so no pool slot stays taken. The double is removed
        // last.
        for (int s : open) sock_close(s);
        sock_set_count_hook(nullptr);
        sock_set_fake(nullptr);
    }
    int open_one(int port) {
        int s = sock_open_udp(port, on_datagram, on_unreachable);
        // Only successful opens are remembered, since -1 is no socket.
        if (s != -1) open.push_back(s);
        return s;
    }
    RecordingSock fake;
    LogCapture log;
    std::vector<int> open;
    std::vector<std::pair<int, int>> counts;
};

// The pool holds two sockets. A third open fails until one of them is closed.
TEST_F(SockPool, TwoSlotsThenPoolFull) {
    EXPECT_NE(open_one(1324), -1);
    EXPECT_NE(open_one(514), -1);
    EXPECT_EQ(open_one(999), -1);
    EXPECT_STREQ(sock_last_error(), "socket pool full.");
    sock_close(open.back());
    open.pop_back();
    EXPECT_NE(open_one(999), -1); // the slot is free again
}

TEST_F(SockPool, BindFailureSetsTheLastError) {
    fake.bind_error = EADDRINUSE;
    EXPECT_EQ(open_one(1324), -1);
    EXPECT_STREQ(sock_last_error(), "bind(): WSAEADDRINUSE");
}

TEST_F(SockPool, ClosingAStrangerIsLogged) {
    // 4242 was never opened, so the close is logged as an error.
    sock_close(4242);
    EXPECT_TRUE(log.has("ERROR  udp socket not in pool")) << log.all();
}

TEST_F(SockPool, SendDumpsFirstThenCounts) {
    int s = open_one(1324);
    const std::uint8_t d[10] = {2, 2, 1, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(sock_sendto(s, d, 10, 0x7F000007, 220), 10);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].ip, 0x7F000007u);
    EXPECT_EQ(fake.sent[0].port, 220);
    // The send is logged first: a header line, then a hex dump that starts at offset 0000 and puts
    // a dash after the eighth byte.
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "send 10 bytes to 127.0.0.7:220");
    EXPECT_EQ(log.lines[1], " 0000 02 02 01 00 00 00 00 00-01 00");
    EXPECT_EQ(sock_sent_count(), 1);

    // A failed send returns -1 and sets the last error, but leaves both the count and the hook
    // record unchanged.
    fake.send_error = ENETUNREACH;
    EXPECT_EQ(sock_sendto(s, d, 10, 0x7F000007, 220), -1);
    EXPECT_STREQ(sock_last_error(), "sendto(): WSAENETUNREACH");
    EXPECT_EQ(sock_sent_count(), 1); // only successful sends count
    EXPECT_EQ(counts, (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(SockPool, ReadsDeliverOneDatagramAndCountEveryAttempt) {
    int s = open_one(1324);
    const std::uint8_t d[3] = {1, 2, 3};
    sock_fake_deliver(s, d, 3, 0x7F000009, 220);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(g_received[0].from, 0x7F000009u);
    EXPECT_TRUE(log.has("receive 3 bytes from 127.0.0.9:220"));

    // Too long for the receive buffer: not delivered, logged at the dump level.
    std::vector<std::uint8_t> big(SOCK_READ_BUFFER + 1, 0);
    sock_fake_deliver(s, big.data(), static_cast<int>(big.size()), 0x7F000009, 220);
    EXPECT_EQ(g_received.size(), 1u);
    EXPECT_TRUE(log.has("     ???  recvfrom(127.0.0.9:220): WSAEMSGSIZE")) << log.all();

    sock_fake_deliver(s, d, 0, 0x7F000009, 220); // an empty datagram is a failed read
    EXPECT_EQ(g_received.size(), 1u);
    EXPECT_TRUE(log.has("recvfrom(127.0.0.9:220): unknown error")) << log.all();

    // The unreachable notice is logged as WSAECONNRESET and its address is handed to
    // on_unreachable.
    sock_fake_unreachable(s, 0x7F000005, 220);
    EXPECT_TRUE(log.has("recvfrom(127.0.0.5:220): WSAECONNRESET")) << log.all();
    EXPECT_EQ(g_unreachable, std::vector<std::uint32_t>{0x7F000005});

    // All four reads count, whether or not anything was delivered, and each one is reported with
    // direction 1.
    EXPECT_EQ(sock_received_count(), 4);
    EXPECT_EQ(counts, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    // Resetting also reports the zero count to the hook.
    sock_reset_counts();
    EXPECT_EQ(sock_received_count(), 0);
    EXPECT_EQ(counts.back(), (std::pair<int, int>{0, 1}));
}

} // namespace
