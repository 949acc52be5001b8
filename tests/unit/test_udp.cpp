/*
 * Drives the UDP request layer against a fake socket and a manual clock. Each test opens a command
 * channel with start(), which registers it on a device and sends one request through udp_request,
 * then advances the clock or injects datagrams with deliver() and checks what the recording
 * handler saw. The handler record() appends each call to the global g_calls and reads g_dev to
 * note whether the device's command channel was still set, so SetUp must point g_dev at the
 * fixture's device before any request. TearDown closes both devices' channels and then expects the
 * channel list to be empty and the socket closed.
 */
#include "proc/udp.h"

#include "log_capture.h"
#include "replies.h"
#include "serve.h"
#include "sock_double.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The address that start() targets when no device is given, and the default sender in deliver(),
// so replies by default match the channel of `dev`.
constexpr std::uint32_t DEV_IP = 0x7F000007; // 127.0.0.7

// Every datagram of the channel layer carries at least a header.
class FakeNet : public RecordingSock {
  public:
    // Checks that each outgoing datagram is at least PKT_HEADER bytes long, except while
    // send_error is set, then passes it on unchanged to RecordingSock::send.
    int send(int sock, const std::uint8_t* bytes, int count, std::uint32_t ip, int port) override {
        if (!send_error) {
            EXPECT_GE(count, PKT_HEADER);
        }
        return RecordingSock::send(sock, bytes, count, ip, port);
    }
};

// One handler invocation as record() saw it; `at` is the manual clock's time, so tests compare it
// with exact milliseconds such as t0 + (R+1)·T.
struct Call {
    uresult result;
    std::int64_t at;
    bool had_packet;
    std::string message;
    bool channel_open; // the device's command channel while the handler ran
};

// Global because the handler is a plain function whose context the tests pass as nullptr; each
// test or case clears it before starting.
std::vector<Call> g_calls;
// Read by record(); SetUp points it at the fixture's `dev`, so channel_open reports that device's
// slot even when a reply arrives on `other`'s channel.
device* g_dev = nullptr;

// A null reply, as on time-out or unreachable, gives an empty message and had_packet false.
void record(uresult result, void*, const packet* reply) {
    g_calls.push_back({result, timer_now_ms(), reply != nullptr,
                       reply ? pkt_get_text(reply, PKT_TAG_MESSAGE) : std::string(),
                       g_dev->uchannel[CHANNEL_CMD] != nullptr});
}

// Builds the bytes of a device reply with the given transaction number, flags and code; flags 0,
// without PKT_F_FINAL, is what the NAK tests send.
std::vector<std::uint8_t> reply(std::uint32_t seq, std::uint8_t flags, std::uint16_t code,
                                const std::string& message = {}) {
    return make_reply(seq, flags, code, message);
}

// An empty request: no fields, only the request flag and the command code.
packet* request(std::uint16_t code = 1) {
    pktbuilder b;
    return pkt_finish(b, PKT_F_REQUEST, code);
}

class Udp : public ::testing::Test {
  public: // the handlers of the chained-request test use the fixture
    // The manual clock goes on first, so the send times and handler times the tests compare are
    // exact; the fake socket takes over before any request opens a socket.
    void SetUp() override {
        timer_use_manual_clock(true);
        sock_set_fake(&net);
        g_calls.clear();
        dev.dev.ip = DEV_IP;
        g_dev = &dev;
    }
    // Channels are closed before the checks: once none are left, the layer must also have closed
    // its socket.
    void TearDown() override {
        close_channels(dev);
        close_channels(other);
        EXPECT_EQ(udp_channels(), nullptr);
        EXPECT_EQ(udp_socket(), -1);
        sock_set_fake(nullptr);
        timer_use_manual_clock(false);
    }
    // A command channel of `d` with one request outstanding, as the command layer makes it.
    uchannel* start(int timeout, int retry, device* d = nullptr) {
        if (!d) d = &dev;
        // The channel is put in the device's slot before the request is made, so tests can see the
        // slot cleared when the layer releases the channel.
        uchannel* ch = uchannel_create(d);
        d->uchannel[CHANNEL_CMD] = ch;
        // Uses record as the handler with a null context and a fresh request; the first datagram
        // goes out at once, at the current clock time.
        udp_request(ch, request(), timeout, retry, record, nullptr);
        return ch;
    }
    // Injects a datagram on the layer's current socket, as if from `from` on port 220; this needs
    // the socket open, which is why the stale-reply check first starts a channel on `other`.
    void deliver(const std::vector<std::uint8_t>& d, std::uint32_t from = DEV_IP) {
        sock_fake_deliver(udp_socket(), d.data(), static_cast<int>(d.size()), from, 220);
    }
    // Times of all recorded sends in order, compared against exact schedules such as {0, 1000,
    // 6500, 11500}.
    std::vector<std::int64_t> send_times() const {
        std::vector<std::int64_t> t;
        for (const SentDatagram& s : net.sent) t.push_back(s.at);
        return t;
    }

