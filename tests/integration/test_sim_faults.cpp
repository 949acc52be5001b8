// Faults the simulator shows on demand, as they appear on the wire.

#include "netns.h"
#include "sim_client.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Port 220 of our own: no other program on this machine meets these tests.
[[maybe_unused]] const bool g_private_net = enter_private_netns(); // before any thread starts

const std::uint32_t DEV = sim_ip("127.0.0.10");
const std::uint32_t OTHER = sim_ip("127.0.0.11");

// Every test in this file runs those two devices; the caller's arguments are appended after the
// fixed ones.
std::unique_ptr<SimProcess> start(std::vector<std::string> args) {
    std::vector<std::string> all{"--count", "2", "--first", "127.0.0.10"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<SimProcess>(all);
}

TEST(SimFaults, SilentDeviceNeverAnswersWhileTheOthersDo) {
    auto sim = start({"--fault", "127.0.0.10:silent"});
    ASSERT_TRUE(sim->ready()) << sim->output();
    SimClient c;
    // The fourth argument is the wait in milliseconds; a silent device must let it run out, while
    // the other device answers within the default wait.
    EXPECT_FALSE(c.request(DEV, 1, {}, 500));
    EXPECT_TRUE(c.request(OTHER, 1));
    // The withheld reply must also show in the simulator's output, which tells the fault's silence
    // apart from any other loss.
    EXPECT_TRUE(sim->wait_for_line("withheld (fault: silent)", 2000)) << sim->output();
}

TEST(SimFaults, DropLosesTheGivenShareOfRequests) {
    {
        // A fault without an address applies to both devices. The block ends this simulator before
        // the next one starts on the same addresses.
        auto sim = start({"--fault", "drop=100"});
        ASSERT_TRUE(sim->ready());
        SimClient c;
        EXPECT_FALSE(c.request(DEV, 1, {}, 400));
        EXPECT_FALSE(c.request(OTHER, 1, {}, 400));
    }
    // With a fixed seed the dropped share is repeatable; 40 tries at 50 % expect about 20 answers,
    // and the bounds of 5 to 35 leave wide room for chance.
    auto sim = start({"--fault", "127.0.0.10:drop=50", "--seed", "7"});
    ASSERT_TRUE(sim->ready());
    SimClient c;
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
        // The short 150 ms wait keeps the forty tries under six seconds even when all of them are
        // lost.
        if (c.request(DEV, 1, {}, 150)) ++answered;
    }
    EXPECT_GT(answered, 5);
    EXPECT_LT(answered, 35);
}

TEST(SimFaults, DelayHoldsEveryReplyBack) {
    auto sim = start({"--fault", "127.0.0.10:delay=400"});
    ASSERT_TRUE(sim->ready());
    SimClient c;
    // Taken before the request, so the measured span covers the whole round trip; `when` is the
    // reply's arrival time.
    const auto sent = std::chrono::steady_clock::now();
    auto r = c.request(DEV, 1);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->well_formed());
    EXPECT_GE(r->when - sent, std::chrono::milliseconds(400));
}

TEST(SimFaults, NakFirstThenTheRealReplyOrNothing) {
    // nak=3/300 sends a NAK carrying 3 and then the real reply 300 ms later; nak=2/never sends a
    // NAK carrying 2 and no reply after it.
    auto sim = start({"--fault", "127.0.0.10:nak=3/300", "--fault", "127.0.0.11:nak=2/never"});
    ASSERT_TRUE(sim->ready());
    SimClient c;
    std::vector<SimReply> naks;
    // The last argument collects the non-final replies; the return value is the final one, so
    // exactly one NAK must come before it.
    auto r = c.request(DEV, 1, {}, 3000, &naks);
    ASSERT_TRUE(r);
    ASSERT_EQ(naks.size(), 1u);
    EXPECT_EQ(naks[0].code(), 3); // seconds to wait
    EXPECT_GE(r->when - naks[0].when, std::chrono::milliseconds(300));
    EXPECT_EQ(r->code(), 0);
    EXPECT_TRUE(r->has(7)); // the identity came after all

    // For the second device the request is built and sent by hand, so the NAK arrives as a reply
    // of its own and the same datagram, with the same seq, can be sent again.
    const auto req = c.build(1);
    // The seq is read from the built request's header, so replies can be matched to it.
    const std::uint32_t seq = reinterpret_cast<const packet*>(req.data())->seq;
    c.send_raw(OTHER, req);
    auto nak = c.receive_seq(seq, 2000);
    ASSERT_TRUE(nak);
    EXPECT_FALSE(nak->final());
    EXPECT_EQ(nak->code(), 2);
    c.send_raw(OTHER, req); // the console's retransmission after the wait
    EXPECT_FALSE(c.receive_seq(seq, 1500)) << "no final reply and no second NAK expected";
}

