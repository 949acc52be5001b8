/*
 * Tests for the device table: slots are handed out lowest first up to MAX_DEVS, a reported
 * identity is merged into a known record by MAC and then by address, and manual adds, captions,
 * destroy and the ini-file list keys are checked. The DevTable fixture empties every slot in
 * TearDown and restores the tree hooks it copied when it was built, so each table test starts from
 * an empty table. The helpers identity, same and ends_with build dinfo records and compare them.
 */
#include "proc/dev.h"

#include "log_capture.h"
#include "proc/udp.h"
#include "syswin/gbk.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The three MACs differ only in the last byte. No record the tests create holds MAC_NEW, so a
// report carrying it can only match by address.
constexpr std::uint8_t MAC_A[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
constexpr std::uint8_t MAC_B[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};
constexpr std::uint8_t MAC_NEW[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x09};
constexpr std::uint8_t MAC_NONE[6] = {0, 0, 0, 0, 0x12, 0x34}; // absent: first four bytes zero

// Value-initialising the record zeroes every field the arguments do not set. bounded_copy keeps
// the name within sizeof name.
dinfo identity(std::uint32_t ip, const std::uint8_t (&mac)[6], const char* name = "") {
    dinfo i{};
    i.ip = ip;
    std::memcpy(i.mac, mac, 6);
    bounded_copy(i.name, name, sizeof i.name);
    return i;
}

// Field by field: the record has padding bytes.
bool same(const dinfo& a, const dinfo& b) {
    // The strings are compared with strcmp, so any bytes after a terminator do not count.
    return a.ip == b.ip && std::memcmp(a.mac, b.mac, 6) == 0 && std::strcmp(a.name, b.name) == 0 &&
           std::strcmp(a.model, b.model) == 0 && std::strcmp(a.version, b.version) == 0 &&
           a.eth == b.eth && a.aserial == b.aserial && a.sserial == b.sserial &&
           a.parallel == b.parallel && a.usb == b.usb && std::strcmp(a.remark, b.remark) == 0;
}

// The size check comes first, so a tail longer than s returns false instead of handing compare an
// offset that wraps.
bool ends_with(const char* s, const std::string& tail) {
    const std::string t(s);
    return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}

// Every test leaves the table as it found it: empty.
class DevTable : public ::testing::Test {
  protected:
    // This runs after each test, and MergeFindsByMacThenByAddress also calls it directly between
    // cases to get an empty table back. Only occupied slots are destroyed, because dev_at returns
    // null for a free one.
    void TearDown() override {
        for (int i = 0; i < MAX_DEVS; ++i) {
            if (device* d = dev_at(i)) dev_destroy(d, true);
        }
        dev_hooks() = saved;
    }
    // A record as the tree holds it after a load or a reply.
    device* known(const dinfo& info) {
        device* d = dev_create();
        EXPECT_EQ(dev_merge(d, info), nullptr);
        return d;
    }

    LogCapture log;
    // The hooks are copied when the fixture is built, before any test body replaces one such as
    // close_monitor.
    dev_tree_hooks saved = dev_hooks();
};

// Each slot gets its own address, 10.0.0.i, so the readback proves that dev_at(i) still returns
// the same object and the same data after the table is full. After slots 7 and 3 are freed, the
// next record gets 3, the lowest free slot, and slot 7 stays empty.
TEST_F(DevTable, HoldsAtMost256RecordsInTheLowestFreeSlots) {
    std::vector<device*> made;
    for (int i = 0; i < MAX_DEVS; ++i) {
        device* d = dev_create();
        ASSERT_NE(d, nullptr) << i;
        EXPECT_EQ(d->index, i);
        EXPECT_EQ(d->dstate, DS_VIRTUAL);
        d->dev.ip = 0x0A000000u + i;
        made.push_back(d);
    }
    EXPECT_EQ(dev_create(), nullptr);
    EXPECT_EQ(log.count("ERROR  fatal error: too many devices, max is 256"), 1) << log.all();
    EXPECT_EQ(dev_count(), MAX_DEVS);
    for (int i = 0; i < MAX_DEVS; ++i) {
        EXPECT_EQ(dev_at(i), made[i]);
        EXPECT_EQ(made[i]->dev.ip, 0x0A000000u + i);
    }

    dev_destroy(made[7], true);
    dev_destroy(made[3], true);
    device* d = dev_create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->index, 3);
    EXPECT_EQ(dev_at(7), nullptr);
}

