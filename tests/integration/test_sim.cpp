// The device simulator over loopback: identities, the command set, statistics reports and
// how the program starts and stops.

#include "netns.h"
#include "sim_client.h"
#include "sim_process.h"
#include "syswin/gbk.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

// Port 220 of our own: no other program on this machine meets these tests.
[[maybe_unused]] const bool g_private_net = enter_private_netns(); // before any thread starts

const std::uint32_t DEV_A = sim_ip("127.0.0.10");
const std::uint32_t DEV_B = sim_ip("127.0.0.11");

// Two devices described by a device file: A with a Chinese name, a printer and 4 serial ports,
// B without a printer.
const char* DEVICE_FILE = R"([device A]
ip=127.0.0.10
mac=00:1A:2B:3C:4D:5E
name=一号终端服务器
model=VT-2004
version=3.2.1
eth=1
aserial=4
sserial=2
parallel=1
usb=1
user=root
password=secret
printer_paper_empty=1
printer_busy=1
printer_printed=4321
printer_owner=127.0.0.99
port1_mode=terminal
port1_send=1000
port1_recv=2000
port1_errors=7
port1_lines=0xC1D
port1_text=9600,8,N,1
port1_tx_rate=500
port3_text=
port3_mode=raw

[device B]
ip=127.0.0.11
name=spare
aserial=1
parallel=0
password=secret
)";

// Each test gets a fresh simulator loaded from DEVICE_FILE, so logins, printer state and reboots
// never carry over from one test to the next.
class SimFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file must exist before the simulator starts, because its path goes on the command
        // line; "--reboot-time 1" is the one second that the reboot test measures against.
        write_file(dir / "devices.ini", DEVICE_FILE);
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--devices", (dir / "devices.ini").string(), "--reboot-time", "1"});
        ASSERT_TRUE(sim->ready()) << sim->output();
        ASSERT_TRUE(client.ok());
    }
    // Members are destroyed in reverse order: client first, then sim, then dir, so the simulator
    // has stopped before the directory holding its device file is removed.
    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    SimClient client;
};

// Query command 1 returns the identity in tags: 5 the address, 6 the MAC as six raw bytes, 7 the
// name, 8 the model, 9 the version, and 10 to 14 the port counts.
TEST_F(SimFile, QueryAnswersWithTheIdentityOfTheFile) {
    auto r = client.request(DEV_A, 1);
    ASSERT_TRUE(r) << sim->output();
    ASSERT_TRUE(r->well_formed());
    EXPECT_EQ(r->from, DEV_A);
    EXPECT_TRUE(r->final());
    EXPECT_EQ(r->code(), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(r->get_int(5)), DEV_A);
    EXPECT_EQ(r->get_text(6), std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6));
    EXPECT_EQ(r->get_text(7), utf8_to_gbk("一号终端服务器")); // GBK on the wire
    EXPECT_EQ(r->get_text(8), "VT-2004");
    EXPECT_EQ(r->get_text(9), "3.2.1");
    // The order follows the file's eth=1, aserial=4, sserial=2, parallel=1 and usb=1 lines; for
    // example, tag 11 is checked against counts[1], which is 4.
    const int counts[] = {1, 4, 2, 1, 1}; // eth, aserial, sserial, parallel, usb
    for (int tag = 10; tag <= 14; ++tag) EXPECT_EQ(r->get_int(tag), counts[tag - 10]) << tag;

    auto b = client.request(DEV_B, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->from, DEV_B);
    EXPECT_EQ(b->get_text(7), "spare");
    // Device B's file section sets parallel=0, and tag 13 carries the parallel count.
    EXPECT_EQ(b->get_int(13), 0);
    EXPECT_NE(b->get_text(6), r->get_text(6)); // a MAC of its own, from its address
}

