// The simulator beyond a socket per device: one socket serves them all, answering from each
// device's own address, and a factory reset moves a device within it.
#include "netns.h"
#include "sim_client.h"
#include "sim_process.h"

#include <gtest/gtest.h>

namespace {

const bool g_private_net = enter_private_netns(); // before any thread starts

TEST(SimScale, OneSocketAnswersFromEachDevicesAddress) {
    if (!g_private_net) GTEST_SKIP() << "binds *:220: only inside a private network namespace";
    SimProcess sim({"--count", "1500", "--first", "127.2.0.0", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    SimClient client;
    std::string first_mac;
    for (const char* ip : {"127.2.0.0", "127.2.2.219", "127.2.5.219"}) { // first, middle, last
        SCOPED_TRACE(ip);
        auto r = client.request(sim_ip(ip), 1);
        ASSERT_TRUE(r) << sim.output();
        EXPECT_EQ(r->from, sim_ip(ip));
        EXPECT_EQ(static_cast<std::uint32_t>(r->get_int(5)), sim_ip(ip));
        if (first_mac.empty()) first_mac = r->get_text(6);
    }
    // Past the last device nobody answers.
    EXPECT_FALSE(client.request(sim_ip("127.2.5.220"), 1, {}, 400));

    // A factory reset moves the device to a free address; a taken one is refused.
    auto reset = [&](std::uint32_t to, std::uint32_t ip) {
        return client.request(to, 12, [&](pktbuilder& b) {
            pkt_add_bytes(b, 5, first_mac.data(), 6);
            pkt_add_int(b, 6, ip);
            pkt_add_int(b, 7, 0xFF000000);
        });
    };
    auto r = reset(sim_ip("127.2.0.0"), sim_ip("127.2.0.1"));
    ASSERT_TRUE(r);
    EXPECT_NE(r->code(), 0);
    EXPECT_NE(r->text().find("already in use"), std::string::npos) << r->text();
    r = reset(sim_ip("127.2.0.0"), sim_ip("127.3.0.9"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
    EXPECT_EQ(r->from, sim_ip("127.3.0.9"));
    EXPECT_TRUE(client.request(sim_ip("127.3.0.9"), 1));
    EXPECT_FALSE(client.request(sim_ip("127.2.0.0"), 1, {}, 400));
}

} // namespace