TEST_F(DevTable, MergeFindsByMacThenByAddress) {
    const std::uint32_t IP_A = 0x0A000001, IP_B = 0x0A000002, IP_C = 0x0A000003;
    struct Case {
        const char* what;
        dinfo reported;
        const char* text; // null: the fresh record took it
        int target;       // 0 = A, 1 = B, 2 = fresh
    };
    const Case cases[] = {
        {"MAC of A, address of B: MAC wins", identity(IP_B, MAC_A, "a2"),
         "device with same mac updated", 0},
        {"no MAC, address of B", identity(IP_B, MAC_NONE, "b2"), "device with same ip updated", 1},
        {"unknown MAC, address of B", identity(IP_B, MAC_NEW, "b3"), "device with same ip updated",
         1},
        {"unknown MAC and address", identity(IP_C, MAC_NEW, "c"), nullptr, 2},
    };
    // Each case rebuilds A, B, the scan record and the fresh record from scratch, and the TearDown
    // call at the end of the loop empties the table again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device* a = known(identity(IP_A, MAC_A, "a"));
        device* b = known(identity(IP_B, MAC_B, "b"));
        // Temporary records (a scan's) hold a MAC and address too, but never match.
        device* temp = dev_create();
        // This record holds A's MAC and B's address, so it would match every case if temporary
        // records were searched. The check that it stays virtual proves they are not.
        temp->dev = identity(IP_B, MAC_A);
        const dinfo a_before = a->dev, b_before = b->dev;
        device* fresh = dev_create();

        const char* text = dev_merge(fresh, c.reported);
        if (c.text) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        device* targets[] = {a, b, fresh};
        // The index picks which record must now hold the report: A for a MAC match, B for an
        // address match, and the fresh record when nothing matched.
        device* target = targets[c.target];
        EXPECT_EQ(target->dstate, DS_REPORTED);
        EXPECT_EQ(target->dev.ip, c.reported.ip);
        EXPECT_EQ(std::memcmp(target->dev.mac, c.reported.mac, 6), 0);
        EXPECT_STREQ(target->dev.name, c.reported.name);
        // A report with no remark of its own gets this GBK suffix written into the remark on
        // merge.
        EXPECT_TRUE(ends_with(target->dev.remark, GBK(" 设备报告"))) << target->dev.remark;
        if (target != a) {
            EXPECT_TRUE(same(a->dev, a_before));
        }
        if (target != b) {
            EXPECT_TRUE(same(b->dev, b_before));
        }
        if (target != fresh) {
            EXPECT_EQ(fresh->dstate, DS_VIRTUAL);
        }
        EXPECT_EQ(temp->dstate, DS_VIRTUAL);
        TearDown();
    }
}

// A remark present in the report is stored exactly as given, with no suffix added.
TEST_F(DevTable, MergeKeepsAReportedRemark) {
    device* d = dev_create();
    dinfo info = identity(0x0A000001, MAC_A);
    bounded_copy(info.remark, "from a list", sizeof info.remark);
    EXPECT_EQ(dev_merge(d, info), nullptr);
    EXPECT_STREQ(d->dev.remark, "from a list");
}

// Only a non-virtual record holding the address blocks a manual add. A refused record keeps
// DS_VIRTUAL and address 0, so it can be tried again with another address.
TEST_F(DevTable, ManualAddRefusesAnAddressInUse) {
    known(identity(0x0A000001, MAC_A));
    device* pending = dev_create(); // a virtual record with the address blocks nothing
    pending->dev.ip = 0x0A000002;

    device* d = dev_create();
    const char* refusal = dev_set_manual(d, 0x0A000001);
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "具有相同IP的设备已经存在");
    EXPECT_EQ(d->dstate, DS_VIRTUAL);
    EXPECT_EQ(d->dev.ip, 0u);

    EXPECT_EQ(dev_set_manual(d, 0x0A000002), nullptr);
    EXPECT_EQ(d->dstate, DS_MANUAL);
    EXPECT_EQ(d->dev.ip, 0x0A000002u);
    EXPECT_TRUE(ends_with(d->dev.remark, GBK(" 手工添加"))) << d->dev.remark;
}