// Login is command 2 with the user in tag 5 and the password in tag 6. Only the exact pair from
// the file is accepted, and an empty password is refused like any wrong one.
TEST_F(SimFile, LoginChecksUserAndPassword) {
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {{"root", "secret", true},
                 {"root", "wrong", false},
                 {"admin", "secret", false},
                 {"root", "", false}};
    for (const Case& c : cases) {
        auto r = client.request(DEV_A, 2, [&](pktbuilder& b) {
            pkt_add_string(b, 5, c.user);
            pkt_add_string(b, 6, c.password);
        });
        ASSERT_TRUE(r) << c.user << "/" << c.password;
        EXPECT_TRUE(r->final());
        if (c.accepted) {
            EXPECT_EQ(r->code(), 0);
        } else {
            EXPECT_NE(r->code(), 0) << c.user << "/" << c.password;
            EXPECT_EQ(r->text(), "wrong user name or password");
        }
    }
}

TEST_F(SimFile, ChangesNeedALoginFromThatClient) {
    auto dial = [](pktbuilder& b) {
        pkt_add_byte(b, 5, 2);
        pkt_add_string(b, 6, "0123456789");
    };
    auto r = client.request(DEV_A, 16, dial);
    ASSERT_TRUE(r);
    EXPECT_NE(r->code(), 0);
    EXPECT_EQ(r->text(), "login required");
    // Because this reboot request is refused, device A stays up, which the rest of this test
    // needs.
    r = client.request(DEV_A, 10); // exec_reboot
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "login required");

    // Another client's login does not count.
    SimClient other("127.0.0.30");
    ASSERT_TRUE(other.login(DEV_A, "root", "secret"));
    r = client.request(DEV_A, 16, dial);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "login required");

    ASSERT_TRUE(client.login(DEV_A, "root", "secret"));
    r = client.request(DEV_A, 16, dial);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0) << r->text();
    // The port must exist and the number must be dialable.
    r = client.request(DEV_A, 16, [](pktbuilder& b) {
        pkt_add_byte(b, 5, 5);
        pkt_add_string(b, 6, "123");
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "no such port");
    r = client.request(DEV_A, 16, [](pktbuilder& b) {
        pkt_add_byte(b, 5, 1);
        pkt_add_string(b, 6, "12;rm");
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "bad dial number");
}

TEST_F(SimFile, RebootAcknowledgesThenStaysSilentForTheRebootTime) {
    ASSERT_TRUE(client.login(DEV_A, "root", "secret"));
    auto r = client.request(DEV_A, 10);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->final());
    EXPECT_EQ(r->code(), 0);
    const auto acked = r->when;
    // The 400 ms timeout lets this request fail well inside the one-second reboot window instead
    // of waiting for it to end.
    EXPECT_FALSE(client.request(DEV_A, 1, {}, 400)) << "answered while rebooting";
    // B must still answer during A's reboot, which shows that the reboot applies only to the
    // device that was addressed.
    EXPECT_TRUE(client.request(DEV_B, 1)) << "the other device rebooted too";
    // Back after about a second; the login did not survive the reboot.
    std::optional<SimReply> back;
    // Polls up to 20 times with a 250 ms timeout, roughly 5 s in all, and stops at the first
    // reply.
    for (int i = 0; i < 20 && !back; ++i) back = client.request(DEV_A, 1, {}, 250);
    ASSERT_TRUE(back) << sim->output();
    // 900 ms rather than a full second leaves some timing slack against "--reboot-time 1".
    EXPECT_GE(back->when - acked, std::chrono::milliseconds(900));
    // A second reboot without a fresh login is refused, which shows that the reboot cleared the
    // earlier login.
    r = client.request(DEV_A, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "login required");
}

// Command 11 takes tag 5 as YYYYMMDDhhmmss. The refused cases are 13 and 15 digits, month 13, 29
// February 2023 (not a leap year), hour 24 with minute 60, and a non-digit; 29 February 2024 is
// accepted.
TEST_F(SimFile, SetTimeTakesOnlyAValidFourteenDigitTime) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"20261212183000", true},   {"20240229235959", true},  {"2026121218300", false},
                 {"202612121830000", false}, {"20261312183000", false}, {"20230229120000", false},
                 {"20261212246000", false},  {"2026121218300x", false}};
    for (const Case& c : cases) {
        auto r = client.request(DEV_A, 11, [&](pktbuilder& b) { pkt_add_string(b, 5, c.text); });
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->code() == 0, c.ok) << c.text << ": " << r->text();
    }
    // With tag 5 left out entirely, the reply names the missing tag.
    auto r = client.request(DEV_A, 11);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "missing argument 5");
}

