// UDP transactions against a scripted peer on loopback, in real time.
#include "proc/udp.h"

#include "log_capture.h"
#include "netns.h"
#include "peer.h"
#include "qtapp.h"
#include "replies.h"
#include "serve.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// When it fails, SetUpTestSuite prints a note and the tests run on the host's loopback instead.
const bool g_private_net = enter_private_netns(); // before any thread starts

constexpr std::uint32_t PEER_IP = 0x7F00000A;   // 127.0.0.10
constexpr std::uint32_t QUIET_IP = 0x7F00000B;  // 127.0.0.11, listens, never answers
constexpr std::uint32_t NOBODY_IP = 0x7F000005; // 127.0.0.5, nothing listens

// One callback result, stamped with timer_now_ms on arrival, so tests can measure delays from
// their own start time t0.
struct Outcome {
    uresult result;
    std::int64_t at;
};
// Results append in arrival order, so an in-progress report comes before the final result of the
// same request.
std::vector<Outcome> g_out;

// Callback for every request here; only the result and its arrival time are kept, and the reply
// packet is ignored.
void on_result(uresult result, void*, const packet*) {
    g_out.push_back({result, timer_now_ms()});
}

// Two devices share the single UDP socket the layer opens. TearDown closes both devices' channels
// and then expects that socket to be closed, so a test that leaves a request open fails there.
class UdpLoopback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ensure_qt_app();
        if (!g_private_net) std::fprintf(stderr, "note: running on the host's loopback\n");
    }
    void SetUp() override {
        g_out.clear();
        dev.dev.ip = PEER_IP;
        quiet.dev.ip = QUIET_IP;
    }
    void TearDown() override {
        close_channels(dev);
        close_channels(quiet);
        EXPECT_EQ(udp_socket(), -1);
    }
    // Stores the new channel in d.uchannel[CHANNEL_CMD] so that close_channels in TearDown finds
    // it, then sends a request with code 1, no arguments and no retry flag.
    uchannel* start(device& d, int timeout, int retry) {
        uchannel* ch = uchannel_create(&d);
        d.uchannel[CHANNEL_CMD] = ch;
        pktbuilder b;
        udp_request(ch, pkt_finish(b, PKT_F_REQUEST, 1), timeout, retry, on_result, nullptr);
        return ch;
    }

    LogCapture log;
    device dev;
    device quiet;
};

// The peer never answers. With timeout 300 and retry 2: three datagrams go out at about 0, 300 and
// 600 ms, all with the same seq, and a single UR_TIMEOUT is expected within 870 to 1400 ms. With
// 200 and 0: one datagram and a time-out within 170 to 700 ms.
TEST_F(UdpLoopback, RetransmissionScheduleAndTimeOut) {
    const struct { int timeout, retry; } cases[] = {{300, 2}, {200, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "T=" << c.timeout << " R=" << c.retry);
        g_out.clear();
        log.clear();
        Peer peer(PEER_IP, 220);
        const std::int64_t t0 = timer_now_ms();
        start(dev, c.timeout, c.retry);
        ASSERT_TRUE(serve_until([] { return !g_out.empty(); }, 5000));
        // Waiting one more time-out plus 100 ms after the result lets the peer record any resend
        // that would wrongly follow it.
        sys_wait_ms(c.timeout + 100); // nothing more may go out
        peer.stop();

        const auto got = peer.received();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.retry + 1));
        EXPECT_LT(got[0].at - t0, 100);
        for (std::size_t i = 1; i < got.size(); ++i) {
            EXPECT_EQ(got[i].seq(), got[0].seq());
            const std::int64_t gap = got[i].at - got[i - 1].at;
            // Each gap between sends must lie between the time-out less 30 ms and twice the
            // time-out, so 270 to 600 ms for a time-out of 300.
            EXPECT_GE(gap, c.timeout - 30);
            EXPECT_LE(gap, c.timeout * 2);
        }
        ASSERT_EQ(g_out.size(), 1u);
        EXPECT_EQ(g_out[0].result, UR_TIMEOUT);
        const std::int64_t ends = g_out[0].at - t0;
        EXPECT_GE(ends, (c.retry + 1) * c.timeout - 30);
        EXPECT_LE(ends, (c.retry + 1) * c.timeout + 500);
        // One retry warning per resend and exactly one time-out warning per request.
        EXPECT_EQ(log.count("WARNING  No response from 127.0.0.10, retry"), c.retry);
        EXPECT_EQ(log.count("WARNING  operation on 127.0.0.10 timeout"), 1);
        EXPECT_EQ(udp_socket(), -1);
    }
}