// Each malformed kind breaks the reply the way the console's checks see it.
TEST(SimFaults, MalformedRepliesBreakTheChosenPart) {
    struct Case {
        const char* kind;
        std::function<bool(const SimReply&, std::uint32_t seq)> broken;
    } cases[] = {
        {"version", [](const SimReply& r, std::uint32_t) { return r.bytes[0] != 2; }},
        {"type", [](const SimReply& r, std::uint32_t) { return (r.bytes[1] & 0x02) != 0; }},
        {"seq", [](const SimReply& r, std::uint32_t seq) { return r.seq() != seq; }},
        {"length", [](const SimReply& r, std::uint32_t) { return !r.well_formed(); }},
        {"args",
         [](const SimReply& r, std::uint32_t) {
             // A valid datagram whose argument list yields nothing.
             return r.well_formed() && r.bytes[0] == 2 && !r.has(5) && !r.has(7);
         }},
    };
    SimClient c;
    // Each kind gets a fresh simulator; the previous one is gone at the end of its iteration. The
    // one client is reused.
    for (const Case& k : cases) {
        auto sim = start({"--fault", std::string("127.0.0.10:malformed=") + k.kind});
        ASSERT_TRUE(sim->ready()) << sim->output();
        // send returns the request's seq, which the seq case compares with the reply's.
        const std::uint32_t seq = c.send(DEV, 1);
        auto r = c.receive(2000);
        ASSERT_TRUE(r) << k.kind;
        // At least ten bytes, so the checks on bytes[0] and bytes[1] stay inside the reply even
        // when its length is broken.
        ASSERT_GE(r->bytes.size(), 10u);
        EXPECT_TRUE(k.broken(*r, seq)) << k.kind;
        // The other device stays sound.
        auto fine = c.request(OTHER, 1);
        ASSERT_TRUE(fine) << k.kind;
        EXPECT_TRUE(fine->well_formed());
        // Argument 5 of a sound reply carries the answering device's address.
        EXPECT_EQ(static_cast<std::uint32_t>(fine->get_int(5)), OTHER);
    }
}

TEST(SimFaults, DeviceFileFaultsAndCommandLineFaultsCombine) {
    TempDir dir;
    // Section a is DEV, with the silent fault from the file; section b is OTHER, whose NAK fault
    // comes from the command line alone. No --count is given: the devices come from the file.
    write_file(dir / "d.ini", "[a]\nip=127.0.0.10\nfaults=silent\n[b]\nip=127.0.0.11\n");
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{
        "--devices", (dir / "d.ini").string(), "--fault", "127.0.0.11:nak=1/200"});
    ASSERT_TRUE(sim->ready()) << sim->output();
    SimClient c;
    EXPECT_FALSE(c.request(DEV, 1, {}, 400));
    std::vector<SimReply> naks;
    EXPECT_TRUE(c.request(OTHER, 1, {}, 2000, &naks));
    EXPECT_EQ(naks.size(), 1u);
}

// Faults changed while the simulator runs, through its command input.
TEST(SimFaults, ControlChangesFaultsWhileRunning) {
    // --control makes the simulator take commands; command() returns whether one was accepted.
    auto sim = start({"--control"});
    ASSERT_TRUE(sim->ready()) << sim->output();
    SimClient c;
    ASSERT_TRUE(c.request(DEV, 1));
    ASSERT_TRUE(sim->command("fault 127.0.0.10 silent")) << sim->output();
    EXPECT_FALSE(c.request(DEV, 1, {}, 400));
    EXPECT_TRUE(c.request(OTHER, 1));
    // "all" clears the faults of both devices at once, so DEV answers again.
    ASSERT_TRUE(sim->command("fault all none"));
    EXPECT_TRUE(c.request(DEV, 1));
    // An unknown fault and an unknown device are both refused.
    EXPECT_FALSE(sim->command("fault all explode"));
    EXPECT_FALSE(sim->command("fault 127.0.0.99 silent"));
    ASSERT_TRUE(sim->command("stop"));
    // stop must end the process with exit status 0 within five seconds.
    EXPECT_EQ(sim->wait_exit(5000), 0);
}

} // namespace
