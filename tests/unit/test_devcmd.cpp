/*
 * Tests for device commands: how each request is encoded, the busy refusal, login before a
 * command, cancel and destroy, merging query replies, a full table, scan timing and the factory
 * reset. FakeDevices records every datagram and queues the replies its respond function returns.
 * The fixture's 1 ms timer, wire, pushes those replies into the UDP socket, so a reply arrives
 * only while the manual clock advances. The fixture also installs hooks that record busy changes,
 * attaches, selection changes and relabels, points g_settings at cfg for the login credentials,
 * and creates one manual device at DEV_IP. TearDown destroys every record and checks that no UDP
 * channel is left.
 */
#include "proc/devcmd.h"

#include "app/settings.h"
#include "log_capture.h"
#include "proc/dev.h"
#include "replies.h"
#include "sock_double.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t DEV_IP = 0x7F000007; // 127.0.0.7
constexpr std::uint8_t MAC_A[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
constexpr std::uint8_t MAC_B[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};

using Sent = SentDatagram;

// A reply to `req`: final with `status`, or a wait of `status` seconds when not final.
bytes reply_to(const Sent& req, std::uint16_t status, bool final = true,
               const std::function<void(pktbuilder&)>& args = {}, const char* message = nullptr) {
    // Reusing the request's sequence number is what lets the UDP layer pair this reply with the
    // request's transaction.
    return make_reply(req.seq(), final ? PKT_F_FINAL : 0, status, message ? message : "", args);
}

// The identity arguments of a query_dev reply.
std::function<void(pktbuilder&)> identity(std::uint32_t ip, const std::uint8_t* mac,
                                          const char* name = "dev") {
    // The lambda captures by value, so it stays valid after identity returns. An ip of 0 or a null
    // mac leaves that tag out, which lets tests model a reply with no address or no MAC. The query
    // test shows the byte under tag 11 landing in aserial.
    return [=](pktbuilder& b) {
        if (ip) pkt_add_int(b, 5, ip);
        if (mac) pkt_add_bytes(b, 6, mac, 6);
        pkt_add_string(b, 7, name);
        pkt_add_string(b, 8, "VT-2008");
        pkt_add_string(b, 9, "3.2");
        pkt_add_byte(b, 10, 1);
        pkt_add_byte(b, 11, 8);
        pkt_add_byte(b, 13, 1);
    };
}

// Plays the devices: records every datagram and answers through `respond`, 1 ms later, from
// the datagram's destination.
class FakeDevices : public RecordingSock {
  public:
    // The reply is queued rather than delivered here, so the caller finishes its send before any
    // reply arrives. The datagram's destination becomes the reply's source.
    int send(int sock, const std::uint8_t* data, int count, std::uint32_t ip, int port) override {
        RecordingSock::send(sock, data, count, ip, port);
        if (respond) {
            for (bytes& r : respond(sent.back())) queue.push_back({ip, std::move(r)});
        }
        return 0;
    }
    void flush() {
        std::vector<std::pair<std::uint32_t, bytes>> now;
        // Swapping first means a reply that leads to a new send has its own replies queued for the
        // next tick, not added to the vector being walked.
        now.swap(queue);
        for (auto& [ip, r] : now) {
            // Once the last channel closes the socket is -1, so replies still queued for a
            // destroyed device are dropped.
            if (udp_socket() != -1)
                sock_fake_deliver(udp_socket(), r.data(), static_cast<int>(r.size()), ip, 220);
        }
    }
    std::function<std::vector<bytes>(const Sent&)> respond;
    std::vector<std::pair<std::uint32_t, bytes>> queue;
};

struct Call {
    uresult result;
    std::int64_t at;
    std::string message;
};
std::vector<Call> g_calls;
// The time is stored so tests can check when a result arrived. A null reply, as on timeout or
// cancel, gives an empty message.
void record(uresult r, void*, const packet* reply) {
    g_calls.push_back({r, timer_now_ms(), reply ? pkt_get_text(reply, PKT_TAG_MESSAGE) : ""});
}

class DevCmd : public ::testing::Test {
  protected:
    // The manual clock is switched on before the wire timer is created. The wire's 1 ms interval
    // is the delay every fake reply takes.
    void SetUp() override {
        timer_use_manual_clock(true);
        sock_set_fake(&net);
        wire = timer_new();
        timer_set_handler(wire, [this] { net.flush(); });
        timer_set_interval(wire, 1);
        timer_set_enabled(wire, true);
        g_calls.clear();
        // The hooks are copied before any are replaced, so TearDown can put back the ones the
        // program had.
        saved_hooks = dev_hooks();
        dev_hooks().set_busy = [this](device* d, bool busy) { busy_log.push_back({d, busy}); };
        dev_hooks().attach_found = [this](device* d) {
            attached.push_back(d);
            // attach_ok decides whether the tree accepts a newly found device. The query test sets
            // it to false to check that a rejected device is not kept.
            return attach_ok;
        };
        dev_hooks().selection_changed = [this] { ++selection_changes; };
        dev_hooks().relabel = [this] { ++relabels; };
        g_settings = &cfg;
        dev = dev_create();
        dev->dev.ip = DEV_IP;
        dev->dstate = DS_MANUAL;
    }
    // Records are destroyed before the fake socket is detached, so closing the channels still
    // reaches the fake.
    void TearDown() override {
        for (int i = 0; i < MAX_DEVS; ++i) {
            if (device* d = dev_at(i)) dev_destroy(d, true);
        }
        EXPECT_EQ(udp_channels(), nullptr);
        timer_free(wire);
        dev_hooks() = saved_hooks;
        g_settings = nullptr;
        sock_set_fake(nullptr);
        timer_use_manual_clock(false);
    }
    std::vector<std::uint16_t> codes() const {
        std::vector<std::uint16_t> c;
        for (const Sent& s : net.sent) c.push_back(s.code());
        return c;
    }
    std::vector<uresult> results() const {
        std::vector<uresult> r;
        for (const Call& c : g_calls) r.push_back(c.result);
        return r;
    }

    FakeDevices net;
    LogCapture log;
    systimer* wire = nullptr;
    settings cfg;
    dev_tree_hooks saved_hooks;
    std::vector<std::pair<device*, bool>> busy_log;
    std::vector<device*> attached;
    bool attach_ok = true;
    int selection_changes = 0;
    int relabels = 0;
    device* dev = nullptr;
};

// Each argument in expect is a length byte that counts itself and the tag, then a tag starting at
// 5, then the value in little-endian order. For example, ftp_port 3333 is 0x0D05, encoded as 4, 5,
// 0x05, 0x0D. Likewise, the address 0x7F000102 in exec_reset is 6, 6, 0x02, 0x01, 0x00, 0x7F.
TEST(DevCmdTable, RequestsAreBuiltAsTheDevicesExpect) {
    const std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    const struct {
        int code;
        cmdargs args;
        const char* name;
        int timeout, retry, channel;
        bytes expect; // flags, then code, then the arguments
    } cases[] = {
        {CMD_QUERY_DEV, {}, "query_dev", 3000, 0, CHANNEL_CMD, {0x02, 1, 0}},
        {CMD_LOGIN,
         {"root", "pw"},
         "login",
         2000,
         2,
         CHANNEL_CMD,
         {0x03, 2, 0, 6, 5, 'r', 'o', 'o', 't', 4, 6, 'p', 'w'}},
        {CMD_FTP_PORT, {3333}, "ftp_port", 2000, 2, CHANNEL_CMD, {0x03, 3, 0, 4, 5, 0x05, 0x0D}},
        {CMD_FTP_PASV, {1024}, "ftp_pasv", 2000, 2, CHANNEL_CMD, {0x03, 4, 0, 4, 5, 0x00, 0x04}},
        {CMD_FTP_CODE, {}, "ftp_code", 2000, 2, CHANNEL_CMD, {0x03, 5, 0}},
        {CMD_FTP_DATA, {}, "ftp_data", 2000, 2, CHANNEL_CMD, {0x03, 6, 0}},
        {CMD_FTP_UP, {}, "ftp_up", 2000, 2, CHANNEL_CMD, {0x03, 7, 0}},
        {CMD_FTP_DOWN, {1}, "ftp_down", 2000, 2, CHANNEL_CMD, {0x03, 8, 0, 3, 5, 1}},
        {CMD_EXEC_REBOOT, {}, "exec_reboot", 2000, 2, CHANNEL_CMD, {0x03, 10, 0}},
        {CMD_EXEC_PRINTER_RESET, {}, "exec_printer_reset", 2000, 2, CHANNEL_CMD, {0x03, 14, 0}},
        {CMD_FTP_LOG, {}, "ftp_log", 2000, 2, CHANNEL_CMD, {0x03, 101, 0}},
        {CMD_EXEC_FLASH, {}, "exec_flash", 1500, 0, CHANNEL_CMD, {0x02, 9, 0}},
        {CMD_EXEC_SETTIME,
         {"20261212183000"},
         "exec_settime",
         2000,
         2,
         CHANNEL_CMD,
         {0x03, 11, 0, 16, 5, '2', '0', '2', '6', '1', '2', '1', '2', '1', '8', '3', '0', '0',
          '0'}},
        {CMD_EXEC_RESET,
         {mac, 0x7F000102u, 0xFF000000u},
         "exec_reset",
         1500,
         2,
         CHANNEL_CMD,
         {0x03, 12, 0, 8, 5, 1, 2, 3, 4, 5, 6, 6, 6, 0x02, 0x01, 0x00, 0x7F, 6, 7, 0, 0, 0, 0xFF}},
        {CMD_EXEC_PRINTER_TEST,
         {20},
         "exec_printer_test",
         2000,
         2,
         CHANNEL_CMD,
         {0x03, 15, 0, 6, 5, 20, 0, 0, 0}},
        {CMD_SET_DIAL_NUM,
         {2, "5551"},
         "set_dial_num",
         2000,
         2,
         CHANNEL_CMD,
         {0x03, 16, 0, 3, 5, 2, 6, 6, '5', '5', '5', '1'}},
        {CMD_QUERY_PRINTER, {}, "query_printer", 2000, 0, CHANNEL_CMD, {0x02, 13, 0}},
        {CMD_STATISTIC_SERIAL,
         {0, 0, 0},
         "statistic_serial",
         2000,
         2,
         CHANNEL_SERIAL,
         {0x03, 25, 0, 3, 5, 0, 4, 6, 0, 0, 6, 7, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cmdopt opt{};
        packet* p = dev_build_request(c.code, c.args, &opt);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(opt.name, c.name);
        EXPECT_EQ(opt.timeout, c.timeout);
        EXPECT_EQ(opt.retry, c.retry);
        EXPECT_EQ(opt.channel, c.channel);
        // Byte 0 is the version and byte 1 the flags, and bytes 8 and 9 hold the command code with
        // the low byte first, so ftp_log's code 101 reads 101, 0.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(p);
        ASSERT_EQ(raw[0], 2); // version
        EXPECT_EQ(p->len, pkt_size(p) - PKT_HEADER);
        bytes got{raw[1], raw[8], raw[9]};
        got.insert(got.end(), raw + PKT_HEADER, raw + pkt_size(p));
        EXPECT_EQ(got, c.expect);
        pkt_free(p);
    }
    int n = 0;
    // The table holds 18 commands, one for each distinct code in the cases above.
    cmd_table(&n);
    EXPECT_EQ(n, 18);
    // An unknown code returns null, and in that case opt may be null too.
    EXPECT_EQ(dev_build_request(99, {}, nullptr), nullptr);
}

// The handler gets UR_TO_BE_DEBUG at once, before either call returns. No datagram is sent and no
// channel is created, and dev_send_login also checks the command before sending any login.
TEST_F(DevCmd, UnknownCommandIsResultZeroAndSendsNothing) {
    dev_send(dev, 99, record, nullptr);
    dev_send_login(dev, 42, record, nullptr);
    EXPECT_EQ(results(), (std::vector<uresult>{UR_TO_BE_DEBUG, UR_TO_BE_DEBUG}));
    EXPECT_EQ(log.count("ERROR  send invalid command 99"), 1);
    EXPECT_EQ(log.count("ERROR  send invalid command 42"), 1);
    EXPECT_TRUE(net.sent.empty());
    EXPECT_EQ(dev->uchannel[CHANNEL_CMD], nullptr);
}

TEST_F(DevCmd, SecondCommandWhileBusyIsRefusedAndTheFirstCompletes) {
    net.respond = [](const Sent& s) { return std::vector<bytes>{reply_to(s, 0)}; };
    dev_send(dev, CMD_EXEC_REBOOT, record, nullptr);
    // The command channel holds one request at a time. The second is refused at once while the
    // first is still outstanding, and it is never logged as sent.
    dev_send(dev, CMD_EXEC_FLASH, record, nullptr);
    EXPECT_EQ(results(), std::vector<uresult>{UR_DEVICE_BUSY});
    EXPECT_TRUE(log.has("ERROR  previous command is executing"));
    EXPECT_EQ(log.count("COMMAND  127.0.0.7 <-  exec_reboot"), 1) << log.all();
    EXPECT_EQ(log.count("<-  exec_flash"), 0);
    // The 10 ms let the 1 ms wire deliver the reboot reply.
    timer_advance(10);
    EXPECT_EQ(results(), (std::vector<uresult>{UR_DEVICE_BUSY, UR_OK}));
    EXPECT_EQ(codes(), std::vector<std::uint16_t>{CMD_EXEC_REBOOT});
    // The tree saw the device busy for the one channel, then idle.
    EXPECT_EQ(busy_log, (std::vector<std::pair<device*, bool>>{{dev, true}, {dev, false}}));
    // The status channels take a new request in place of the outstanding one.
    dev_send(dev, CMD_STATISTIC_SERIAL, record, nullptr, {1, 5, 3});
    // The result count is still 2, so replacing the first status request neither called its
    // handler nor reported the second as busy. The clock does not move, so neither reply arrives.
    dev_send(dev, CMD_STATISTIC_SERIAL, record, nullptr, {0, 0, 0});
    EXPECT_EQ(results().size(), 2u);
}

TEST_F(DevCmd, LoginGoesFirstAndTheCommandOnlyAfterItsSuccess) {
    cfg.username = "admin";
    cfg.password = "secret";
    const struct {
        const char* what;
        std::function<std::vector<bytes>(const Sent&)> respond;
        std::vector<std::uint16_t> codes;
        std::vector<uresult> results;
        std::string last_message;
    } cases[] = {
        {"accepted, after a wait",
         [](const Sent& s) {
             if (s.code() == CMD_LOGIN)
                 return std::vector<bytes>{reply_to(s, 1, false), reply_to(s, 0)};
             // In the first case the login gets a wait and then success, and each of those reports
             // UR_IN_PROGRESS. Only then is the reboot sent, and its final reply gives UR_OK with
             // its message.
             return std::vector<bytes>{reply_to(s, 0, true, {}, "rebooting")};
         },
         {CMD_LOGIN, CMD_EXEC_REBOOT},
         {UR_IN_PROGRESS, UR_IN_PROGRESS, UR_OK},
         "rebooting"},
        {"refused",
         [](const Sent& s) { return std::vector<bytes>{reply_to(s, 3, true, {}, "bad password")}; },
         {CMD_LOGIN},
         {UR_FAIL},
         "bad password"},
        {"unanswered", {}, {CMD_LOGIN, CMD_LOGIN, CMD_LOGIN}, {UR_TIMEOUT}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net.sent.clear();
        g_calls.clear();
        net.respond = c.respond;
        dev_send_login(dev, CMD_EXEC_REBOOT, record, nullptr);
        // 10000 ms covers three 2000 ms login timeouts.
        timer_advance(10000);
        EXPECT_EQ(codes(), c.codes);
        EXPECT_EQ(results(), c.results);
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls.back().message, c.last_message);
        EXPECT_EQ(dev->uchannel[CHANNEL_CMD], nullptr);
        ASSERT_FALSE(net.sent.empty());
        // The login carries cfg's username under tag 5 and its password under tag 6.
        EXPECT_EQ(pkt_get_text(net.sent[0].pkt(), 5), "admin");
        EXPECT_EQ(pkt_get_text(net.sent[0].pkt(), 6), "secret");
    }
}

TEST_F(DevCmd, CancelReportsCanceledAndFreesTheChannel) {
    dev_send(dev, CMD_EXEC_REBOOT, record, nullptr);
    // Cancelling a channel with no request calls no handler.
    dev_cancel(dev, CHANNEL_STA); // idle: nothing happens
    EXPECT_TRUE(g_calls.empty());
    dev_cancel(dev, CHANNEL_CMD);
    EXPECT_EQ(results(), std::vector<uresult>{UR_CANCELED});
    EXPECT_TRUE(log.has("WARNING  user canceled operation on 127.0.0.7"));
    EXPECT_EQ(dev->uchannel[CHANNEL_CMD], nullptr);
    EXPECT_EQ(busy_log.back(), std::make_pair(dev, false));

    // Cancelling a login drops the command behind it.
    g_calls.clear();
    net.sent.clear();
    // The cancel comes before any reply is scripted. Only the login was ever sent, so the reboot
    // behind it never goes out.
    dev_send_login(dev, CMD_EXEC_REBOOT, record, nullptr);
    dev_cancel(dev, CHANNEL_CMD);
    net.respond = [](const Sent& s) { return std::vector<bytes>{reply_to(s, 0)}; };
    timer_advance(10000);
    EXPECT_EQ(results(), std::vector<uresult>{UR_CANCELED});
    EXPECT_EQ(codes(), std::vector<std::uint16_t>{CMD_LOGIN});

    // A device destroyed in the middle of a login takes the pending command with it.
    dev_send_login(dev, CMD_EXEC_REBOOT, record, nullptr);
    // Destroy adds no new result: the results stay at the single UR_CANCELED from before, and the
    // reboot is never sent.
    dev_destroy(dev, true);
    dev = nullptr;
    timer_advance(10000);
    EXPECT_EQ(results(), std::vector<uresult>{UR_CANCELED});

    // ... also when the caller's handler destroys it on hearing the login passed.
    static device* doomed;
    doomed = dev_create();
    doomed->dev.ip = DEV_IP;
    dev_send_login(
        doomed, CMD_EXEC_REBOOT,
        [](uresult r, void*, const packet*) {
            g_calls.push_back({r, timer_now_ms(), ""});
            if (r == UR_IN_PROGRESS) dev_destroy(doomed, true);
        },
        nullptr);
    timer_advance(10000);
    // The doomed login hears success, its handler destroys the record, and the queued reboot is
    // dropped without another handler call. The three logins are the ones from the three blocks
    // above.
    EXPECT_EQ(results(), (std::vector<uresult>{UR_CANCELED, UR_IN_PROGRESS}));
    EXPECT_EQ(codes(), (std::vector<std::uint16_t>{CMD_LOGIN, CMD_LOGIN, CMD_LOGIN}));
}

TEST_F(DevCmd, QueryRepliesMergeByMacThenAddress) {
    std::function<void(pktbuilder&)> answer;
    net.respond = [&](const Sent& s) { return std::vector<bytes>{reply_to(s, 0, true, answer)}; };

    // The manually added device answers: found by address, takes its MAC.
    answer = identity(DEV_IP, MAC_A, "first");
    dev_query(dev);
    timer_advance(10);
    // The manual record has no MAC, so it is found by address. It then takes the reported MAC,
    // name, model and counts, and the selection hook fires once.
    EXPECT_TRUE(log.has("INFO  device with same ip updated: 127.0.0.7, 00:1A:2B:3C:4D:01"))
        << log.all();
    EXPECT_EQ(dev->dstate, DS_REPORTED);
    EXPECT_STREQ(dev->dev.name, "first");
    EXPECT_STREQ(dev->dev.model, "VT-2008");
    EXPECT_EQ(dev->dev.aserial, 8);
    EXPECT_EQ(selection_changes, 1);
    EXPECT_EQ(dev_count(), 1);

    // It moved to a new address: found again by MAC, keeps its record.
    answer = identity(0x7F000008, MAC_A, "moved");
    dev_query(dev);
    timer_advance(10);
    EXPECT_TRUE(log.has("INFO  device with same mac updated: 127.0.0.8, 00:1A:2B:3C:4D:01"));
    // The MAC now matches, so the existing record follows the device to its new address and no new
    // record is attached.
    EXPECT_EQ(dev->dev.ip, 0x7F000008u);
    EXPECT_EQ(dev_count(), 1);
    EXPECT_TRUE(attached.empty());

    // Another device answers a query sent to this one: merged by what it reports.
    answer = identity(0x7F000009, MAC_B, "other");
    dev_query(dev);
    timer_advance(10);
    EXPECT_TRUE(log.has("INFO  found new device: 127.0.0.9, 00:1A:2B:3C:4D:02"));
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0]->dstate, DS_REPORTED);
    EXPECT_EQ(attached[0]->dev.ip, 0x7F000009u);
    EXPECT_EQ(dev_count(), 2);

    // The tree could not place a new device: it is not left in the table.
    attach_ok = false;
    // With attach refused, the record made for this MAC-less device is dropped, so the count stays
    // 2 even though attach was called.
    answer = identity(0x7F00000A, nullptr, "nomac");
    dev_query(dev);
    timer_advance(10);
    EXPECT_EQ(attached.size(), 2u);
    EXPECT_EQ(dev_count(), 2);

    // No address: nothing to merge.
    answer = identity(0, MAC_B, "noaddr");
    dev_query(dev);
    timer_advance(10);
    EXPECT_TRUE(log.has("WARNING  device 00:1A:2B:3C:4D:02 reported no address, reply ignored"));
    EXPECT_EQ(dev_count(), 2);
    // MAC_B matches the record attached earlier, but a reply with no address merges nothing, so
    // that record keeps its name.
    EXPECT_STREQ(attached[0]->dev.name, "other");

    // A failed query changes nothing and says which device failed and why: the reply's own
    // text, else the result's name.
    net.respond = [](const Sent& s) {
        return std::vector<bytes>{reply_to(s, 1, true, {}, "no such command")};
    };
    dev_query(dev);
    timer_advance(10);
    // The log names the device by its current address, 127.0.0.8. It gives the reply's own message
    // text when there is one.
    EXPECT_TRUE(log.has("   ERROR  127.0.0.8: no such command"));
    net.respond = {};
    dev_query(dev);
    // query_dev has a 3000 ms timeout and no retry, so this wait ends the query with a timeout.
    timer_advance(3000);
    EXPECT_TRUE(log.has("   ERROR  127.0.0.8: timeout"));
    EXPECT_EQ(dev_count(), 2);
}

TEST_F(DevCmd, FullTableStillUpdatesKnownDevices) {
    std::function<void(pktbuilder&)> answer = identity(DEV_IP, MAC_A, "known");
    net.respond = [&](const Sent& s) { return std::vector<bytes>{reply_to(s, 0, true, answer)}; };
    while (dev_count() < MAX_DEVS) dev_create();

    dev_query(dev);
    timer_advance(10);
    EXPECT_TRUE(log.has("device with same ip updated: 127.0.0.7"));
    EXPECT_STREQ(dev->dev.name, "known");
    EXPECT_FALSE(log.has("too many devices")); // an update takes no slot

    answer = identity(0x7F000010, MAC_B, "new");
    dev_query(dev);
    timer_advance(10);
    // A new device needs a free slot. With none left it is logged and dropped, and the attach hook
    // is never called.
    EXPECT_TRUE(log.has("ERROR  device table full, found device 127.0.0.16, 00:1A:2B:3C:4D:02 is "
                        "ignored"))
        << log.all();
    EXPECT_TRUE(attached.empty());
    EXPECT_EQ(dev_count(), MAX_DEVS);

    // A scan's own record takes no slot: it still queries every address.
    net.sent.clear();
    bool stop = false;
    int pause = 1, sent = -1;
    // stop and pause are passed by reference and read during the scan. sent receives how many
    // queries went out.
    scanRange(0x7F000001, 5, stop, pause, sent);
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(net.sent.size(), 5u);
    EXPECT_EQ(dev_count(), MAX_DEVS);
}

TEST_F(DevCmd, ScanQueriesConsecutiveAddressesWithOnePacket) {
    // Devices at 127.0.0.255 and 127.0.1.0 answer; the scan crosses into the next network.
    net.respond = [](const Sent& s) {
        if (s.ip == 0x7F0000FF)
            return std::vector<bytes>{reply_to(s, 0, true, identity(s.ip, MAC_A))};
        if (s.ip == 0x7F000100)
            return std::vector<bytes>{reply_to(s, 0, true, identity(s.ip, MAC_B))};
        return std::vector<bytes>{};
    };
    bool stop = false;
    int pause = 10, sent = -1;
    const std::int64_t t0 = timer_now_ms();
    // Stepping from 0x7F0000FE by one reaches 0x7F000100, so the addresses advance as plain 32-bit
    // integers across the third-octet boundary.
    scanRange(0x7F0000FE, 3, stop, pause, sent);
    const std::int64_t took = timer_now_ms() - t0;

    EXPECT_EQ(sent, 3);
    ASSERT_EQ(net.sent.size(), 3u);
    const std::uint32_t want_ip[] = {0x7F0000FE, 0x7F0000FF, 0x7F000100};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(net.sent[i].ip, want_ip[i]);
        EXPECT_EQ(net.sent[i].at, t0 + 10 * i);
        EXPECT_EQ(net.sent[i].data, net.sent[0].data); // the same request, same transaction
    }
    EXPECT_EQ(net.sent[0].code(), CMD_QUERY_DEV);
    EXPECT_TRUE(log.has("COMMAND  127.0.1.0 <-  query_dev"));
    EXPECT_TRUE(log.has("found new device: 127.0.0.255, 00:1A:2B:3C:4D:01"));
    EXPECT_TRUE(log.has("found new device: 127.0.1.0, 00:1A:2B:3C:4D:02"));
    EXPECT_EQ(attached.size(), 2u);
    // The last send happens at 20 ms, and the scan then waits 3000 ms, the query timeout, for late
    // replies before it returns.
    EXPECT_GE(took, 20 + 3000);
    EXPECT_LT(took, 20 + 3000 + 200);
    // The temporary record and its channel are gone; no retransmission ever happened.
    EXPECT_EQ(dev_count(), 3);
    EXPECT_EQ(udp_channels(), nullptr);
    timer_advance(10000);
    EXPECT_EQ(net.sent.size(), 3u);
}

