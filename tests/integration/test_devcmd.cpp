// The command layer against the device simulator, in real time over loopback.
#include "proc/devcmd.h"

#include "app/settings.h"
#include "log_capture.h"
#include "loopback_route.h"
#include "netns.h"
#include "proc/dev.h"
#include "qtapp.h"
#include "serve.h"
#include "sim_process.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Before any thread starts. The broadcast tests need the namespace; the others run anyway.
const bool g_private_net = [] {
    // The initializer runs during static initialization, before main and so before any thread. The
    // && skips adding the route when the namespace could not be entered, and the reason text is
    // discarded.
    std::string why;
    return enter_private_netns() && add_loopback_default_route(why);
}();

// Host-order IPv4 values, compared directly with dev.ip and with the addresses that attach_found
// collects.
constexpr std::uint32_t IP_10 = 0x7F00000A; // 127.0.0.10
constexpr std::uint32_t IP_11 = 0x7F00000B;
// The simulator's MAC of a generated device: 02:56:54 and the address's low three bytes.
constexpr std::uint8_t MAC_10[6] = {0x02, 0x56, 0x54, 0x00, 0x00, 0x0A};
constexpr std::uint8_t MAC_11[6] = {0x02, 0x56, 0x54, 0x00, 0x00, 0x0B};

// The result of one finished command and the reply's message text, left empty when the callback
// gets no reply packet.
struct Outcome {
    uresult result;
    std::string message;
};
// Global because record is a plain function callback whose context pointer is unused. Entries are
// appended in completion order, and the tests index them that way.
std::vector<Outcome> g_out;
void record(uresult r, void*, const packet* reply) {
    g_out.push_back({r, reply ? pkt_get_text(reply, PKT_TAG_MESSAGE) : std::string()});
}

class DevSim : public ::testing::Test {
  protected:
    // Runs once for the suite. Without the namespace the tests use the host's loopback, and the
    // broadcast tests skip themselves.
    static void SetUpTestSuite() {
        ensure_qt_app();
        if (!g_private_net) std::fprintf(stderr, "note: running on the host's loopback\n");
    }
    // attach_found records the address of every device reported as new and returns true. relabel
    // counts calls, and g_settings points at cfg so a test can set the username and password
    // through it.
    void SetUp() override {
        g_out.clear();
        saved = dev_hooks();
        dev_hooks().attach_found = [this](device* d) {
            found.push_back(d->dev.ip);
            return true;
        };
        dev_hooks().relabel = [this] { ++relabels; };
        g_settings = &cfg;
    }
    // Destroys every device left in any slot, then expects no UDP channel list and no socket (-1)
    // to remain, before restoring the hooks saved in SetUp.
    void TearDown() override {
        for (int i = 0; i < MAX_DEVS; ++i) {
            if (device* d = dev_at(i)) dev_destroy(d, true);
        }
        EXPECT_EQ(udp_channels(), nullptr);
        EXPECT_EQ(udp_socket(), -1);
        dev_hooks() = saved;
        g_settings = nullptr;
    }
    void start_sim(std::vector<std::string> args) {
        sim = std::make_unique<SimProcess>(std::move(args));
        ASSERT_TRUE(sim->ready()) << sim->output();
    }
    // A null result from dev_set_manual counts as success here.
    static device* manual(std::uint32_t ip) {
        device* d = dev_create();
        EXPECT_EQ(dev_set_manual(d, ip), nullptr);
        return d;
    }
    // Counts occurrences of part in the simulator's output so far. The search resumes one
    // character past each hit, e.g. "login(2)" logged once gives 1.
    int sim_lines(const std::string& part) const {
        int n = 0;
        const std::string out = sim->output();
        for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1))
            ++n;
        return n;
    }

    LogCapture log;
    settings cfg;
    dev_tree_hooks saved;
    std::vector<std::uint32_t> found;
    int relabels = 0;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(DevSim, QueryMergesByMacThenByAddress) {
    start_sim({"--count", "2", "--first", "127.0.0.10"});
    // Added by hand at .10: the reply is merged by address and brings the MAC.
    device* added = manual(IP_10);
    // Loaded from a list with .11's MAC but an old address.
    device* listed = dev_create();
    dinfo old{};
    old.ip = 0x7F000063; // 127.0.0.99
    std::memcpy(old.mac, MAC_11, 6);
    ASSERT_EQ(dev_merge(listed, old), nullptr);
    // A temporary record that queries .11.
    device* probe = dev_create();
    probe->dev.ip = IP_11;

    dev_query(added);
    dev_query(probe);
    // Both commands are finished once their channel-0 slots are cleared; this waits at most 5 s.
    ASSERT_TRUE(serve_until([&] { return !added->uchannel[0] && !probe->uchannel[0]; }, 5000));

    EXPECT_TRUE(log.has("INFO  device with same ip updated: 127.0.0.10, 02:56:54:00:00:0A"))
        << log.all();
    EXPECT_EQ(added->dstate, DS_REPORTED);
    EXPECT_EQ(std::memcmp(added->dev.mac, MAC_10, 6), 0);
    // The simulator's first device name is compared after conversion to GBK.
    EXPECT_EQ(std::string(added->dev.name), GBK("终端服务器1"));

    EXPECT_TRUE(log.has("INFO  device with same mac updated: 127.0.0.11, 02:56:54:00:00:0B"));
    EXPECT_EQ(listed->dev.ip, IP_11);
    EXPECT_STREQ(listed->dev.name, "vantor-2");

    // Neither reply counts as a new device, so attach_found never ran. The count of 3 is the three
    // records made above.
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(dev_count(), 3); // the records created for the replies are gone
}