// Each code below must get a final reply with a nonzero code and the exact text. Codes 6, 8 and
// 101 are refused with the GBK bytes of no_port, and codes 3 and 4 are refused for lacking tag 5.
TEST_F(SimFile, UnknownCommandsAndTransferStepsOutOfOrderAreRefusedWithAText) {
    const std::string no_port = GBK("没有数据连接");
    struct Case {
        std::uint16_t code;
        std::string text;
    } cases[] = {{77, "unknown command 77"}, {0, "unknown command 0"}, {3, "missing argument 5"},
                 {4, "missing argument 5"},  {6, no_port},             {8, no_port},
                 {101, no_port}};
    for (const Case& c : cases) {
        auto r = client.request(DEV_A, c.code);
        ASSERT_TRUE(r) << c.code;
        EXPECT_TRUE(r->final());
        EXPECT_NE(r->code(), 0);
        EXPECT_EQ(r->text(), c.text);
    }
    // The flash command is simply acknowledged.
    auto r = client.request(DEV_A, 9);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
}

TEST_F(SimFile, PrinterStateResetAndTestPrint) {
    // Command 13 reports the printer_ keys of the file: tags 5 to 8 are flags, tag 9 is the
    // printed counter and tag 10 is the owner address.
    auto r = client.request(DEV_A, 13);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
    EXPECT_EQ(r->get_int(5), 0); // error
    EXPECT_EQ(r->get_int(6), 1); // paper empty
    EXPECT_EQ(r->get_int(7), 0); // offline
    EXPECT_EQ(r->get_int(8), 1); // busy
    EXPECT_EQ(r->get_int(9), 4321);
    EXPECT_EQ(r->get_text(10), "127.0.0.99");

    // lines(n) returns a builder that puts n into tag 5. The test print (command 15) is refused
    // here because printer_paper_empty=1.
    auto lines = [](int n) { return [n](pktbuilder& b) { pkt_add_int(b, 5, n); }; };
    r = client.request(DEV_A, 15, lines(10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "paper empty");

    r = client.request(DEV_A, 14); // the reset clears busy, the paper stays out
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
    EXPECT_EQ(r->text(), "printer reset");
    // Re-querying confirms that the reset cleared only the busy flag (tag 8); paper empty (tag 6)
    // stays 1.
    r = client.request(DEV_A, 13);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_int(8), 0);
    EXPECT_EQ(r->get_int(6), 1);

    // B's file section sets parallel=0, so it has no port for the printer commands.
    r = client.request(DEV_B, 13);
    ASSERT_TRUE(r);
    EXPECT_NE(r->code(), 0);
    EXPECT_EQ(r->text(), "no printer port");
}