    FakeNet net;
    LogCapture log;
    device dev;
    device other;
};

// Per case, R retransmissions T ms apart follow the first send and the handler fires at (R+1)·T;
// e.g. T=2000, R=2 sends at t0, t0+2000 and t0+4000 and times out at t0+6000.
TEST_F(Udp, RetransmitsRTimesThenTimesOut) {
    const struct { int timeout, retry; } cases[] = {{3000, 0}, {2000, 2}, {1500, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "T=" << c.timeout << " R=" << c.retry);
        // The fixture state is reused across cases, so the recorder, log and sent list are reset;
        // the previous case has already closed its channel and socket.
        net.sent.clear();
        g_calls.clear();
        log.clear();
        const std::int64_t t0 = timer_now_ms();
        start(c.timeout, c.retry);
        // One millisecond short of the deadline nothing has been reported; the next millisecond
        // brings the time-out.
        timer_advance((c.retry + 1) * c.timeout - 1);
        EXPECT_TRUE(g_calls.empty());
        timer_advance(1);

        std::vector<std::int64_t> want;
        for (int i = 0; i <= c.retry; ++i) want.push_back(t0 + i * c.timeout);
        EXPECT_EQ(send_times(), want);
        for (const SentDatagram& s : net.sent) {
            EXPECT_EQ(s.ip, DEV_IP);
            EXPECT_EQ(s.port, 220);
            EXPECT_EQ(s.seq(), udp_last_seq()); // the same transaction each time
        }
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].result, UR_TIMEOUT);
        EXPECT_EQ(g_calls[0].at, t0 + (c.retry + 1) * c.timeout);
        EXPECT_FALSE(g_calls[0].had_packet);
        // One warning for each retransmission, none for the first send.
        EXPECT_EQ(log.count("WARNING  No response from 127.0.0.7, retry"), c.retry);
        EXPECT_EQ(log.count("WARNING  operation on 127.0.0.7 timeout"), 1);
        EXPECT_EQ(udp_channels(), nullptr);
        EXPECT_EQ(udp_socket(), -1);
        // The time-out releases the device's command slot as well as the channel.
        EXPECT_EQ(dev.uchannel[CHANNEL_CMD], nullptr);
    }
}

TEST_F(Udp, EachRequestTakesTheNextTransactionNumber) {
    const std::uint32_t before = udp_last_seq();
    uchannel* ch = start(1000, 0);
    // Transaction numbers come from a counter the layer reports through udp_last_seq, so the test
    // works relative to it rather than with fixed values.
    EXPECT_EQ(ch->seq, before + 1);
    udp_request(ch, request(), 1000, 0, record, nullptr); // replaces the outstanding one
    EXPECT_EQ(ch->seq, before + 2);
    ASSERT_EQ(net.sent.size(), 2u);
    EXPECT_EQ(net.sent[0].seq(), before + 1);
    EXPECT_EQ(net.sent[1].seq(), before + 2);
    // The replaced request is gone: its reply has no receiver, and only one handler call comes.
    deliver(reply(before + 1, PKT_F_FINAL, 0));
    EXPECT_TRUE(log.has("WARNING  no receiver found"));
    // Only the second request's timer remains; its time-out at 1000 ms is the single handler call.
    timer_advance(1000);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_TIMEOUT);
}

