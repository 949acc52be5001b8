// The socket layer over real sockets on loopback (ephemeral ports).
#include "syswin/sys.h"

#include "logcapture.h"
#include "netns.h"
#include "qtapp.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Evaluated during static initialization, so enter_private_netns runs before main and before any
// test can start a thread; SetUpTestSuite reads the flag only to keep it referenced.
const bool g_private_net = enter_private_netns();

// One delivery as the socket layer hands it over: a copy of the payload and the sender's IPv4
// address in host order, so the Sender below shows up as 0x7F000014.
struct Got {
    std::vector<std::uint8_t> bytes;
    std::uint32_t from;
};
// Holds every delivery in arrival order; SetUp clears it so each test starts with none.
std::vector<Got> g_got;
// Callback given to sock_open_udp; it copies the n bytes at d into a new entry of g_got.
void on_datagram(const std::uint8_t* d, int n, std::uint32_t from) {
    g_got.push_back({{d, d + n}, from});
}

// Reads back the port a socket is bound to, so sockets opened on port 0 reveal the ephemeral port
// the kernel chose; ntohs returns it in host order. The tests also use it on the ints returned by
// sock_open_udp, treating them as OS socket descriptors.
int local_port(int sock) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A plain sender on 127.0.0.20.
class Sender {
  public:
    Sender() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000014);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port = local_port(fd);
    }
    ~Sender() { close(fd); }
    void send(int to_port, const std::vector<std::uint8_t>& d) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(to_port));
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int fd;
    int port;
};

// SetUp clears the deliveries and resets the layer's counters, so sock_received_count and
// sock_sent_count count only this test's traffic; every socket that opened is closed in TearDown.
class SocketLoopback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        (void)g_private_net;
        ensure_qt_app();
    }
    void SetUp() override {
        g_got.clear();
        sock_reset_counts();
    }
    void TearDown() override {
        for (int s : open) sock_close(s);
    }
    // Opens a socket through the layer under test on `port` (0 picks an ephemeral one) and records
    // it for TearDown only when it opened; -1 means failure, with the reason left in
    // sock_last_error.
    int open_one(int port = 0) {
        const int s = sock_open_udp(port, on_datagram);
        if (s != -1) open.push_back(s);
        return s;
    }
    LogCapture log;
    std::vector<int> open;
};

TEST_F(SocketLoopback, EachReadableEventDeliversOneDatagramInOrder) {
    const int s = open_one();
    ASSERT_NE(s, -1);
    Sender tx;
    for (std::uint8_t i = 1; i <= 3; ++i) tx.send(local_port(s), {i, i, i});
    for (int t = 0; t < 100 && g_got.size() < 3; ++t) sys_wait_ms(5);
    ASSERT_EQ(g_got.size(), 3u);
    for (std::uint8_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(g_got[i - 1].bytes, (std::vector<std::uint8_t>{i, i, i}));
        EXPECT_EQ(g_got[i - 1].from, 0x7F000014u);
    }
    EXPECT_EQ(sock_received_count(), 3);
    EXPECT_TRUE(log.has("receive 3 bytes from 127.0.0.20:" + std::to_string(tx.port)));
}

// The 3000-byte datagram is dropped with a WSAEMSGSIZE log line, while one of exactly
// SOCK_READ_BUFFER bytes is delivered whole; both still count as received, so the counter reads 2
// while g_got holds only one.
TEST_F(SocketLoopback, OversizedDatagramIsNotDelivered) {
    const int s = open_one();
    Sender tx;
    tx.send(local_port(s), std::vector<std::uint8_t>(3000, 7));
    tx.send(local_port(s), std::vector<std::uint8_t>(SOCK_READ_BUFFER, 8)); // fits exactly
    for (int t = 0; t < 100 && g_got.empty(); ++t) sys_wait_ms(5);
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].bytes.size(), static_cast<std::size_t>(SOCK_READ_BUFFER));
    EXPECT_TRUE(log.has("???  recvfrom(127.0.0.20:" + std::to_string(tx.port) + "): WSAEMSGSIZE"))
        << log.all();
    EXPECT_EQ(sock_received_count(), 2);
}

// A send between two of the layer's own sockets returns the byte count, 4 here, and raises the
// sent counter by one.
TEST_F(SocketLoopback, SendGoesOutAndCounts) {
    const int rx = open_one();
    const int tx = open_one();
    const std::uint8_t d[4] = {9, 8, 7, 6};
    EXPECT_EQ(sock_sendto(tx, d, 4, 0x7F000001, local_port(rx)), 4);
    for (int t = 0; t < 100 && g_got.empty(); ++t) sys_wait_ms(5);
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].bytes, (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(sock_sent_count(), 1);
}

// Binding a port that is already held fails with WSAEADDRINUSE and takes no place in the pool;
// after one more socket opens, the next is refused with "socket pool full.", so at most two
// sockets can be open at once.
TEST_F(SocketLoopback, PoolOfTwoAndBindFailure) {
    const int a = open_one();
    ASSERT_NE(a, -1);
    EXPECT_EQ(open_one(local_port(a)), -1); // taken
    EXPECT_STREQ(sock_last_error(), "bind(): WSAEADDRINUSE");
    ASSERT_NE(open_one(), -1);
    EXPECT_EQ(open_one(), -1);
    EXPECT_STREQ(sock_last_error(), "socket pool full.");
}

} // namespace
