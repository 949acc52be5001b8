// The local search and the factory reset by MAC on a workstation with two networks: the test
// program's private namespace is the workstation, with two veth links, each leading to a
// namespace of its own where one simulated device sits. The default route leaves through the
// first link, as on a machine whose second network is a lab segment.

#include "netns.h"
#include "program_run.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

const bool g_private_net = enter_private_netns();

bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

QStringList L(std::initializer_list<std::string> args) {
    QStringList l;
    for (const std::string& a : args) l << QString::fromStdString(a);
    return l;
}

// Two device networks: 10.71.1.0/24 behind link vsa, 10.71.2.0/24 behind vsb; the workstation
// is .1 on each, the device .10.
class TwoNetworks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_private_net) GTEST_SKIP() << "no private network namespace (needs root)";
        if (!sh("ip -V")) GTEST_SKIP() << "the ip tool (iproute2) is not installed";
        const std::string tag = std::to_string(getpid());
        for (int k = 0; k < 2; ++k) {
            const std::string ns = "vsearch" + tag + (k ? "b" : "a");
            const std::string link = k ? "vsb" : "vsa";
            const std::string net = "10.71." + std::to_string(k + 1) + ".";
            ASSERT_TRUE(sh("ip netns add " + ns)) << ns;
            ns_[k] = ns;
            ASSERT_TRUE(sh("ip link add " + link + " type veth peer name eth0 netns " + ns));
            ASSERT_TRUE(sh("ip addr add " + net + "1/24 dev " + link));
            ASSERT_TRUE(sh("ip link set " + link + " up"));
            ASSERT_TRUE(sh("ip netns exec " + ns + " ip addr add " + net + "10/24 dev eth0"));
            ASSERT_TRUE(sh("ip netns exec " + ns + " ip link set eth0 up"));
            ASSERT_TRUE(sh("ip netns exec " + ns + " ip link set lo up"));
            device_[k] = net + "10";
            sim_[k] = std::make_unique<SimProcess>(
                std::vector<std::string>{"netns", "exec", ns, VANTOR_SIM, "--first", device_[k],
                                         "--any-address"},
                10000, "/usr/sbin/ip");
            ASSERT_TRUE(sim_[k]->ready()) << sim_[k]->output();
        }
        ASSERT_TRUE(sh("ip route add default via 10.71.1.10 dev vsa"));
    }
    void TearDown() override {
        for (int k = 0; k < 2; ++k) {
            sim_[k].reset();
            if (!ns_[k].empty()) sh("ip netns del " + ns_[k]);
        }
    }
    ProgramRun ctl(const QStringList& args) { return run_program(VANTORCTL, args, home_.path()); }

    std::string ns_[2], device_[2];
    std::unique_ptr<SimProcess> sim_[2];
    TempDir home_;
};

TEST_F(TwoNetworks, SearchFindsTheDeviceOnEachNetworkOnce) {
    const ProgramRun r = ctl(L({"search", "--json", "-v"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<QJsonObject> found = r.objects();
    ASSERT_EQ(found.size(), 2u) << r.out << r.err;
    EXPECT_EQ(found[0].value(QStringLiteral("ip")).toString().toStdString(), device_[0]);
    EXPECT_EQ(found[1].value(QStringLiteral("ip")).toString().toStdString(), device_[1]);
    // One datagram went out of each link; the log names both.
    EXPECT_NE(r.err.find("broadcast sent on vsa (10.71.1.1), vsb (10.71.2.1)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(sim_[0]->has_line("(broadcast)")) << sim_[0]->output();
    EXPECT_TRUE(sim_[1]->has_line("(broadcast)")) << sim_[1]->output();
}

TEST_F(TwoNetworks, FactoryResetReachesTheDeviceOffTheDefaultRoute) {
    const ProgramRun q = ctl(L({"query", device_[1], "--json"}));
    ASSERT_EQ(q.status, 0) << q.err;
    const std::string mac = q.json().value(QStringLiteral("mac")).toString().toStdString();
    ASSERT_FALSE(mac.empty()) << q.out;
    const ProgramRun r = ctl(L({"reset", mac, "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json().value(QStringLiteral("result")).toString(), QStringLiteral("ok")) << r.out;
    EXPECT_TRUE(sim_[1]->wait_for_line("factory settings restored", 3000)) << sim_[1]->output();
    EXPECT_FALSE(sim_[0]->has_line("factory settings restored"));
}

TEST_F(TwoNetworks, DeviceAnswersTheDirectedBroadcastOfItsSubnetOnly) {
    // A one-address scan of the subnet's broadcast address; the scan takes replies from anyone.
    const ProgramRun r = ctl(L({"scan", "10.71.2.255", "10.71.2.255", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<QJsonObject> found = r.objects();
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0].value(QStringLiteral("ip")).toString().toStdString(), device_[1]);
    EXPECT_TRUE(sim_[1]->has_line("(broadcast)")) << sim_[1]->output();
    EXPECT_FALSE(sim_[0]->has_line("(broadcast)")) << sim_[0]->output();
}

} // namespace
