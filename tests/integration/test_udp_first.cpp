// The transaction numbers of a fresh run, in a program of its own so that nothing was sent
// before.
#include "proc/udp.h"

#include "logcapture.h"
#include "netns.h"
#include "peer.h"
#include "qtapp.h"
#include "replies.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

namespace {

// Evaluated during static initialization; the test reads it only to keep it referenced.
const bool g_private_net = enter_private_netns();

// Results of the two requests, in arrival order.
std::vector<uresult> g_results;
void on_result(uresult r, void*, const packet*) {
    g_results.push_back(r);
}

// In a fresh process, two requests to the peer at 0x7F00000C must carry seq 1 and 2 and leave from
// port 1324, with PKT_F_REQUEST in byte 1 of the first datagram.
TEST(UdpFirstRequest, CarriesSeqOneFromPort1324) {
    (void)g_private_net;
    ensure_qt_app();
    LogCapture log;
    Peer peer(0x7F00000C, 220, [](const Peer::Datagram& d, int) {
        return std::vector<std::vector<std::uint8_t>>{make_reply(d.seq(), PKT_F_FINAL, 0)};
    });
    device dev;
    dev.dev.ip = 0x7F00000C;
    // Each round installs a new command channel and waits up to 200 times 5 ms for its own result
    // before the next request goes out, so the two requests never overlap.
    for (int i = 0; i < 2; ++i) {
        uchannel* ch = uchannel_create(&dev);
        dev.uchannel[CHANNEL_CMD] = ch;
        pktbuilder b;
        udp_request(ch, pkt_finish(b, PKT_F_REQUEST, 1), 1000, 0, on_result, nullptr);
        for (int t = 0; t < 200 && g_results.size() <= static_cast<std::size_t>(i); ++t) {
            sys_wait_ms(5);
        }
    }
    peer.stop();
    EXPECT_EQ(g_results, (std::vector<uresult>{UR_OK, UR_OK}));
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].seq(), 1u);
    EXPECT_EQ(got[1].seq(), 2u);
    EXPECT_EQ(got[0].from_port, 1324);
    EXPECT_EQ(got[0].bytes[1], PKT_F_REQUEST);
}

} // namespace