TEST_F(Udp, FinalRepliesAreClassifiedAndCloseTheChannelFirst) {
    const struct {
        std::uint16_t code;
        uresult result;
        const char* line;
    } cases[] = {
        {0, UR_OK, "COMMAND  127.0.0.7 ->  ACK(0) done"},
        {3, UR_FAIL, "COMMAND  127.0.0.7 ->  ERR(-3) done"},
        {65535, UR_FAIL, "COMMAND  127.0.0.7 ->  ERR(-65535) done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_calls.clear();
        log.clear();
        // Retries are allowed so the checks show that the final reply, not a time-out, ended the
        // transaction at once.
        uchannel* ch = start(2000, 2);
        deliver(reply(ch->seq, PKT_F_FINAL, c.code, "done"));
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].result, c.result);
        EXPECT_TRUE(g_calls[0].had_packet);
        EXPECT_EQ(g_calls[0].message, "done");
        // The handler already sees the device's slot empty: the channel is released before the
        // handler runs.
        EXPECT_FALSE(g_calls[0].channel_open);
        EXPECT_TRUE(log.has(c.line)) << log.all();
        EXPECT_EQ(udp_channels(), nullptr);
        EXPECT_EQ(udp_socket(), -1);
    }
    // A second final reply for the closed transaction, while another device keeps the socket open.
    other.dev.ip = 0x7F000008;
    // The other device keeps the socket open, so the late reply is received and reported as having
    // no receiver.
    start(2000, 0, &other);
    // Starting `other` took one more number, so udp_last_seq() - 1 is the transaction of the last
    // case above.
    deliver(reply(udp_last_seq() - 1, PKT_F_FINAL, 0));
    EXPECT_TRUE(log.has("WARNING  no receiver found"));
    // Still the single call from the last case: the stale reply reaches no handler.
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Udp, ReplyMessageIsDecodedForTheLog) {
    uchannel* ch = start(2000, 0);
    // The message goes out GBK-encoded and must appear in the log as readable text.
    deliver(reply(ch->seq, PKT_F_FINAL, 0, GBK("成功")));
    EXPECT_TRUE(log.has("127.0.0.7 ->  ACK(0) 成功")) << log.all();
}

TEST_F(Udp, NakDelaysTheTimeOutWithTheFullRetryCount) {
    uchannel* ch = start(1000, 2);
    timer_advance(1500); // one retransmission at 1000
    // Flags 0 without PKT_F_FINAL make this a NAK with code 5.
    deliver(reply(ch->seq, 0, 5, "wait"));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_IN_PROGRESS);
    EXPECT_TRUE(g_calls[0].channel_open);
    EXPECT_TRUE(log.has("COMMAND  127.0.0.7 ->  NAK(5) wait"));
    // The NAK re-arms the timer at 5000 ms from 1500, so the retries restart at 6500 and 11500 and
    // the time-out falls at 16500.
    EXPECT_EQ(timer_interval(ch->timer), 5000);
    EXPECT_EQ(net.sent.size(), 2u); // not resent on the NAK

    // From 1500 to 16500 is three periods of 5000: two retransmissions and then the time-out, the
    // same R=2 as the original request.
    timer_advance(15000);
    EXPECT_EQ(send_times(), (std::vector<std::int64_t>{0, 1000, 6500, 11500}));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].result, UR_TIMEOUT);
    EXPECT_EQ(g_calls[1].at, 16500);
}

TEST_F(Udp, MalformedRepliesAreDroppedWhileRetriesGoOn) {
    uchannel* ch = start(1000, 3);
    // Kept so that each malformed case addresses the live transaction and differs only in its
    // named defect.
    const std::uint32_t seq = ch->seq;
    auto wrong_length = reply(seq, PKT_F_FINAL, 0, "ab");
    // Dropping the last byte makes the size fall below len + 10.
    wrong_length.pop_back();
    auto long_length = reply(seq, PKT_F_FINAL, 0);
    // One extra byte puts the size above len + 10.
    long_length.push_back(0);
    auto bad_version = reply(seq, PKT_F_FINAL, 0);
    // Changing the first byte gives the version warning that the case expects.
    bad_version[0] = 1;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* warning;
    } cases[] = {
        {"shorter than a header", {2, 4, 1, 0, 0}, "bad packet length"},
        {"version", bad_version, "bad packet version"},
        {"request bit", reply(seq, PKT_F_REQUEST | PKT_F_FINAL, 0), "bad packet type"},
        {"unknown seq", reply(seq + 1000, PKT_F_FINAL, 0), "no receiver found"},
        {"size below len + 10", wrong_length, "bad packet length"},
        {"size above len + 10", long_length, "bad packet length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        deliver(c.bytes);
        // Each defect gives exactly its one warning, and none reaches the command log or the
        // handler.
        EXPECT_EQ(log.count(std::string("WARNING  ") + c.warning), 1) << log.all();
        EXPECT_FALSE(log.has("COMMAND"));
    }
    EXPECT_TRUE(g_calls.empty());
    // The channel's timer keeps running through all of them.
    EXPECT_TRUE(timer_enabled(ch->timer));
    timer_advance(2000);
    // With T=1000 starting at 0, two more sends at 1000 and 2000 make three.
    EXPECT_EQ(net.sent.size(), 3u);
    deliver(reply(seq, PKT_F_FINAL, 0)); // a good reply still ends it
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_OK);
}