TEST_F(DevSim, SecondCommandOnTheBusyChannelIsRefused) {
    start_sim({"--count", "1", "--first", "127.0.0.10"});
    device* d = manual(IP_10);
    // The flash is still pending when the query is sent. The query is refused at once, inside
    // dev_send, which is why g_out already holds one entry before any serving.
    dev_send(d, CMD_EXEC_FLASH, record, nullptr);
    dev_send(d, CMD_QUERY_DEV, record, nullptr);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].result, UR_DEVICE_BUSY);
    EXPECT_TRUE(log.has("ERROR  previous command is executing"));
    ASSERT_TRUE(serve_until([&] { return g_out.size() == 2; }, 3000));
    EXPECT_EQ(g_out[1].result, UR_OK);
    // Only the flash reached the simulator; no query_dev line follows.
    EXPECT_TRUE(sim->wait_for_line("exec_flash(9)", 1000));
    EXPECT_EQ(sim_lines("query_dev(1)"), 0) << sim->output();
}

TEST_F(DevSim, CommandFollowsOnlyASuccessfulLogin) {
    start_sim(
        {"--count", "1", "--first", "127.0.0.10", "--password", "secret", "--reboot-time", "1"});
    device* d = manual(IP_10);
    cfg.username = "root";
    cfg.password = "wrong";
    // Logs in with cfg's credentials and sends the reboot only after the login is accepted.
    dev_send_login(d, CMD_EXEC_REBOOT, record, nullptr);
    ASSERT_TRUE(serve_until([&] { return !g_out.empty(); }, 7000));
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].result, UR_FAIL);
    EXPECT_EQ(g_out[0].message, "wrong user name or password");
    // Serves 300 ms more, so a wrongly sent reboot would have time to reach the simulator.
    serve_until([] { return false; }, 300); // room for a command that must not come
    EXPECT_EQ(sim_lines("login(2)"), 1) << sim->output();
    EXPECT_EQ(sim_lines("exec_reboot"), 0);
    // The refused login must leave the command channel free.
    EXPECT_EQ(d->uchannel[CHANNEL_CMD], nullptr);

    g_out.clear();
    cfg.password = "secret";
    dev_send_login(d, CMD_EXEC_REBOOT, record, nullptr);
    ASSERT_TRUE(serve_until([&] { return g_out.size() == 2; }, 7000));
    // A successful login yields two callbacks: the login's in-progress result, then the reboot's.
    EXPECT_EQ(g_out[0].result, UR_IN_PROGRESS); // the login's "ok"
    EXPECT_EQ(g_out[1].result, UR_OK);
    EXPECT_EQ(g_out[1].message, "rebooting");
    EXPECT_EQ(sim_lines("exec_reboot(10)"), 1);
}