// With no name or MAC, the NAME and MAC modes fall back to the dotted address. A name that fills
// its whole array with no terminator is also treated as unusable.
TEST_F(DevTable, CaptionByAddressNameOrMac) {
    device d;
    d.dev = identity(0xC0A8010B, MAC_A, "Front desk");
    device bare; // manual: address only
    bare.dev.ip = 0xC0A8010C;
    device longname;
    longname.dev = identity(0xC0A8010D, MAC_B);
    std::memset(longname.dev.name, 'x', sizeof longname.dev.name); // 21 bytes, unterminated

    const struct {
        const device* d;
        int mode;
        const char* caption;
    } cases[] = {
        {&d, DM_IP, "192.168.1.11"},       {&d, DM_NAME, "Front desk"},
        {&d, DM_MAC, "00:1A:2B:3C:4D:01"}, {&bare, DM_NAME, "192.168.1.12"},
        {&bare, DM_MAC, "192.168.1.12"},   {&longname, DM_NAME, "192.168.1.13"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceCaption(c.d, c.mode), c.caption) << "mode " << c.mode;
    }
}

// The Quiet fake swallows every send, so both requests stay outstanding when the device is
// destroyed.
TEST_F(DevTable, DestroyClosesChannelsWithoutHandlersAndTheMonitor) {
    struct Quiet : SockFake {
        int send(int, const std::uint8_t*, int, std::uint32_t, int) override { return 0; }
    } net;
    timer_use_manual_clock(true);
    sock_set_fake(&net);
    // The handler below is a lambda with no captures that udp_request stores, so the counter it
    // bumps has to be static.
    static int calls;
    calls = 0;
    std::vector<device*> closed;
    dev_hooks().close_monitor = [&](device* d) { closed.push_back(d); };

    device* d = dev_create();
    d->dev.ip = 0x7F000009;
    // The pointer only has to be non-null. The test then expects close_monitor to run once, for
    // this device.
    d->fm_check = &calls; // any window
    for (int ch : {CHANNEL_CMD, CHANNEL_SERIAL}) {
        d->uchannel[ch] = uchannel_create(d);
        pktbuilder b;
        udp_request(
            d->uchannel[ch], pkt_finish(b, PKT_F_REQUEST, 1), 1000, 0,
            [](uresult, void*, const packet*) { ++calls; }, nullptr);
    }
    dev_destroy(d, true);
    // Both requests use a 1000 ms timeout. Moving 5000 ms on would fire their handlers if destroy
    // had left them pending.
    timer_advance(5000);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(closed, std::vector<device*>{d});
    EXPECT_EQ(udp_channels(), nullptr);
    // With the last channel gone, the shared UDP socket is closed as well.
    EXPECT_EQ(udp_socket(), -1);
    EXPECT_EQ(dev_count(), 0);
    sock_set_fake(nullptr);
    timer_use_manual_clock(false);
}

// ---- device list keys ----

TEST(DevList, SavesTheElevenKeysInOrder) {
    // Each key carries the entry number as a suffix, lines end in CRLF, and the section ends with
    // a blank line.
    device d;
    d.dev = identity(0xC0A8010B, MAC_A, "n");
    bounded_copy(d.dev.model, "VT-8", sizeof d.dev.model);
    bounded_copy(d.dev.version, "2.1", sizeof d.dev.version);
    d.dev.eth = 1, d.dev.aserial = 8, d.dev.sserial = 2, d.dev.parallel = 1, d.dev.usb = 0;
    bounded_copy(d.dev.remark, "r", sizeof d.dev.remark);
    IniFile ini;
    dev_save(&d, ini, "G", 2);
    EXPECT_EQ(ini.to_bytes(),
              "[G]\r\nip2=192.168.1.11\r\nmac2=00:1A:2B:3C:4D:01\r\nname2=n\r\n"
              "model2=VT-8\r\nversion2=2.1\r\neth2=1\r\naserial2=8\r\nsserial2=2\r\n"
              "parallel2=1\r\nusb2=0\r\nremark2=r\r\n\r\n");
}