TEST_F(DevCmd, ScanOfOneAddressSendsOnceThenWaits) {
    bool stop = false;
    int pause = 1000, sent = -1;
    const std::int64_t t0 = timer_now_ms();
    // With one address the scan sends once and then waits only the 3000 ms for replies, with no
    // pause after the send. A 1000 ms pause there would have made it take at least 4000 ms.
    scanRange(0xFFFFFFFF, 1, stop, pause, sent);
    EXPECT_EQ(sent, 1);
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(net.sent[0].ip, 0xFFFFFFFFu);
    EXPECT_GE(timer_now_ms() - t0, 3000);
    EXPECT_LT(timer_now_ms() - t0, 3200);
}

TEST_F(DevCmd, ScanFollowsThePauseAndStopsAtOnce) {
    bool stop = false;
    int pause = 10, sent = -1;
    // The slider moves after the second send, the stop button after the fourth.
    net.respond = [&](const Sent&) {
        // respond runs inside each send. A pause changed during the second send sets the next gap,
        // so the sends land at 0, 10, 110 and 210 ms.
        if (net.sent.size() == 2) pause = 100;
        // Stop set during the fourth send prevents a fifth send and skips the 3000 ms wait for
        // late replies.
        if (net.sent.size() == 4) stop = true;
        return std::vector<bytes>{};
    };
    const std::int64_t t0 = timer_now_ms();
    scanRange(0x7F000001, 50, stop, pause, sent);
    EXPECT_EQ(sent, 4);
    std::vector<std::int64_t> at;
    for (const Sent& s : net.sent) at.push_back(s.at - t0);
    EXPECT_EQ(at, (std::vector<std::int64_t>{0, 10, 110, 210}));
    EXPECT_TRUE(log.has("DEBUG  canceled"));
    EXPECT_LT(timer_now_ms() - t0, 300); // no late-reply wait
    EXPECT_EQ(dev_count(), 1);
}