TEST_F(Udp, PortUnreachableEndsWithInvalidDevice) {
    start(2000, 2, &other); // another device's channel is left alone
    start(2000, 2);
    other.dev.ip = 0x7F000008;
    // A port-unreachable report from the device's address ends its transaction at once, without
    // waiting for retries.
    sock_fake_unreachable(udp_socket(), DEV_IP, 220);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_INVALID_DEVICE);
    EXPECT_FALSE(g_calls[0].had_packet);
    EXPECT_FALSE(g_calls[0].channel_open);
    EXPECT_TRUE(log.has("COMMAND  127.0.0.7 ->  invalid_device")) << log.all();
    // `other`'s channel and the shared socket stay.
    EXPECT_NE(other.uchannel[CHANNEL_CMD], nullptr);
    EXPECT_NE(udp_socket(), -1);
    // Unknown addresses change nothing.
    sock_fake_unreachable(udp_socket(), 0x7F000063, 220);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Udp, KeptChannelCollectsRepliesAndIgnoresUnreachable) {
    uchannel* ch = start(3000, 0);
    timer_set_enabled(ch->timer, false); // as the range scan does
    // With keep set, the channel survives final replies and unreachable reports, and it accepts
    // replies from other addresses.
    ch->keep = true;
    sock_fake_unreachable(udp_socket(), DEV_IP, 220);
    deliver(reply(ch->seq, 0, 4)); // a NAK does not re-arm the timer of a scan
    EXPECT_FALSE(timer_enabled(ch->timer));
    deliver(reply(ch->seq, PKT_F_FINAL, 0));
    // A reply from a different address with the same transaction number also reaches the handler.
    deliver(reply(ch->seq, PKT_F_FINAL, 0), 0x7F000009);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].result, UR_IN_PROGRESS);
    EXPECT_EQ(g_calls[1].result, UR_OK);
    EXPECT_EQ(g_calls[2].result, UR_OK);
    EXPECT_EQ(udp_channels(), ch);
    // With the timer off and keep set, nothing is retransmitted and nothing times out.
    timer_advance(10000);
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(net.sent.size(), 1u);
}

TEST_F(Udp, ZeroTimeoutIsFireAndForget) {
    // A zero timeout sends once and releases the channel and the device slot at once; no handler
    // call follows.
    start(0, 0);
    EXPECT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(dev.uchannel[CHANNEL_CMD], nullptr);
    EXPECT_EQ(udp_channels(), nullptr);
    EXPECT_EQ(udp_socket(), -1);
    timer_advance(10000);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Udp, SocketLivesFromFirstChannelToLast) {
    // Static so the capture-free lambda passed as the hook can reach it.
    static std::vector<device*> idle;
    idle.clear();
    udp_set_idle_hook([](device* d) { idle.push_back(d); });
    other.dev.ip = 0x7F000008;
    uchannel* a = start(1000, 0);
    const int sock = udp_socket();
    EXPECT_NE(sock, -1);
    uchannel* b = start(1000, 0, &other);
    EXPECT_EQ(udp_socket(), sock);
    EXPECT_EQ(udp_channels(), b); // new channels at the head
    EXPECT_EQ(b->next, a);
    // Both channels share one bind on port 1324: the second channel reuses the open socket.
    EXPECT_EQ(net.binds, std::vector<int>{1324});

    deliver(reply(a->seq, PKT_F_FINAL, 0));
    EXPECT_EQ(udp_socket(), sock);
    // The first channel's end calls the idle hook with its device but keeps the socket for `b`.
    EXPECT_EQ(idle, std::vector<device*>{&dev});
    deliver(reply(b->seq, PKT_F_FINAL, 0), 0x7F000008);
    // The last channel closing also closes the socket.
    EXPECT_EQ(udp_socket(), -1);
    EXPECT_EQ(idle, (std::vector<device*>{&dev, &other}));

    start(1000, 0);
    EXPECT_NE(udp_socket(), -1);
    // A new channel after that binds a fresh socket on the same port.
    EXPECT_EQ(net.binds, (std::vector<int>{1324, 1324}));
    // Reset so later tests run without the hook.
    udp_set_idle_hook(nullptr);
}