// A device that can print: the test print reports progress before it is done, and counts.
TEST(SimPrinter, TestPrintSendsProgressThenTheFinalReply) {
    // A generated device printing 100 lines per second, so 60 lines take about 600 ms.
    SimProcess sim({"--first", "127.0.0.12", "--print-rate", "100"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    SimClient client;
    const std::uint32_t dev = sim_ip("127.0.0.12");
    std::vector<SimReply> naks;
    // naks collects the non-final replies that arrive before the final one; the 5000 ms timeout
    // covers the whole print.
    auto r = client.request(
        dev, 15, [](pktbuilder& b) { pkt_add_int(b, 5, 60); }, 5000, &naks);
    ASSERT_TRUE(r) << sim.output();
    ASSERT_EQ(naks.size(), 1u);
    EXPECT_FALSE(naks[0].final());
    EXPECT_GE(naks[0].code(), 1); // seconds to wait, more than the print takes
    EXPECT_EQ(naks[0].text(), "printing 60 lines");
    EXPECT_EQ(r->code(), 0);
    EXPECT_EQ(r->text(), "60 lines printed");
    EXPECT_GE(r->when - naks[0].when, std::chrono::milliseconds(500)); // 60 lines at 100/s

    // The printed counter rises by 80 per line, so 60 lines add 60 * 80 = 4800 on a device that
    // started from zero.
    const std::int32_t printed = client.request(dev, 13)->get_int(9);
    EXPECT_EQ(printed, 60 * 80);
    // Zero, a negative count and 10001 are all refused before any printing starts.
    for (int bad : {0, -1, 10001}) {
        r = client.request(dev, 15, [bad](pktbuilder& b) { pkt_add_int(b, 5, bad); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text(), "bad line count") << bad;
    }
}

// A retransmitted request is answered again and not run twice.
TEST(SimPrinter, RetransmissionRepeatsTheReplyWithoutPrintingAgain) {
    // A rate of 1000 lines per second keeps the 10-line print short.
    SimProcess sim({"--first", "127.0.0.12", "--print-rate", "1000"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    SimClient client;
    const std::uint32_t dev = sim_ip("127.0.0.12");
    // The request is built once, so both sends carry the same seq read from the packet header,
    // which is how the device recognises the retransmission.
    const auto req = client.build(15, [](pktbuilder& b) { pkt_add_int(b, 5, 10); });
    const std::uint32_t seq = reinterpret_cast<const packet*>(req.data())->seq;
    client.send_raw(dev, req);
    auto nak = client.receive_seq(seq, 2000);
    ASSERT_TRUE(nak);
    // The first datagram for seq is the progress reply and the second is the final one.
    auto done = client.receive_seq(seq, 3000);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->final());
    // The request is resent after completion: the answer must match the stored final reply byte
    // for byte, and a count of 10 * 80 shows the print ran only once.
    client.send_raw(dev, req);
    auto again = client.receive_seq(seq, 2000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, done->bytes);
    EXPECT_EQ(client.request(dev, 13)->get_int(9), 10 * 80);
}

// Statistics: reports for the selected ports only, at the chosen interval, until stopped.
TEST_F(SimFile, StatisticsReportAtTheIntervalUntilStopped) {
    // Bit k-1 selects port k, so 0b0101 selects ports 1 and 3.
    const std::uint32_t mask = 0b0101; // ports 1 and 3 of 4
    // send is used instead of request because the reports keep arriving under this one seq. Tag 5
    // set to 1 starts the reports and tag 6 gives a one-second interval; the stop below sets both
    // to 0.
    const std::uint32_t seq = client.send(DEV_A, 25, [&](pktbuilder& b) {
        pkt_add_byte(b, 5, 1);
        pkt_add_short(b, 6, 1);
        pkt_add_int(b, 7, mask);
    });
    std::vector<SimReply> reports;
    for (int i = 0; i < 3; ++i) {
        auto r = client.receive_seq(seq, 3000);
        ASSERT_TRUE(r) << "report " << i << "\n" << sim->output();
        reports.push_back(*r);
    }
    std::uint32_t last_send = 0;
    for (const SimReply& r : reports) {
        ASSERT_TRUE(r.well_formed());
        EXPECT_FALSE(r.final());
        EXPECT_GT(r.code(), 1); // a wait longer than the interval keeps the console listening
        int len = 0;
        // Port n's block is carried in tag 7+n: port 1 in tag 8 and port 3 in tag 10. Tags 9 and
        // 11, for the unselected ports 2 and 4, must be absent.
        const std::uint8_t* p1 = pkt_find(r.pkt(), 8, &len);
        ASSERT_TRUE(p1);
        // The fixed part is 18 bytes: version, mode, then four 32-bit counters at offsets 2, 6, 10
        // and 14. Port 1's text "9600,8,N,1" adds 10 bytes.
        ASSERT_EQ(len, 18 + 10);
        EXPECT_EQ(p1[0], 1);  // report version
        EXPECT_EQ(p1[1], 10); // terminal
        std::uint32_t send = 0, recv = 0, errors = 0, lines = 0;
        // memcpy reads the counters from unaligned offsets in host byte order.
        std::memcpy(&send, p1 + 2, 4);
        std::memcpy(&recv, p1 + 6, 4);
        std::memcpy(&errors, p1 + 10, 4);
        std::memcpy(&lines, p1 + 14, 4);
        // The counters start at the file's values and only grow, so the checks use at-least
        // comparisons.
        EXPECT_GE(send, 1000u);
        EXPECT_GE(send, last_send); // the counters run while the device is up
        last_send = send;
        EXPECT_GE(recv, 2000u);
        EXPECT_EQ(errors, 7u);
        EXPECT_EQ(lines, 0xC1Du);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p1 + 18), 10), "9600,8,N,1");
        const std::uint8_t* p3 = pkt_find(r.pkt(), 10, &len);
        ASSERT_TRUE(p3);
        EXPECT_EQ(len, 18);   // no text for port 3
        EXPECT_EQ(p3[1], 11); // raw
        EXPECT_FALSE(r.has(9));
        EXPECT_FALSE(r.has(11));
    }
    EXPECT_GT(last_send, 1000u);
    // Two intervals of 1 s between the first and the third report.
    const auto span = reports[2].when - reports[0].when;
    // The 1700 to 3000 ms window for two one-second intervals allows for scheduling jitter.
    EXPECT_GE(span, std::chrono::milliseconds(1700));
    EXPECT_LE(span, std::chrono::milliseconds(3000));

    auto stop = client.request(DEV_A, 25, [](pktbuilder& b) {
        pkt_add_byte(b, 5, 0);
        pkt_add_short(b, 6, 0);
        pkt_add_int(b, 7, 0);
    });
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->final());
    EXPECT_EQ(stop->code(), 0);
    // Waiting 1800 ms, longer than one interval, would catch a report that slipped out after the
    // stop.
    EXPECT_FALSE(client.receive_seq(seq, 1800)) << "a report after the stop";
}

