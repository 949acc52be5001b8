// File transfers with the simulator: the transfer commands in both modes, with a minimal
// console on the other end of the data connection, the files a device holds, the transfer
// faults, and device-initiated requests to a file service.

#include "data_peer.h"
#include "firmware.h"
#include "netns.h"
#include "sim_client.h"
#include "sim_process.h"

#include "pconf/converter.h"
#include "syswin/gbk.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

[[maybe_unused]] const bool g_private_net = enter_private_netns(); // before any thread starts

// The first of the two devices start() creates; every transfer here goes to it.
const std::uint32_t DEV = sim_ip("127.0.0.10");

// Command codes sent as the request's code; QUERY returns the device name in argument 7.
enum Cmd : std::uint16_t {
    LOGIN = 2,
    FTP_PORT = 3,
    FTP_PASV = 4,
    FTP_CODE = 5,
    FTP_DATA = 6,
    FTP_UP = 7,
    FTP_DOWN = 8,
    QUERY = 1,
    FTP_LOG = 101,
};
// Codes of a final reply other than 0 as these tests see them: failure, no login, not possible for
// this kind, and another transfer running.
constexpr std::uint16_t ST_FAILED = 1, ST_DENIED = 2, ST_UNSUPPORTED = 4, ST_BUSY = 5;