TEST_F(Udp, HandlersMayStartTheNextRequestOnTheSameChannel) {
    // Statics let the capture-free handler reach the fixture and count its stages.
    static Udp* self;
    self = this;
    static int stage;
    stage = 0;
    auto chain = [](uresult r, void*, const packet*) {
        ++stage;
        // On its first call, a time-out, the handler starts a new request on the same device from
        // inside the layer's callback.
        if (r == UR_TIMEOUT && stage == 1) {
            // The device's command channel is free again already.
            EXPECT_EQ(self->dev.uchannel[CHANNEL_CMD], nullptr);
            // This request goes out at 1000 and times out at 1500 through record, which gives the
            // single g_calls entry.
            self->start(500, 0);
        }
    };
    uchannel* ch = uchannel_create(&dev);
    dev.uchannel[CHANNEL_CMD] = ch;
    udp_request(ch, request(), 1000, 0, chain, nullptr);
    timer_advance(1000);
    EXPECT_EQ(stage, 1);
    ASSERT_NE(dev.uchannel[CHANNEL_CMD], nullptr);
    timer_advance(500);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_TIMEOUT);
    EXPECT_EQ(send_times(), (std::vector<std::int64_t>{0, 1000}));
}

TEST_F(Udp, UnbindablePortEndsInTimeOutWithErrors) {
    // While this is set, every bind fails, so no datagram is sent; the request still counts down
    // its retries.
    net.bind_error = EADDRINUSE;
    start(1000, 1);
    EXPECT_TRUE(log.has("ERROR  open udp socket 1324 failed: bind(): WSAEADDRINUSE")) << log.all();
    EXPECT_TRUE(log.has("ERROR  no udp socket, request to 127.0.0.7 not sent"));
    EXPECT_TRUE(net.sent.empty());
    // A 1000 ms timeout with one retry: the retransmission at 1000 also fails to bind, and the
    // time-out comes at 2000.
    timer_advance(2000);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_TIMEOUT);

    // Freed in the meantime: the retransmission opens the socket and goes out.
    g_calls.clear();
    start(1000, 1);
    // Binding works again before the retransmission is due, so that attempt opens the socket and
    // sends.
    net.bind_error = 0;
    timer_advance(1000);
    // Only the retransmission appears in the sent list.
    EXPECT_EQ(send_times(), std::vector<std::int64_t>{timer_now_ms()});
    EXPECT_NE(udp_socket(), -1);
    // No channel pointer was kept, so the reply takes its number from udp_last_seq.
    deliver(reply(udp_last_seq(), PKT_F_FINAL, 0));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_OK);
}

TEST_F(Udp, SendErrorsCountAsLostDatagrams) {
    // Every send fails with this error; each failure is logged, and the request goes on as if the
    // datagram had been lost.
    net.send_error = EHOSTUNREACH;
    start(1000, 1);
    timer_advance(2000);
    // One first send and one retransmission, both failing.
    EXPECT_EQ(log.count("ERROR  sendto(): WSAEHOSTUNREACH"), 2) << log.all();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].result, UR_TIMEOUT);
}

// Results 0 to 7 map to names by value; anything outside that range gives unknown_error.
TEST(UdpResult, Names) {
    const char* want[] = {"to_be_debug",    "device_busy", "timeout", "canceled",
                          "invalid_device", "in_progress", "fail",    "ok"};
    for (int r = 0; r < 8; ++r) EXPECT_STREQ(result_name(r), want[r]);
    EXPECT_STREQ(result_name(-1), "unknown_error");
    EXPECT_STREQ(result_name(8), "unknown_error");
}

TEST(UdpDeathTest, RequestContractIsAsserted) {
    FakeNet net; // no real socket in a unit test
    sock_set_fake(&net);
    timer_use_manual_clock(true);
    device d;
    // Each call must abort with an assertion whose text matches the pattern; the third shows that
    // a zero timeout may not be combined with retries.
    EXPECT_DEATH(uchannel_create(nullptr), "parent.*proc/udp");
    EXPECT_DEATH(udp_request(uchannel_create(&d), nullptr, 1000, 0, nullptr, nullptr), "pp!=NULL");
    EXPECT_DEATH(udp_request(uchannel_create(&d), request(), 0, 1, nullptr, nullptr),
                 "!\\(timeout==0 && retry\\)");
    timer_use_manual_clock(false);
    sock_set_fake(nullptr);
}

} // namespace