TEST_F(DevSim, ScanCrossesIntoTheNextNetwork) {
    start_sim({"--count", "3", "--first", "127.0.0.254", "--no-broadcast"});
    bool stop = false;
    int pause = 1, sent = 0;
    const std::int64_t t0 = timer_now_ms();
    scanRange(0x7F0000FE, 3, stop, pause, sent);
    // After the last send, the scan waits at least 3 s for late replies.
    EXPECT_GE(timer_now_ms() - t0, 3000); // the late-reply wait
    EXPECT_EQ(sent, 3);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::uint32_t>{0x7F0000FE, 0x7F0000FF, 0x7F000100}));
    EXPECT_TRUE(log.has("INFO  found new device: 127.0.1.0, 02:56:54:00:01:00")) << log.all();
    EXPECT_EQ(dev_count(), 3); // the scan's own record is gone
}

TEST_F(DevSim, StopEndsTheScanAtOnce) {
    // The timer sets stop after 150 ms. At a pause of 10, 200 addresses would take about 2 s, so a
    // stop that works leaves sent well under 100.
    start_sim({"--count", "3", "--first", "127.0.0.10", "--no-broadcast"});
    bool stop = false;
    int pause = 10, sent = 0;
    systimer* button = timer_new();
    timer_set_handler(button, [&] { stop = true; });
    timer_set_interval(button, 150);
    timer_set_enabled(button, true);
    const std::int64_t t0 = timer_now_ms();
    scanRange(IP_10, 200, stop, pause, sent);
    const std::int64_t took = timer_now_ms() - t0;
    timer_free(button);
    EXPECT_GE(sent, 3);
    EXPECT_LT(sent, 100);
    // A cancelled scan skips the late-reply wait that ScanCrossesIntoTheNextNetwork measures.
    EXPECT_LT(took, 1500); // no late-reply wait
    EXPECT_TRUE(log.has("DEBUG  canceled"));
    // Each sent query is logged once, so the log count matches sent.
    EXPECT_EQ(log.count("<-  query_dev"), sent);
    EXPECT_EQ(found.size(), 3u);
}

TEST_F(DevSim, ResetByMacGivesTheDeviceItsNewAddress) {
    if (!g_private_net) GTEST_SKIP() << "broadcasts only inside a private network namespace";
    start_sim({"--count", "2", "--first", "127.0.0.10"});
    device* d = dev_create();
    dinfo known{};
    known.ip = IP_11;
    std::memcpy(known.mac, MAC_11, 6);
    // A known device at .11 carrying .11's MAC, so the reset must find it by MAC.
    dev_merge(d, known);

    std::string message;
    EXPECT_EQ(dev_reset_factory(d, "127.0.0.77", "255.0.0.0", &message), UR_OK) << log.all();
    EXPECT_EQ(message, "factory settings restored");
    EXPECT_EQ(d->dev.ip, 0x7F00004Du);
    EXPECT_TRUE(log.has("device with same mac updated: 127.0.0.77, 02:56:54:00:00:0B"));
    EXPECT_EQ(relabels, 1);
    EXPECT_EQ(dev_count(), 1);

    // The device answers at its new address, and no longer at the old one.
    dev_send(d, CMD_QUERY_DEV, record, nullptr);
    ASSERT_TRUE(serve_until([&] { return !g_out.empty(); }, 4000));
    EXPECT_EQ(g_out[0].result, UR_OK);
    device* old = manual(IP_11);
    dev_send(old, CMD_QUERY_DEV, record, nullptr);
    ASSERT_TRUE(serve_until([&] { return g_out.size() == 2; }, 4000));
    // Nothing answers at .11 any more, which the command layer reports as UR_INVALID_DEVICE.
    EXPECT_EQ(g_out[1].result, UR_INVALID_DEVICE);

    // A MAC nobody has: three broadcasts, then the time-out.
    device stranger;
    // .10's MAC with its last byte changed to 0x55, which matches none of the simulator's two
    // devices.
    std::memcpy(stranger.dev.mac, MAC_10, 6);
    stranger.dev.mac[5] = 0x55;
    EXPECT_EQ(dev_reset_factory(&stranger, "127.0.0.78", "", nullptr), UR_TIMEOUT);
}

TEST_F(DevSim, LocalSearchFindsEveryDeviceOnTheSegment) {
    if (!g_private_net) GTEST_SKIP() << "broadcasts only inside a private network namespace";
    start_sim({"--count", "3", "--first", "127.0.0.10"});
    bool stop = false;
    int pause = 1, sent = 0;
    scanRange(0xFFFFFFFF, 1, stop, pause, sent);
    EXPECT_EQ(sent, 1);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::uint32_t>{IP_10, IP_11, 0x7F00000C}));
}

} // namespace