// The peer's reply has no final flag and carries 5 with "busy", which the layer logs as NAK(5).
// The first result is UR_IN_PROGRESS, and the time-out comes about five seconds later (4950 to
// 6500 ms) instead of after the 200 ms the request asked for.
TEST_F(UdpLoopback, NakOfFiveSecondsDelaysTheTimeOut) {
    Peer peer(PEER_IP, 220, [](const Peer::Datagram& d, int) {
        return std::vector<std::vector<std::uint8_t>>{make_reply(d.seq(), 0, 5, "busy")};
    });
    start(dev, 200, 0);
    ASSERT_TRUE(serve_until([] { return g_out.size() == 2; }, 8000));
    peer.stop();
    EXPECT_EQ(g_out[0].result, UR_IN_PROGRESS);
    EXPECT_EQ(g_out[1].result, UR_TIMEOUT);
    const std::int64_t waited = g_out[1].at - g_out[0].at;
    EXPECT_GE(waited, 4950);
    EXPECT_LE(waited, 6500);
    EXPECT_EQ(peer.count(), 1u); // a wait reply is not answered by a resend
    EXPECT_TRUE(log.has("COMMAND  127.0.0.10 ->  NAK(5) busy")) << log.all();
}

// The first reply is one byte short and is dropped with "bad packet length", so the request counts
// as unanswered: after 300 ms one resend goes out, its intact reply ends the request with UR_OK,
// and the third allowed attempt is never sent.
TEST_F(UdpLoopback, ReplyWithWrongLengthIsDroppedWhileRetriesGoOn) {
    Peer peer(PEER_IP, 220, [](const Peer::Datagram& d, int index) {
        auto r = make_reply(d.seq(), PKT_F_FINAL, 0, "ok");
        if (index == 0) r.pop_back(); // one byte short of len + 10
        return std::vector<std::vector<std::uint8_t>>{r};
    });
    start(dev, 300, 2);
    ASSERT_TRUE(serve_until([] { return !g_out.empty(); }, 3000));
    // Waiting past another time-out shows that no resend follows the success.
    sys_wait_ms(400);
    peer.stop();
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].result, UR_OK);
    EXPECT_EQ(peer.count(), 2u);
    EXPECT_EQ(log.count("WARNING  bad packet length"), 1) << log.all();
    EXPECT_EQ(log.count("No response from 127.0.0.10, retry"), 1);
}

// The peer sends two final replies to one request; the first ends it and the second is logged as
// "no receiver found". The quiet device's long request keeps the shared socket open, so the second
// reply is still read.
TEST_F(UdpLoopback, SecondFinalReplyAfterCloseHasNoReceiver) {
    Peer silent(QUIET_IP, 220);
    Peer peer(PEER_IP, 220, [](const Peer::Datagram& d, int) {
        return std::vector<std::vector<std::uint8_t>>{make_reply(d.seq(), PKT_F_FINAL, 0),
                                                      make_reply(d.seq(), PKT_F_FINAL, 0)};
    });
    start(quiet, 5000, 0); // keeps the socket open
    start(dev, 1000, 0);
    // Exactly one ACK(0) is logged and only one result is delivered, so the duplicate reaches
    // neither the log nor the callback.
    ASSERT_TRUE(serve_until([this] { return log.has("no receiver found"); }, 2000)) << log.all();
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].result, UR_OK);
    EXPECT_EQ(log.count("COMMAND  127.0.0.10 ->  ACK(0)"), 1);
}