TEST_F(DevCmd, FactoryResetBroadcastsByMacAndMergesTheReply) {
    std::memcpy(dev->dev.mac, MAC_A, 6);
    dev->dstate = DS_REPORTED;
    net.respond = [](const Sent& s) {
        // The fake answers from the new address the request carries under tag 6. The cast is
        // needed because pkt_get_int returns a signed value.
        std::uint32_t ip = static_cast<std::uint32_t>(pkt_get_int(s.pkt(), 6, 0));
        return std::vector<bytes>{reply_to(s, 0, true, identity(ip, MAC_A, "reset"), "done")};
    };
    std::string message;
    // dev_reset_factory returns only after the reply is handled, without the test moving the
    // clock. The request is addressed by MAC under tag 5 and sent to 255.255.255.255.
    EXPECT_EQ(dev_reset_factory(dev, "127.0.0.77", "255.0.0.0", &message), UR_OK);
    EXPECT_EQ(message, "done");
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(net.sent[0].ip, 0xFFFFFFFFu);
    EXPECT_EQ(net.sent[0].code(), CMD_EXEC_RESET);
    int len = 0;
    const std::uint8_t* mac = pkt_find(net.sent[0].pkt(), 5, &len);
    ASSERT_EQ(len, 6);
    EXPECT_EQ(std::memcmp(mac, MAC_A, 6), 0);
    // 0xFF000000 does not fit in int32, so the expected value is cast to match what pkt_get_int
    // returns.
    EXPECT_EQ(pkt_get_int(net.sent[0].pkt(), 7, 0), static_cast<std::int32_t>(0xFF000000));
    EXPECT_EQ(dev->dev.ip, 0x7F00004Du);
    EXPECT_STREQ(dev->dev.name, "reset");
    EXPECT_EQ(relabels, 1);
    EXPECT_EQ(dev_count(), 1);

    // Nobody answers: three sends, then the time-out is the outcome.
    net.sent.clear();
    net.respond = {};
    // An empty address and an unparseable mask are both sent as 0. With no reply, exec_reset's two
    // retries make three sends before UR_TIMEOUT, and a null message pointer is accepted.
    EXPECT_EQ(dev_reset_factory(dev, "", "bad", nullptr), UR_TIMEOUT);
    EXPECT_EQ(net.sent.size(), 3u);
    EXPECT_EQ(pkt_get_int(net.sent[0].pkt(), 6, -1), 0);
    EXPECT_EQ(pkt_get_int(net.sent[0].pkt(), 7, -1), 0);
    EXPECT_EQ(dev_count(), 1);
}

} // namespace