// --control is always on, so each test can change faults or issue requests through commands.
std::unique_ptr<SimProcess> start(std::vector<std::string> args = {}) {
    std::vector<std::string> all{"--count", "2", "--first", "127.0.0.10", "--control"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<SimProcess>(all);
}

// The result of one transfer(); failed_step tells where it stopped, and got, connected and
// timed_out are filled only once step 3 was tried.
struct Outcome {
    std::uint16_t failed_step = 0; // the command answered with other than ACK; 0: none
    std::optional<SimReply> last;  // the reply that ended it
    std::vector<SimReply> naks;    // progress replies of step 3
    std::string got;               // what the console received
    bool connected = false;
    bool timed_out = false;
    std::uint16_t pasv_port = 0;
};

// One console-started transfer as the console runs it: login (for configuration and
// firmware), ftp_port or ftp_pasv, the kind, then ftp_down or ftp_up while the data
// connection moves `payload` or receives the device's file.
Outcome transfer(SimClient& c, bool passive, std::uint16_t kind, bool down,
                 const std::string& payload = {}, int check = 1, bool login = true,
                 int read_timeout_ms = 6000) {
    Outcome o;
    // Sends one command and keeps its reply in o.last; a step without a final ACK (no reply, a NAK
    // as the last reply, or a non-zero code) records its code and ends the sequence.
    auto step = [&](std::uint16_t code, const SimClient::Args& args = {}) {
        // Step 3 may run long: its progress replies keep it open.
        const bool third = code == FTP_DOWN || code == FTP_UP;
        // Step 3 waits 20 s and collects the NAKs; the other steps wait 3 s and collect none.
        o.last = c.request(DEV, code, args, third ? 20000 : 3000, third ? &o.naks : nullptr);
        if (!o.last || !o.last->final() || o.last->code() != 0) {
            o.failed_step = code;
            return false;
        }
        return true;
    };
    // Login carries a user in argument 5 and a password in argument 6, here empty.
    if (login && !step(LOGIN, [](pktbuilder& b) {
            pkt_add_string(b, 5, "root");
            pkt_add_string(b, 6, "");
        })) {
        return o;
    }
    DataPeer peer;
    // How long the console side waits on a silent data connection; the stall test relies on the 6
    // s default.
    peer.read_timeout_ms = read_timeout_ms;
    if (passive) {
        // Passive: asks for port 0, then connects later to the port the reply names in argument 6,
        // or 0 if it names none.
        if (!step(FTP_PASV, [](pktbuilder& b) { pkt_add_short(b, 5, 0); })) return o;
        o.pasv_port = static_cast<std::uint16_t>(o.last->get_int(6, 0));
    } else if (!step(FTP_PORT, [&](pktbuilder& b) { pkt_add_short(b, 5, peer.port()); })) {
        return o;
    }
    // kind picks the file: FTP_DATA the configuration, FTP_CODE the firmware, FTP_LOG the log.
    if (!step(kind)) return o;
    // Down means the console sends payload to the device; up means it receives the device's file.
    const DataPeer::Direction d = down ? DataPeer::Send : DataPeer::Receive;
    // The peer starts before step 3 is sent, so it is already listening or connecting when the
    // device begins.
    if (passive) {
        peer.start_connect(DEV, o.pasv_port, d, payload);
    } else {
        peer.start_accept(d, payload);
    }
    const bool started = step(down ? FTP_DOWN : FTP_UP, [&](pktbuilder& b) {
        // Only a download carries the check flag, in argument 5: 1 has the device validate the
        // file, 0 keeps it as it is.
        if (down) pkt_add_byte(b, 5, static_cast<unsigned>(check));
    });
    // With NAKs the transfer had begun, so the peer is left to finish or time out.
    if (!started && o.naks.empty()) peer.cancel(); // refused at once: the device never connects
    // The data side is read only after the peer has finished, so got, connected and timed_out are
    // final.
    peer.join();
    o.got = peer.got();
    o.connected = peer.connected();
    o.timed_out = peer.timed_out();
    return o;
}

// Step 3 alone, with the same 20 s wait as transfer(), for tests that send the earlier steps by
// hand.
std::optional<SimReply> finish_step3(SimClient& c, std::uint16_t code, const SimClient::Args& a,
                                     std::vector<SimReply>* naks) {
    return c.request(DEV, code, a, 20000, naks);
}

// The name a QUERY reports in argument 7, or "?" without a reply, so a lost reply fails the
// comparison rather than the call.
std::string device_name(SimClient& c) {
    auto r = c.request(DEV, QUERY);
    return r ? r->get_text(7) : "?";
}

// Eight lowercase hex digits, zero-padded like the simulator's crc32 record: 0x1a2b becomes
// 00001a2b.
std::string hex(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

class SimTransfer : public ::testing::TestWithParam<bool> {}; // passive or active mode

TEST_P(SimTransfer, ConfigurationReadsAsAValidGbkFileWithTheDeviceNameAndReadsAgainTheSame) {
    auto sim = start();
    ASSERT_TRUE(sim->ready()) << sim->output();
    SimClient c;
    // An up transfer of FTP_DATA: the device sends its configuration to the console.
    Outcome first = transfer(c, GetParam(), FTP_DATA, false);
    ASSERT_EQ(first.failed_step, 0) << (first.last ? first.last->text() : "no reply");
    ASSERT_TRUE(first.last);
    EXPECT_EQ(first.last->code(), 0);
    // The first NAK announces that the parameter file is being sent.
    ASSERT_FALSE(first.naks.empty());
    EXPECT_TRUE(first.naks[0].text().starts_with(GBK("开始发送参数文件")));
    const std::string& cfg = first.got;
    ASSERT_FALSE(cfg.empty());
    // CR LF only, no lone LF; GBK: the device's Chinese name is in it as GBK bytes.
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        if (cfg[i] == '\n') {
            ASSERT_TRUE(i > 0 && cfg[i - 1] == '\r') << "lone LF at " << i;
        }
    }
    EXPECT_NE(cfg.find(GBK("名称=终端服务器1") + "\r\n"), std::string::npos) << gbk_to_utf8(cfg);
    auto rec = std::make_unique<ConfigRecord>();
    // The converter must accept the bytes (result 0) and find the name the device reports, four
    // async ports and the device's own address on the first interface.
    ASSERT_EQ(cfg_from_bytes(*rec, cfg), 0);
    EXPECT_EQ(std::string(cfg_text(rec->management.name)), device_name(c));
    EXPECT_EQ(rec->hardware.async_ports, 4);
    EXPECT_EQ(rec->network.ifaces[0].ip, DEV);
    // Written by the converter: reading and writing it again gives the same bytes.
    EXPECT_EQ(cfg_to_bytes(*rec), cfg);

    // A second read in the same mode must give the same file byte for byte.
    Outcome again = transfer(c, GetParam(), FTP_DATA, false);
    ASSERT_EQ(again.failed_step, 0);
    EXPECT_EQ(again.got, cfg);
}

TEST_P(SimTransfer, WrittenConfigurationIsReadBackAndItsNameIsReported) {
    auto sim = start();
    ASSERT_TRUE(sim->ready());
    SimClient c;
    Outcome read = transfer(c, GetParam(), FTP_DATA, false);
    ASSERT_EQ(read.failed_step, 0);
    auto rec = std::make_unique<ConfigRecord>();
    ASSERT_EQ(cfg_from_bytes(*rec, read.got), 0);
    const std::string name = GBK("三楼机柜");
    // Copies the GBK name with its terminating NUL, so the name field must hold name.size() + 1
    // bytes.
    std::memcpy(rec->management.name, name.c_str(), name.size() + 1);
    const std::string written = cfg_to_bytes(*rec);

    // Down transfer: the console sends the new file; the device must connect and report the write
    // as successful.
    Outcome w = transfer(c, GetParam(), FTP_DATA, true, written);
    ASSERT_EQ(w.failed_step, 0) << (w.last ? gbk_to_utf8(w.last->text()) : "no reply");
    EXPECT_TRUE(w.connected);
    EXPECT_EQ(w.last->text(), GBK("参数写入成功"));
    EXPECT_EQ(device_name(c), name);
    EXPECT_EQ(transfer(c, GetParam(), FTP_DATA, false).got, written);
    // The simulator records the last file a device took as kind, size and crc32.
    EXPECT_EQ(sim->received("127.0.0.10"), "config " + std::to_string(written.size()) +
                                               " bytes crc32 " + hex(crc32_of(written)));

    // Bytes that are no configuration file: refused with the check, kept without it.
    Outcome bad = transfer(c, GetParam(), FTP_DATA, true, "no sections here\r\n", 1);
    EXPECT_EQ(bad.failed_step, FTP_DOWN);
    ASSERT_TRUE(bad.last);
    EXPECT_EQ(bad.last->code(), ST_FAILED);
    EXPECT_EQ(bad.last->text(), GBK("参数文件无效"));
    EXPECT_EQ(transfer(c, GetParam(), FTP_DATA, false).got, written);
    // With the check off, the same bytes are kept as they are and read back verbatim, while the
    // device still reports the name it had.
    EXPECT_EQ(transfer(c, GetParam(), FTP_DATA, true, "no sections here\r\n", 0).failed_step, 0);
    EXPECT_EQ(transfer(c, GetParam(), FTP_DATA, false).got, "no sections here\r\n");
    EXPECT_EQ(device_name(c), name);
}

TEST_P(SimTransfer, FirmwareIsCheckedOnlyWithTheCheckFlag) {
    auto sim = start();
    ASSERT_TRUE(sim->ready());
    SimClient c;
    // fw_make_image wraps 300000 payload bytes into an image of 300008, the size the simulator
    // records.
    const std::string good = fw_make_image(std::string(300000, 'F'));
    std::string broken = good;
    // Flipping the low bit of one byte inside the image breaks its checksum but not its size.
    broken[1000] ^= 1;

    Outcome ok = transfer(c, GetParam(), FTP_CODE, true, good, 1);
    ASSERT_EQ(ok.failed_step, 0) << (ok.last ? gbk_to_utf8(ok.last->text()) : "no reply");
    EXPECT_EQ(sim->received("127.0.0.10"), "program 300008 bytes crc32 " + hex(crc32_of(good)));

    Outcome refused = transfer(c, GetParam(), FTP_CODE, true, broken, 1);
    EXPECT_EQ(refused.failed_step, FTP_DOWN);
    ASSERT_TRUE(refused.last);
    EXPECT_EQ(refused.last->code(), ST_FAILED);
    EXPECT_EQ(refused.last->text(), GBK("文件校验失败"));

    // With the check off the broken image is taken, and the record shows its own crc32.
    Outcome unchecked = transfer(c, GetParam(), FTP_CODE, true, broken, 0);
    EXPECT_EQ(unchecked.failed_step, 0);
    EXPECT_EQ(sim->received("127.0.0.10"), "program 300008 bytes crc32 " + hex(crc32_of(broken)));

    // A firmware image cannot be read from the device.
    EXPECT_EQ(transfer(c, GetParam(), FTP_CODE, false).last->code(), ST_UNSUPPORTED);
}

TEST_P(SimTransfer, LogReadsWithoutLoginWhileConfigurationNeedsOne) {
    auto sim = start();
    ASSERT_TRUE(sim->ready());
    SimClient c;
    // login is false: no LOGIN step is sent, and the log must still come up.
    Outcome log = transfer(c, GetParam(), FTP_LOG, false, {}, 1, false);
    ASSERT_EQ(log.failed_step, 0) << (log.last ? gbk_to_utf8(log.last->text()) : "no reply");
    // The log names the device and its address and ends with CR LF.
    EXPECT_NE(log.got.find(GBK("终端服务器1")), std::string::npos) << gbk_to_utf8(log.got);
    EXPECT_NE(log.got.find("127.0.0.10"), std::string::npos);
    EXPECT_TRUE(log.got.ends_with("\r\n"));

    // Without login the configuration kind is refused at its own step with ST_DENIED.
    Outcome cfg = transfer(c, GetParam(), FTP_DATA, false, {}, 1, false);
    EXPECT_EQ(cfg.failed_step, FTP_DATA);
    EXPECT_EQ(cfg.last->code(), ST_DENIED);
    // Writing the log is refused as unsupported, also without login.
    EXPECT_EQ(transfer(c, GetParam(), FTP_LOG, true, "x", 1, false).last->code(), ST_UNSUPPORTED);
}

// Runs each test in both modes; the parameter true names the Passive instance.
INSTANTIATE_TEST_SUITE_P(Modes, SimTransfer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST(SimTransferProgress, UpdatesInPlaceWhileTheStreamRunsAndEndsWithTheOutcome) {
    // A stall in the middle makes the progress visible: the stream stops at 1 MiB for 1.5 s.
    auto sim = start({"--fault", "127.0.0.10:stall=1M/1500"});
    ASSERT_TRUE(sim->ready());
    SimClient c;
    ASSERT_TRUE(c.login(DEV, "root", ""));
    DataPeer peer;
    ASSERT_TRUE(c.request(DEV, FTP_PORT, [&](pktbuilder& b) { pkt_add_short(b, 5, peer.port()); }));
    ASSERT_EQ(c.request(DEV, FTP_CODE)->code(), 0);
    // A 3 MiB payload, so the stall at 1 MiB falls well inside the stream.
    const std::string image = fw_make_image(std::string(3 << 20, 'x'));
    peer.start_accept(DataPeer::Send, image);
    std::vector<SimReply> naks;
    // Step 3 with the check flag set; its NAKs are the progress replies.
    auto r = finish_step3(
        c, FTP_DOWN, [](pktbuilder& b) { pkt_add_byte(b, 5, 1); }, &naks);
    peer.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0) << gbk_to_utf8(r->text());
    // At least the opening NAK and two progress NAKs.
    ASSERT_GE(naks.size(), 3u);
    EXPECT_EQ(naks[0].text(), GBK("开始接收程序文件")); // a line of its own
    EXPECT_EQ(naks[0].code(), 10);                      // seconds the console is to wait
    bool at_stall = false;
    // Every later NAK begins with byte 0x01 and the receive word followed by a byte count; one of
    // them must report exactly 1048576, the stall point.
    for (std::size_t i = 1; i < naks.size(); ++i) {
        const std::string t = naks[i].text();
        ASSERT_TRUE(t.starts_with("\x01" + GBK("接收 "))) << gbk_to_utf8(t);
        at_stall |= t == "\x01" + GBK("接收 1048576 字节");
    }
    EXPECT_TRUE(at_stall);

    // An upload counts in percent.
    DataPeer up;
    // The same two steps for an upload of the log, with a fresh peer receiving.
    ASSERT_TRUE(c.request(DEV, FTP_PORT, [&](pktbuilder& b) { pkt_add_short(b, 5, up.port()); }));
    ASSERT_EQ(c.request(DEV, FTP_LOG)->code(), 0);
    up.start_accept(DataPeer::Receive);
    naks.clear();
    r = finish_step3(c, FTP_UP, {}, &naks);
    up.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
    ASSERT_FALSE(naks.empty());
    EXPECT_TRUE(naks[0].text().starts_with(GBK("开始发送日志文件")));
}

TEST(SimTransferPasv, AskedPortIsTakenAndNamedOrRefusedWhenInUse) {
    auto sim = start();
    ASSERT_TRUE(sim->ready());
    SimClient c;
    std::uint16_t free_port = 0;
    {
        // The probe is destroyed at the end of the block, leaving its port free for the device to
        // take.
        DataPeer probe; // a port free on loopback a moment ago
        free_port = probe.port();
    }
    auto r = c.request(DEV, FTP_PASV, [&](pktbuilder& b) { pkt_add_short(b, 5, free_port); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
    // The device takes the asked port and names it back in argument 6.
    EXPECT_EQ(r->get_int(6), free_port);
    // Another console asks for the same port: it is in use now.
    SimClient other("127.0.0.2");
    r = other.request(DEV, FTP_PASV, [&](pktbuilder& b) { pkt_add_short(b, 5, free_port); });
    ASSERT_TRUE(r);
    // The device is still listening on that port, so the same request fails.
    EXPECT_EQ(r->code(), ST_FAILED) << gbk_to_utf8(r->text());
}

TEST(SimTransferFaults, RefusedStepAndPasvRepliesWithoutAUsablePort) {
    // refuse=down+pasv makes both FTP_DOWN and FTP_PASV fail with "refused (fault)".
    auto sim = start({"--fault", "127.0.0.10:refuse=down+pasv"});
    ASSERT_TRUE(sim->ready());
    SimClient c;
    Outcome down = transfer(c, false, FTP_DATA, true, "x");
    EXPECT_EQ(down.failed_step, FTP_DOWN);
    EXPECT_EQ(down.last->code(), ST_FAILED);
    EXPECT_EQ(down.last->text(), "refused (fault)");
    // A passive read stops at the pasv step; an active read uses neither refused command and still
    // succeeds.
    EXPECT_EQ(transfer(c, true, FTP_DATA, false).failed_step, FTP_PASV);
    EXPECT_EQ(transfer(c, false, FTP_DATA, false).failed_step, 0); // the rest still works

    // none clears the earlier faults before pasv=noport; the reply then succeeds but carries no
    // port.
    ASSERT_TRUE(sim->command("fault 127.0.0.10 none,pasv=noport"));
    auto r = c.request(DEV, FTP_PASV, [](pktbuilder& b) { pkt_add_short(b, 5, 0); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0);
    EXPECT_FALSE(r->has(6));
    // pasv=zero names port 0.
    ASSERT_TRUE(sim->command("fault 127.0.0.10 pasv=zero"));
    r = c.request(DEV, FTP_PASV, [](pktbuilder& b) { pkt_add_short(b, 5, 0); });
    ASSERT_TRUE(r && r->has(6));
    EXPECT_EQ(r->get_int(6), 0);

    // pasv=dead names a real port with nothing that accepts on it, which the connect below must
    // show.
    ASSERT_TRUE(sim->command("fault 127.0.0.10 pasv=dead"));
    r = c.request(DEV, FTP_PASV, [](pktbuilder& b) { pkt_add_short(b, 5, 0); });
    ASSERT_TRUE(r);
    const int port = r->get_int(6, 0);
    ASSERT_GT(port, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(DEV);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    // With that pasv in place, steps 1 to 3 are sent by hand; step 3 must end with a final
    // ST_FAILED.
    ASSERT_TRUE(c.login(DEV, "root", ""));
    ASSERT_EQ(c.request(DEV, FTP_DATA)->code(), 0);
    r = c.request(DEV, FTP_UP);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), ST_FAILED); // nothing to connect to: a final failure, not a hang
}

TEST(SimTransferFaults, StallLongerThanTheConsolesWaitAndEarlyCloseEndInFailure) {
    // The stream stops after 100 bytes for 7 s, longer than the console's 6 s read time-out.
    auto sim = start({"--fault", "127.0.0.10:stall=100/7000"});
    ASSERT_TRUE(sim->ready());
    SimClient c;
    // The console gives up after 6 s of silence and closes; the device then fails.
    const auto t0 = std::chrono::steady_clock::now();
    // Active read of the configuration: the peer gets 100 bytes, times out and closes, and the
    // device then fails step 3.
    Outcome stalled = transfer(c, false, FTP_DATA, false);
    EXPECT_TRUE(stalled.timed_out);
    EXPECT_EQ(stalled.got.size(), 100u);
    EXPECT_EQ(stalled.failed_step, FTP_UP);
    ASSERT_TRUE(stalled.last);
    EXPECT_EQ(stalled.last->code(), ST_FAILED) << gbk_to_utf8(stalled.last->text());
    // The elapsed time shows the peer waited out its full time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));

    // close=100 makes the device close the data connection after 100 bytes.
    ASSERT_TRUE(sim->command("fault 127.0.0.10 none,close=100"));
    for (bool passive : {false, true}) {
        Outcome closed = transfer(c, passive, FTP_DATA, false);
        EXPECT_EQ(closed.got.size(), 100u);
        EXPECT_FALSE(closed.timed_out);
        EXPECT_EQ(closed.failed_step, FTP_UP);
        EXPECT_EQ(closed.last->code(), ST_FAILED);
        // A 1 MiB download without the check fails step 3 too.
        Outcome down = transfer(c, passive, FTP_CODE, true, std::string(1 << 20, 'z'), 0);
        EXPECT_EQ(down.failed_step, FTP_DOWN);
        EXPECT_EQ(down.last->code(), ST_FAILED);
    }
}

TEST(SimTransferFaults, SecondTransferWhileOneRunsIsBusy) {
    // stall=0/1500 holds the stream at its first byte for 1.5 s, so the transfer is still running
    // when the second console asks.
    auto sim = start({"--fault", "127.0.0.10:stall=0/1500"});
    ASSERT_TRUE(sim->ready());
    SimClient c, other("127.0.0.2");
    ASSERT_TRUE(c.login(DEV, "root", ""));
    DataPeer peer;
    ASSERT_TRUE(c.request(DEV, FTP_PORT, [&](pktbuilder& b) { pkt_add_short(b, 5, peer.port()); }));
    ASSERT_EQ(c.request(DEV, FTP_DATA)->code(), 0);
    peer.start_accept(DataPeer::Receive);
    // Step 3 is sent without waiting for its end; its first reply shows that the transfer has
    // started.
    const std::uint32_t seq = c.send(DEV, FTP_UP);
    ASSERT_TRUE(c.receive_seq(seq, 2000)); // started
    // A transfer command from another console is refused with ST_BUSY while one runs.
    auto busy = other.request(DEV, FTP_PORT, [](pktbuilder& b) { pkt_add_short(b, 5, 4000); });
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->code(), ST_BUSY);
    // Once the stall ends the transfer completes and the peer still receives data.
    peer.join();
    EXPECT_FALSE(peer.got().empty());
}

TEST(SimRequest, DeviceFetchesAndSendsFilesFromAFileService) {
    auto sim = start();
    ASSERT_TRUE(sim->ready());
    SimClient c;
    const std::string firmware = fw_make_image(std::string(700000, 'q'));
    {
        DataPeer service;
        // Acting as the file service, the peer sends the image; the byte the device asks with is
        // read back through request().
        service.start_accept(DataPeer::Send, firmware, true);
        // The request command names the device, the one-byte request and the service's address.
        ASSERT_TRUE(
            sim->command("request 127.0.0.10 c 127.0.0.1:" + std::to_string(service.port())));
        service.join();
        EXPECT_EQ(service.request(), 'c');
        // "c" fetches firmware: 700000 payload bytes make a 700008-byte image, recorded with its
        // crc32.
        EXPECT_EQ(sim->received("127.0.0.10"), "c 700008 bytes crc32 " + hex(crc32_of(firmware)));
    }
    {
        DataPeer service;
        service.start_accept(DataPeer::Receive, {}, true);
        ASSERT_TRUE(
            sim->command("request 127.0.0.10 x 127.0.0.1:" + std::to_string(service.port())));
        service.join();
        // The device takes the end of a send a moment after the service closed.
        EXPECT_EQ(sim->received("127.0.0.10"), "c 700008 bytes crc32 " + hex(crc32_of(firmware)));
        EXPECT_EQ(service.request(), 'x');
        // "x" makes the device send its firmware; what the service got must be a valid image.
        EXPECT_TRUE(fw_image_valid(service.got().size(), service.got(), crc32_of(service.got())));
    }
    std::string cfg;
    {
        DataPeer service;
        service.start_accept(DataPeer::Receive, {}, true);
        ASSERT_TRUE(
            sim->command("request 127.0.0.10 u 127.0.0.1:" + std::to_string(service.port())));
        service.join();
        EXPECT_EQ(sim->received("127.0.0.10"), "c 700008 bytes crc32 " + hex(crc32_of(firmware)));
        EXPECT_EQ(service.request(), 'u');
        // "u" makes the device send its configuration, which must equal what a console read gives.
        cfg = service.got();
        EXPECT_EQ(transfer(c, false, FTP_DATA, false).got, cfg);
    }
    {
        // A configuration data file fetched with "d" becomes the device's configuration.
        auto rec = std::make_unique<ConfigRecord>();
        ASSERT_EQ(cfg_from_bytes(*rec, cfg), 0);
        // A new ASCII name marks the file that "d" brings in.
        std::strcpy(rec->management.name, "from-service");
        DataPeer service;
        service.start_accept(DataPeer::Send, cfg_to_bytes(*rec), true);
        ASSERT_TRUE(
            sim->command("request 127.0.0.10 d 127.0.0.1:" + std::to_string(service.port())));
        service.join();
        EXPECT_TRUE(sim->received("127.0.0.10").starts_with("d "));
        EXPECT_EQ(device_name(c), "from-service");
    }
    {
        // Any byte may be asked for (a service must refuse "C"), or none at all.
        DataPeer service;
        // Sends nothing: the device records 0 bytes and crc32 00000000 for the request byte C.
        service.start_accept(DataPeer::Send, {}, true);
        ASSERT_TRUE(
            sim->command("request 127.0.0.10 C 127.0.0.1:" + std::to_string(service.port())));
        service.join();
        EXPECT_EQ(service.request(), 'C');
        EXPECT_EQ(sim->received("127.0.0.10"), "C 0 bytes crc32 00000000");
    }
    {
        // A device that connects and says nothing.
        DataPeer service;
        // A short read time-out, since the device sends no request byte.
        service.read_timeout_ms = 300;
        service.start_accept(DataPeer::Send, {}, true);
        ASSERT_TRUE(
            sim->command("request 127.0.0.10 none 127.0.0.1:" + std::to_string(service.port())));
        service.join();
        EXPECT_TRUE(service.connected());
        EXPECT_EQ(service.request(), 0);
        // A request with no byte is recorded as "-".
        EXPECT_EQ(sim->received("127.0.0.10"), "- 0 bytes crc32 00000000");
    }
    // Nothing listening: the request fails and says so.
    std::uint16_t dead = 0;
    {
        // The port of a peer just destroyed, so nothing listens on it.
        DataPeer gone;
        dead = gone.port();
    }
    // The command itself is accepted; the failure shows only in the device's record.
    ASSERT_TRUE(sim->command("request 127.0.0.10 c 127.0.0.1:" + std::to_string(dead)));
    EXPECT_TRUE(sim->received("127.0.0.10").starts_with("c failed: ")) << sim->output();
    // Refused: a service off loopback, an unknown device, a request of more than one byte.
    EXPECT_FALSE(sim->command("request 127.0.0.10 c 10.1.2.3:3333")); // outside loopback
    EXPECT_FALSE(sim->command("request 127.0.0.99 c 127.0.0.1:3333"));
    EXPECT_FALSE(sim->command("request 127.0.0.10 cd 127.0.0.1:3333"));
}

TEST(SimRequest, AllDevicesAtOnceEachGetTheWholeFile) {
    auto sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--count", "20", "--first", "127.0.0.10", "--control", "--quiet"});
    ASSERT_TRUE(sim->ready());
    const std::string firmware = fw_make_image(std::string(200000, 'a'));
    DataPeer service; // its listening socket; the connections are served here, one thread each
    std::vector<std::thread> serving;
    std::atomic<int> asked_c{0};
    // Accepts up to twenty connections, each within 10 s, and starts one thread per connection; it
    // returns early on a time-out or a failed accept.
    std::thread acceptor([&] {
        for (int i = 0; i < 20; ++i) {
            pollfd p{service.listen_fd(), POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return;
            const int fd = accept4(service.listen_fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // serving is changed only by this thread and is read only after this thread is joined.
            serving.emplace_back([&, fd] {
                char b = 0;
                // Counts the devices whose request byte was "c"; the image is sent whatever the
                // byte.
                if (recv(fd, &b, 1, 0) == 1 && b == 'c') ++asked_c;
                std::size_t at = 0;
                while (at < firmware.size()) {
                    const ssize_t w =
                        send(fd, firmware.data() + at, firmware.size() - at, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    at += static_cast<std::size_t>(w);
                }
                close(fd);
            });
        }
    });
    // "all" makes every device send the request.
    ASSERT_TRUE(sim->command("request all c 127.0.0.1:" + std::to_string(service.port())));
    acceptor.join();
    for (std::thread& t : serving) t.join();
    EXPECT_EQ(asked_c, 20);
    // Every device must record the whole image, with the same size and crc32.
    const std::string want = "c 200008 bytes crc32 " + hex(crc32_of(firmware));
    for (int i = 10; i < 30; ++i) {
        EXPECT_EQ(sim->received("127.0.0." + std::to_string(i)), want) << i;
    }
}

} // namespace