// A datagram to the management port as if `ip`:220 sent it.
void send_as(std::uint32_t ip, const std::vector<std::uint8_t>& bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(220);
    // A failed ASSERT here returns from send_as only; the calling test goes on running.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(1324);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

// The first device answers late, while the request to the second holds the number it was
// once given: that reply is not the second device's.
TEST_F(UdpLoopback, LateReplyFromAnotherDeviceIsDropped) {
    for (const bool second_answers : {false, true}) {
        SCOPED_TRACE(second_answers ? "second answers" : "second silent");
        g_out.clear();
        log.clear();
        Peer second(QUIET_IP, 220, [second_answers](const Peer::Datagram& d, int) {
            std::vector<std::vector<std::uint8_t>> r;
            if (!second_answers) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            r.push_back(make_reply(d.seq(), PKT_F_FINAL, 0, "mine"));
            return r;
        });
        start(quiet, 800, 0);
        // Forged right after the request goes out, so it arrives before the second device's
        // delayed answer.
        send_as(PEER_IP, make_reply(udp_last_seq(), PKT_F_FINAL, 0, "stale"));
        ASSERT_TRUE(serve_until([] { return !g_out.empty(); }, 3000)) << log.all();
        sys_wait_ms(100);
        ASSERT_EQ(g_out.size(), 1u);
        // Silent second device: the 800 ms request times out. Answering second device: its own
        // "mine" reply ends the request with UR_OK.
        EXPECT_EQ(g_out[0].result, second_answers ? UR_OK : UR_TIMEOUT);
        EXPECT_EQ(log.count("WARNING  reply from 127.0.0.10 to a request sent to 127.0.0.11 "
                            "dropped"),
                  1)
            << log.all();
        EXPECT_FALSE(log.has("stale")) << log.all();
    }
}

// In each round a request opens the socket and its reply closes it again. Both requests leave from
// port 1324, and the second seq is one above the first, so the numbering goes on after the socket
// is reopened.
TEST_F(UdpLoopback, SocketClosesWithLastChannelAndReopensOn1324) {
    Peer peer(PEER_IP, 220, [](const Peer::Datagram& d, int) {
        return std::vector<std::vector<std::uint8_t>>{make_reply(d.seq(), PKT_F_FINAL, 0)};
    });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g_out.clear();
        start(dev, 1000, 0);
        EXPECT_NE(udp_socket(), -1);
        ASSERT_TRUE(serve_until([] { return !g_out.empty(); }, 2000));
        EXPECT_EQ(g_out[0].result, UR_OK);
        EXPECT_EQ(udp_socket(), -1);

        // The port is free again: someone else can bind it.
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1324);
        // sin_addr stays zero from a{}, so this binds INADDR_ANY:1324 and succeeds only when no
        // socket holds that port.
        EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(probe);
    }
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].from_port, 1324);
    EXPECT_EQ(got[1].from_port, 1324);
    EXPECT_EQ(got[1].seq(), got[0].seq() + 1);
}

TEST_F(UdpLoopback, PortUnreachableGivesInvalidDeviceQuickly) {
    dev.dev.ip = NOBODY_IP;
    const std::int64_t t0 = timer_now_ms();
    start(dev, 3000, 2);
    ASSERT_TRUE(serve_until([] { return !g_out.empty(); }, 2500)) << log.all();
    EXPECT_EQ(g_out[0].result, UR_INVALID_DEVICE);
    EXPECT_LT(g_out[0].at - t0, 1000);
    EXPECT_TRUE(log.has("COMMAND  127.0.0.5 ->  invalid_device")) << log.all();
    EXPECT_TRUE(log.has("???  recvfrom(127.0.0.5:220): WSAECONNRESET")) << log.all();
    EXPECT_EQ(udp_socket(), -1);
}

// The port unreachable for the first request must end only that one: the second is still sent
// once, ends with UR_OK, and no sendto() error is logged.
TEST_F(UdpLoopback, RefusalForOneDeviceCostsAnotherNothing) {
    Peer peer(PEER_IP, 220, [](const Peer::Datagram& d, int) {
        return std::vector<std::vector<std::uint8_t>>{make_reply(d.seq(), PKT_F_FINAL, 0)};
    });
    quiet.dev.ip = NOBODY_IP;
    start(quiet, 3000, 0); // draws a port unreachable ...
    start(dev, 3000, 0);   // ... which is still pending when this one is sent
    ASSERT_TRUE(serve_until([] { return g_out.size() == 2; }, 2000)) << log.all();
    EXPECT_EQ(g_out[0].result, UR_INVALID_DEVICE);
    EXPECT_EQ(g_out[1].result, UR_OK);
    EXPECT_EQ(peer.count(), 1u);
    EXPECT_FALSE(log.has("sendto()")) << log.all();
}

// With 1324 held by another socket the layer cannot open its own: it logs the bind failure and
// that the request was not sent, the peer receives nothing, and the request still ends as
// UR_TIMEOUT.
TEST_F(UdpLoopback, TakenPortEndsInTimeOutWithErrors) {
    Peer peer(PEER_IP, 220, [](const Peer::Datagram& d, int) {
        return std::vector<std::vector<std::uint8_t>>{make_reply(d.seq(), PKT_F_FINAL, 0)};
    });
    const int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1324);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    start(dev, 200, 1);
    ASSERT_TRUE(serve_until([] { return !g_out.empty(); }, 2000));
    // The blocker is closed only after the result, so the port stays taken for every attempt.
    close(blocker);
    EXPECT_EQ(g_out[0].result, UR_TIMEOUT);
    EXPECT_EQ(peer.count(), 0u);
    EXPECT_TRUE(log.has("ERROR  open udp socket 1324 failed: bind(): WSAEADDRINUSE")) << log.all();
    EXPECT_TRUE(log.has("ERROR  no udp socket, request to 127.0.0.10 not sent"));
}

} // namespace
