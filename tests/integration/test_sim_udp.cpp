// The console's UDP transactions against the simulator: the devices' replies, reports and
// faults reach the console's checks and result codes as they should.

#include "proc/udp.h"

#include "log_capture.h"
#include "netns.h"
#include "qtapp.h"
#include "serve.h"
#include "sim_process.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

[[maybe_unused]] const bool g_private_net = enter_private_netns(); // before any thread starts

constexpr std::uint32_t DEV_IP = 0x7F00000A; // 127.0.0.10

struct Seen {
    uresult result;
    std::string text;
    std::int64_t at;
    std::vector<std::uint8_t> bytes;
};
std::vector<Seen> g_seen;

void on_reply(uresult result, void*, const packet* p) {
    Seen s{result, p ? pkt_get_text(p, PKT_TAG_MESSAGE) : "", timer_now_ms(), {}};
    if (p) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(p);
        s.bytes.assign(b, b + pkt_size(p));
    }
    g_seen.push_back(std::move(s));
}

class SimUdp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_qt_app(); }
    void SetUp() override {
        g_seen.clear();
        dev.dev.ip = DEV_IP;
    }
    void TearDown() override { close_channels(dev); }
    // A request on channel `index` of the device, as the command layer sends it.
    void send(int index, std::uint16_t code, int timeout, int retry,
              const std::function<void(pktbuilder&)>& args = {}) {
        if (!dev.uchannel[index]) dev.uchannel[index] = uchannel_create(&dev);
        pktbuilder b;
        if (args) args(b);
        packet* p = pkt_finish(b, PKT_F_REQUEST | (retry ? PKT_F_RETRY : 0), code);
        udp_request(dev.uchannel[index], p, timeout, retry, on_reply, nullptr);
    }
    static bool ended() {
        for (const Seen& s : g_seen) {
            if (s.result != UR_IN_PROGRESS) return true;
        }
        return false;
    }
    static int count(uresult r) {
        int n = 0;
        for (const Seen& s : g_seen) n += s.result == r;
        return n;
    }

    LogCapture log;
    device dev;
};

TEST_F(SimUdp, QueryAndLoginEndAsTheConsoleExpects) {
    SimProcess sim({"--first", "127.0.0.10", "--password", "secret"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    send(CHANNEL_CMD, 1, 3000, 0);
    ASSERT_TRUE(serve_until(ended, 4000));
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].result, UR_OK);
    const auto* reply = reinterpret_cast<const packet*>(g_seen[0].bytes.data());
    EXPECT_EQ(static_cast<std::uint32_t>(pkt_get_int(reply, 5, 0)), DEV_IP);
    EXPECT_EQ(pkt_get_text(reply, 8), "VT-2004");

    g_seen.clear();
    send(CHANNEL_CMD, 2, 2000, 2, [](pktbuilder& b) {
        pkt_add_string(b, 5, "root");
        pkt_add_string(b, 6, "guess");
    });
    ASSERT_TRUE(serve_until(ended, 3000));
    EXPECT_EQ(g_seen.back().result, UR_FAIL);
    EXPECT_TRUE(log.has("127.0.0.10 ->  ERR(-2) wrong user name or password")) << log.all();
}

// Reports arrive as "in_progress" on the serial channel and keep it open without a single
// retransmission, until the stop replaces the request and ends it.
TEST_F(SimUdp, StatisticsKeepTheChannelOpenUntilStopped) {
    SimProcess sim({"--first", "127.0.0.10"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    send(CHANNEL_SERIAL, 25, 2000, 2, [](pktbuilder& b) {
        pkt_add_byte(b, 5, 1);
        pkt_add_short(b, 6, 1);
        pkt_add_int(b, 7, 0b1111);
    });
    sys_wait_ms(4500);
    EXPECT_GE(count(UR_IN_PROGRESS), 4);
    EXPECT_FALSE(ended()) << log.all();
    EXPECT_FALSE(log.has("No response")) << log.all();
    ASSERT_NE(dev.uchannel[CHANNEL_SERIAL], nullptr);
    const Seen& last = g_seen.back();
    const auto* report = reinterpret_cast<const packet*>(last.bytes.data());
    int len = 0;
    for (int tag = 8; tag <= 11; ++tag) EXPECT_NE(pkt_find(report, tag, &len), nullptr) << tag;

    g_seen.clear();
    send(CHANNEL_SERIAL, 25, 2000, 2, [](pktbuilder& b) {
        pkt_add_byte(b, 5, 0);
        pkt_add_short(b, 6, 0);
        pkt_add_int(b, 7, 0);
    });
    ASSERT_TRUE(serve_until(ended, 3000));
    EXPECT_EQ(g_seen.back().result, UR_OK);
    EXPECT_EQ(g_seen.back().text, "statistics stopped");
    EXPECT_EQ(dev.uchannel[CHANNEL_SERIAL], nullptr);
    const std::size_t before = log.lines.size();
    sys_wait_ms(1500);
    for (std::size_t i = before; i < log.lines.size(); ++i) {
        EXPECT_EQ(log.lines[i].find("no receiver found"), std::string::npos) << log.lines[i];
    }
}

// A NAK makes the console wait past its own time-out for the real reply.
TEST_F(SimUdp, NakExtendsTheWaitBeyondTheTimeOut) {
    SimProcess sim({"--first", "127.0.0.10", "--fault", "nak=2/1500"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    const std::int64_t t0 = timer_now_ms();
    send(CHANNEL_CMD, 1, 1000, 0);
    ASSERT_TRUE(serve_until(ended, 4000));
    ASSERT_EQ(g_seen.size(), 2u) << log.all();
    EXPECT_EQ(g_seen[0].result, UR_IN_PROGRESS);
    EXPECT_EQ(g_seen[1].result, UR_OK);
    EXPECT_GE(g_seen[1].at - t0, 1400);
}

// Each malformed reply is dropped by the check the console makes for it, so the request times
// out; a broken argument list passes the checks and fails the argument reader.
TEST_F(SimUdp, MalformedRepliesMeetTheConsolesChecks) {
    struct Case {
        const char* kind;
        const char* warning;
        uresult result;
    } cases[] = {
        {"version", "bad packet version", UR_TIMEOUT}, {"type", "bad packet type", UR_TIMEOUT},
        {"seq", "no receiver found", UR_TIMEOUT},      {"length", "bad packet length", UR_TIMEOUT},
        {"args", "Incomplete packet", UR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        g_seen.clear();
        log.clear();
        SimProcess sim({"--first", "127.0.0.10", "--fault", std::string("malformed=") + c.kind});
        ASSERT_TRUE(sim.ready()) << sim.output();
        send(CHANNEL_CMD, 1, 500, 0);
        ASSERT_TRUE(serve_until(ended, 2000));
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].result, c.result);
        if (c.result == UR_OK) {
            const auto* reply = reinterpret_cast<const packet*>(g_seen[0].bytes.data());
            EXPECT_EQ(pkt_get_text(reply, 7), "");
        }
        EXPECT_TRUE(log.has(c.warning)) << log.all();
    }
}

} // namespace