TEST(DevList, LoadCases) {
    const std::string name25(25, 'N'), model15(15, 'M'), version10(10, 'V'), remark70(70, 'R');
    // A double-byte character across the cut is left out whole.
    const std::string gbk_name = std::string(19, 'a') + GBK("设");
    const struct {
        const char* what;
        std::string entry; // the keys of device 0, one per line
        int result;
        std::string name, model, version, remark, mac;
    } cases[] = {
        {"complete",
         "ip0=10.1.2.3\nmac0=00:1A:2B:3C:4D:01\nname0=n\nmodel0=m\nversion0=v\neth0=1\n"
         "remark0=r",
         0, "n", "m", "v", "r", "00:1A:2B:3C:4D:01"},
        {"missing remark", "ip0=10.1.2.3\nmac0=00:1A:2B:3C:4D:01", 0, "", "", "", "???",
         "00:1A:2B:3C:4D:01"},
        {"texts cut",
         "ip0=10.1.2.3\nmac0=00:1A:2B:3C:4D:01\nname0=" + name25 + "\nmodel0=" + model15 +
             "\nversion0=" + version10 + "\nremark0=" + remark70,
         0, name25.substr(0, 20), model15.substr(0, 11), version10.substr(0, 7),
         remark70.substr(0, 63), "00:1A:2B:3C:4D:01"},
        {"double-byte name", "ip0=10.1.2.3\nmac0=00:1A:2B:3C:4D:01\nname0=" + gbk_name, 0,
         std::string(19, 'a'), "", "", "???", "00:1A:2B:3C:4D:01"},
        {"manual device, all-zero MAC", "ip0=10.1.2.3\nmac0=00:00:00:00:00:00", 0, "", "", "",
         "???", "00:00:00:00:00:00"},
        {"MAC of five fields", "ip0=10.1.2.3\nmac0=00:1A:2B:3C:4D", -1, "", "", "", "", ""},
        {"no MAC", "ip0=10.1.2.3", -1, "", "", "", "", ""},
        {"no address", "mac0=00:1A:2B:3C:4D:01", -1, "", "", "", "", ""},
        {"empty address", "ip0=\nmac0=00:1A:2B:3C:4D:01", -1, "", "", "", "", ""},
        {"invalid address", "ip0=10.1.2.300\nmac0=00:1A:2B:3C:4D:01", -1, "", "", "", "", ""},
        {"broadcast address", "ip0=255.255.255.255\nmac0=00:1A:2B:3C:4D:01", -1, "", "", "", "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IniFile ini;
        ini.parse("[G]\n" + c.entry + "\n");
        device d;
        // The 0x55 fill is there so that a missing key has to be cleared by dev_load. An empty
        // expected name in a passing case proves that dev_load overwrote the field.
        std::memset(&d.dev, 0x55, sizeof d.dev); // whatever an earlier load left
        ASSERT_EQ(dev_load(&d, ini, "G", 0), c.result);
        // A result of -1 rejects the entry. Its fields are not checked.
        if (c.result != 0) continue;
        EXPECT_EQ(d.dev.ip, 0x0A010203u);
        EXPECT_EQ(mac_to_text(d.dev.mac), c.mac);
        EXPECT_EQ(std::string(d.dev.name), c.name);
        EXPECT_EQ(std::string(d.dev.model), c.model);
        EXPECT_EQ(std::string(d.dev.version), c.version);
        EXPECT_EQ(std::string(d.dev.remark), c.remark);
    }
}

TEST(DevList, SavedEntryLoadsBack) {
    device manual; // added by hand: no MAC yet
    manual.dev.ip = 0xC0A8010B;
    manual.dstate = DS_MANUAL;
    device full;
    full.dev = identity(0xC0A8010C, MAC_B, "名称");
    full.dev.aserial = 16;
    full.dev.usb = 2;
    bounded_copy(full.dev.remark, "x", sizeof full.dev.remark);
    IniFile ini;
    dev_save(&manual, ini, "G", 0);
    dev_save(&full, ini, "G", 1);
    // A manual record with no MAC yet is written as six zero fields, and the all-zero MAC case in
    // LoadCases accepts that form.
    EXPECT_EQ(ini.read_string("G", "mac0", ""), "00:00:00:00:00:00");

    IniFile back;
    // The round trip goes through the serialised bytes, so both the text format and the parser are
    // exercised.
    back.parse(ini.to_bytes());
    for (int n = 0; n < 2; ++n) {
        const device& want = n == 0 ? manual : full;
        device d;
        ASSERT_EQ(dev_load(&d, back, "G", n), 0);
        EXPECT_TRUE(same(d.dev, want.dev)) << n;
    }
}

} // namespace