TEST_F(SimFile, StatisticsNeedAnExistingPort) {
    auto r = client.request(DEV_A, 25, [](pktbuilder& b) {
        pkt_add_byte(b, 5, 1);
        pkt_add_short(b, 6, 1);
        // Bits 4 and 5 select ports 5 and 6, beyond aserial=4.
        pkt_add_int(b, 7, 0b110000); // ports 5 and 6 of a 4-port device
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->final());
    EXPECT_EQ(r->text(), "no such port");
}

// exec_reset goes to everyone; only the owner of the MAC acts, on the new address.
TEST(SimReset, OnlyTheOwnerOfTheMacResetsAndMovesToTheNewAddress) {
    SimProcess sim({"--count", "2", "--first", "127.0.0.14", "--user", "root", "--password", "pw"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    SimClient client;
    const std::uint32_t a = sim_ip("127.0.0.14"), b = sim_ip("127.0.0.15"),
                        moved = sim_ip("127.0.0.24");
    auto id = client.request(a, 1);
    ASSERT_TRUE(id);
    const std::string mac = id->get_text(6);
    ASSERT_EQ(mac.size(), 6u);
    // Command 12 carries the six MAC bytes in tag 5, the new address in tag 6 and the mask in tag
    // 7. The 600 ms timeout makes a silent device fail quickly.
    auto reset = [&](std::uint32_t to, const std::string& m, std::uint32_t ip) {
        return client.request(
            to, 12,
            [&](pktbuilder& bld) {
                pkt_add_bytes(bld, 5, m.data(), 6);
                pkt_add_int(bld, 6, ip);
                pkt_add_int(bld, 7, 0xFFFFFF00);
            },
            600);
    };
    // Sent to b with a's MAC, the request must get no reply at all, not even a refusal.
    EXPECT_FALSE(reset(b, mac, moved)) << "a device answered a reset for another MAC";

    auto r = reset(a, mac, moved);
    ASSERT_TRUE(r) << sim.output();
    EXPECT_EQ(r->code(), 0);
    // After the move, the reply comes from the new address.
    EXPECT_EQ(r->from, moved);
    EXPECT_EQ(static_cast<std::uint32_t>(r->get_int(5)), moved);
    EXPECT_EQ(r->get_text(6), mac);
    EXPECT_TRUE(client.request(moved, 1));
    EXPECT_FALSE(client.request(a, 1, {}, 400));

    // A new address of 0 keeps the address; one that is taken is refused.
    r = reset(moved, mac, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<std::uint32_t>(r->get_int(5)), moved);
    // b's address is already taken by the second device.
    r = reset(moved, mac, b);
    ASSERT_TRUE(r);
    EXPECT_NE(r->code(), 0);
    EXPECT_NE(r->text().find("already in use"), std::string::npos) << r->text();
}

// Generated devices must not share a MAC or a name. Names are at most 20 bytes, models 11 and
// versions 7.
TEST(SimRun, GeneratedDevicesHaveDistinctIdentities) {
    SimProcess sim({"--count", "3", "--first", "127.0.0.16"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    SimClient client;
    std::vector<std::string> macs, names;
    for (const char* ip : {"127.0.0.16", "127.0.0.17", "127.0.0.18"}) {
        auto r = client.request(sim_ip(ip), 1);
        ASSERT_TRUE(r) << ip;
        EXPECT_EQ(static_cast<std::uint32_t>(r->get_int(5)), sim_ip(ip));
        EXPECT_FALSE(r->get_text(7).empty());
        EXPECT_LE(r->get_text(7).size(), 20u);
        EXPECT_LE(r->get_text(8).size(), 11u);
        EXPECT_LE(r->get_text(9).size(), 7u);
        for (const std::string& m : macs) EXPECT_NE(m, r->get_text(6));
        for (const std::string& n : names) EXPECT_NE(n, r->get_text(7));
        macs.push_back(r->get_text(6));
        names.push_back(r->get_text(7));
    }
}

TEST(SimRun, ExitsWithAClearMessageWhenTheAddressIsTaken) {
    SimClient holder("127.0.0.20", 220);
    ASSERT_TRUE(holder.ok());
    SimProcess sim({"--first", "127.0.0.20"}, 5000);
    EXPECT_FALSE(sim.ready());
    EXPECT_EQ(sim.wait_exit(5000), 1);
    EXPECT_TRUE(sim.has_line("cannot bind 127.0.0.20:220: address already in use")) << sim.output();
}

TEST(SimRun, SaysThatPort220NeedsPrivileges) {
    // If the file cannot be read, first_free keeps 1024 and port 220 counts as privileged; when it
    // is 220 or lower, anyone may bind the port, so the test is skipped.
    std::ifstream start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int first_free = 1024;
    start >> first_free;
    if (first_free <= 220) GTEST_SKIP() << "port 220 is not privileged on this machine";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
    // The simulator as user nobody, without capabilities.
    SimProcess sim({"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                    VANTOR_SIM, "--first", "127.0.0.26"},
                   5000, "/usr/bin/setpriv");
    // setpriv is the program that runs: it switches to user and group 65534, clears the groups and
    // inheritable capabilities, then runs the simulator.
    EXPECT_FALSE(sim.ready());
    EXPECT_EQ(sim.wait_exit(5000), 1);
    EXPECT_TRUE(sim.has_line("cannot bind 127.0.0.26:220: permission denied: port 220 needs root "
                             "or CAP_NET_BIND_SERVICE"))
        << sim.output();
}

TEST(SimRun, StopsOnTheSignalAndAfterTheDuration) {
    // free_address must return a different address while the simulator runs and the same one again
    // after stop, which shows the address was released.
    const std::string ip = SimProcess::free_address();
    ASSERT_FALSE(ip.empty());
    SimProcess sim({"--first", ip});
    ASSERT_TRUE(sim.ready()) << sim.output();
    EXPECT_NE(SimProcess::free_address(), ip) << "the simulator holds it";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(SimProcess::free_address(), ip) << "not released";

    // With --duration 0.5 the simulator exits on its own with status 0.
    SimProcess timed({"--first", ip, "--duration", "0.5"});
    ASSERT_TRUE(timed.ready()) << timed.output();
    EXPECT_EQ(timed.wait_exit(5000), 0);
}

TEST(SimRun, LogsEachRequestAndReplyUnlessQuiet) {
    SimClient client;
    {
        // The block scope ends this simulator before quiet starts on the same address.
        SimProcess sim({"--first", "127.0.0.22"});
        ASSERT_TRUE(sim.ready());
        const std::uint32_t seq = client.send(sim_ip("127.0.0.22"), 1);
        ASSERT_TRUE(client.receive_seq(seq, 2000));
        // Each log line for a transaction is tagged with "#" and its seq.
        const std::string tag = "#" + std::to_string(seq) + " ";
        EXPECT_TRUE(sim.wait_for_line("127.0.0.22 <- 127.0.0.1:", 2000));
        EXPECT_TRUE(sim.wait_for_line(tag + "query_dev(1)", 2000)) << sim.output();
        EXPECT_TRUE(sim.wait_for_line(tag + "ACK(0)", 2000)) << sim.output();
    }
    SimProcess quiet({"--first", "127.0.0.22", "--quiet"});
    ASSERT_TRUE(quiet.ready());
    ASSERT_TRUE(client.request(sim_ip("127.0.0.22"), 1));
    EXPECT_EQ(quiet.stop(), 0);
    // With --quiet, the whole output is just the ready line.
    EXPECT_EQ(quiet.output(), "ready\n");
}

// Every case must exit with status 2 and print its message: the files hold an unknown key, one
// address used twice, and an address outside loopback, and /dev/zero is not a regular file.
TEST(SimRun, RefusesBadCommandLinesAndDeviceFiles) {
    TempDir dir;
    write_file(dir / "bad.ini", "[d]\nip=127.0.0.23\ncolour=blue\n");
    write_file(dir / "twice.ini", "[a]\nip=127.0.0.23\n[b]\nip=127.0.0.23\n");
    write_file(dir / "far.ini", "[a]\nip=192.0.2.1\n");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--count", "0"}, "--count takes 1 to 65536"},
        {{"--count", "65537"}, "--count takes 1 to 65536"},
        {{"--fault", "all:explode"}, "unknown kind"},
        {{"--fault", "127.0.0.99:silent"}, "not a simulated device"},
        {{"--bogus"}, "unknown option"},
        {{"--count"}, "--count needs a value"},
        {{"--count=0"}, "--count takes 1 to 65536"},
        {{"--devices", (dir / "bad.ini").string()}, "unknown key \"colour\""},
        {{"--devices", (dir / "twice.ini").string()}, "two devices have the address"},
        {{"--devices", (dir / "far.ini").string()}, "outside 127.0.0.0/8"},
        {{"--devices", "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.args, 5000);
        EXPECT_FALSE(sim.ready());
        EXPECT_EQ(sim.wait_exit(5000), 2) << c.message;
        EXPECT_TRUE(sim.has_line(c.message)) << sim.output();
    }
}

} // namespace

namespace {

// Reports stop by themselves when the console's port is gone (ICMP port unreachable), as
// nothing else would ever tell the device.
TEST(SimStatistics, ReportsStopWhenTheConsoleIsGone) {
    // gone is destroyed at the end of the block, closing its port, so the next report draws an
    // ICMP port unreachable. The 4000 ms wait leaves room for a few one-second intervals.
    SimProcess sim({"--first", "127.0.0.13"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    {
        SimClient gone;
        const std::uint32_t seq = gone.send(sim_ip("127.0.0.13"), 25, [](pktbuilder& b) {
            pkt_add_byte(b, 5, 1);
            pkt_add_short(b, 6, 1);
            pkt_add_int(b, 7, 1);
        });
        ASSERT_TRUE(gone.receive_seq(seq, 2000));
    }
    EXPECT_TRUE(sim.wait_for_line("stopped: port unreachable", 4000)) << sim.output();
}

} // namespace
