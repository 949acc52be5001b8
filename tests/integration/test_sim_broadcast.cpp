// The local search: a query sent to 255.255.255.255 reaches every simulated device, each
// answering from its own address. Runs in a private network namespace, so the broadcast never
// touches a real interface.

#include "loopback_route.h"
#include "netns.h"
#include "sim_client.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const bool g_private_net = enter_private_netns(); // before any thread starts

constexpr std::uint32_t BROADCAST = 0xFFFFFFFF;

// The datagrams of transaction `seq` by sender, until `ms` passed or `enough` senders answered.
std::map<std::uint32_t, SimReply> collect(SimClient& c, std::uint32_t seq, int ms,
                                          std::size_t enough = 256) {
    std::map<std::uint32_t, SimReply> by_sender;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || by_sender.size() >= enough) break;
        auto r = c.receive_seq(seq, static_cast<int>(left));
        if (!r) break;
        by_sender[r->from] = *r;
    }
    return by_sender;
}

TEST(SimBroadcast, EveryDeviceAnswersTheLocalSearchFromItsOwnAddress) {
    if (!g_private_net) {
        GTEST_SKIP() << "no private network namespace (needs root or CAP_SYS_ADMIN): a broadcast "
                        "must never reach a real interface";
    }
    std::string why;
    if (!add_loopback_default_route(why)) GTEST_SKIP() << why;
    SimProcess sim({"--count", "3", "--first", "127.0.0.10"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    // As the console does: any address, port 1324, broadcast allowed.
    SimClient console("0.0.0.0", 1324, true);
    ASSERT_TRUE(console.ok());

    const std::uint32_t seq = console.send(BROADCAST, 1);
    const auto replies = collect(console, seq, 3000, 3);
    ASSERT_EQ(replies.size(), 3u) << sim.output();
    std::map<std::string, std::uint32_t> macs;
    for (const char* ip : {"127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
        auto it = replies.find(sim_ip(ip));
        ASSERT_NE(it, replies.end()) << ip;
        const SimReply& r = it->second;
        EXPECT_TRUE(r.final());
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(static_cast<std::uint32_t>(r.get_int(5)), sim_ip(ip));
        macs[r.get_text(6)] = r.from;
    }
    EXPECT_EQ(macs.size(), 3u);

    // A factory reset by MAC is broadcast too: only its owner answers.
    const std::string mac = replies.at(sim_ip("127.0.0.11")).get_text(6);
    const std::uint32_t reset = console.send(BROADCAST, 12, [&](pktbuilder& b) {
        pkt_add_bytes(b, 5, mac.data(), 6);
        pkt_add_int(b, 6, 0);
        pkt_add_int(b, 7, 0);
    });
    const auto answers = collect(console, reset, 1000);
    ASSERT_EQ(answers.size(), 1u) << sim.output();
    EXPECT_EQ(answers.begin()->first, sim_ip("127.0.0.11"));
    EXPECT_EQ(answers.begin()->second.get_text(6), mac);
    EXPECT_TRUE(sim.has_line("(broadcast)"));
}

} // namespace
