// What the configuration editor decides, without its widgets.

#include "pconf/cfgedit.h"
#include "pconf/cfgtables.h"
#include "syswin/gbk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Clears all cap bytes before the GBK copy, so nothing from an earlier value is left behind the
// new name in the fixed-size field.
void set_name(char* field, std::size_t cap, const char* utf8) {
    std::memset(field, 0, cap);
    gbk_copy(field, cap, utf8_to_gbk(utf8));
}

// Every host gets the same name "h", so the tests differ only by key.
CfgHost host(std::int32_t key) {
    CfgHost h = cfg_new_host(key);
    set_name(h.name, sizeof h.name, "h");
    return h;
}

// Fills the terminal host slots in list order; slots after the list keep what cfg_new_profile put
// there.
CfgProfile terminal(std::int32_t key, const char* name, std::initializer_list<std::int32_t> hosts) {
    CfgProfile p = cfg_new_profile(key);
    set_name(p.name, sizeof p.name, name);
    int k = 0;
    for (std::int32_t h : hosts) p.m.terminal.hosts[k++] = h;
    return p;
}

} // namespace

// Only the third number of each version counts: 26 against 26 matches even when the first two
// numbers differ. An empty string, a version with two numbers, or one that starts with a letter
// counts as differing.
TEST(CfgEditVersion, ThirdNumberDecides) {
    struct Case {
        const char* console;
        const char* device;
        bool differs;
    } cases[] = {
        {"1.0.26.6", "2.1.26", false}, {"1.0.26.6", "1.0.26.9", false},
        {"1.0.26.6", "2.1.25", true},  {"1.0.26.6", "", true},
        {"1.0.26.6", "2.1", true},     {"1.0.26.6", "V2.1.26", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfg_version_differs(c.console, c.device), c.differs) << c.device;
    EXPECT_EQ(cfg_version_third("1.0.26.6"), 26);
    EXPECT_EQ(cfg_version_third("x"), -1);
}

// The device version goes into the first sentence and the console version into the second.
TEST(CfgEditVersion, QuestionText) {
    EXPECT_EQ(cfg_version_question("1.0.26.6", "2.1.25"),
              "本参数由版本为2.1.25的设备生成。\n本管理程序版本1.0.26.6。\n二者不匹配，可能导致某些"
              "参数紊乱。\n继续吗?");
}

// Profile 0 starts as {3,7,9,0,5}: 7 is not a host and is dropped, 9 moves up, and a zero closes
// the list, giving {3,9,0,0,5}. Profile 1 loses its only key, so it gets a second warning.
// Warnings come in profile order.
TEST(CfgEditRepair, UndefinedHostsAreRemovedAndTheRestMovesUp) {
    ConfigRecord rec{};
    rec.hosts.count = 2;
    rec.hosts.hosts[0] = host(3);
    rec.hosts.hosts[1] = host(9);
    rec.profiles.count = 3;
    rec.profiles.profiles[0] = terminal(1, "终端", {3, 7, 9, 0, 5});
    rec.profiles.profiles[1] = terminal(2, "空", {7});
    rec.profiles.profiles[2] = terminal(4, "console", {8});
    rec.profiles.profiles[2].mode = PM_CONSOLE; // only Terminal profiles hold host keys
    std::vector<std::string> w = cfg_repair_refs(rec);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], "方案\"终端\"中包含了未定义的主机，已被删除");
    EXPECT_EQ(w[1], "方案\"空\"中包含了未定义的主机，已被删除");
    EXPECT_EQ(w[2], "方案\"空\"中还没有配置主机");
    const std::int32_t want0[8] = {3, 9, 0, 0, 5, 0, 0, 0}; // behind the end: left alone
    EXPECT_EQ(std::memcmp(rec.profiles.profiles[0].m.terminal.hosts, want0, sizeof want0), 0);
    EXPECT_EQ(rec.profiles.profiles[1].m.terminal.hosts[0], 0);
    EXPECT_EQ(rec.profiles.profiles[2].m.terminal.hosts[0], 8);
}

// The only profile key is 4, so com[0] stays and keys 5 and 6 become 0. A warning names the port
// from one, so index 1 is 串口2 and index 15 is 串口16.
TEST(CfgEditRepair, PortsOfMissingProfilesAreClosed) {
    ConfigRecord rec{};
    rec.hardware.async_ports = 20; // more than the record holds: only 16 slots are looked at
    rec.profiles.count = 1;
    rec.profiles.profiles[0] = cfg_new_profile(4);
    rec.profiles.profiles[0].mode = PM_CONSOLE;
    rec.application.com[0] = 4;
    rec.application.com[1] = 5;
    rec.application.com[15] = 6;
    std::vector<std::string> w = cfg_repair_refs(rec);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "由于方案不存在，串口2改为关闭状态");
    EXPECT_EQ(w[1], "由于方案不存在，串口16改为关闭状态");
    EXPECT_EQ(rec.application.com[0], 4);
    EXPECT_EQ(rec.application.com[1], 0);
    EXPECT_EQ(rec.application.com[15], 0);
}

// Counts that are too large or negative must stay inside the fixed arrays and give no warnings.
TEST(CfgEditRepair, CountsBeyondTheCapacityDoNotReadPastTheRecord) {
    ConfigRecord rec{};
    rec.hosts.count = 1000;
    rec.profiles.count = -5;
    rec.hardware.async_ports = -1;
    EXPECT_TRUE(cfg_repair_refs(rec).empty());
}

// Keys 3 and 1 give next host keys 4 and then 5; with no profiles the first profile key is 1.
TEST(CfgEditKeys, KeysContinueFromTheHighestAndAreNeverReused) {
    ConfigRecord rec{};
    rec.hosts.count = 2;
    rec.hosts.hosts[0] = host(3);
    rec.hosts.hosts[1] = host(1);
    CfgKeys keys;
    keys.reset(rec);
    EXPECT_EQ(keys.next_host(), 4);
    EXPECT_EQ(keys.next_host(), 5);
    EXPECT_EQ(keys.next_profile(), 1);
}

// Add needs room below capacity and dup needs room and a selection. Edit and delete need only a
// selection, so a full list with a selection still allows both.
TEST(CfgEditList, ButtonRules) {
    struct Case {
        int count, capacity;
        bool selected;
        ListButtons want;
    } cases[] = {
        {0, 16, false, {true, false, false, false}},
        {3, 16, true, {true, true, true, true}},
        {16, 16, true, {false, false, true, true}},
        {16, 16, false, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        ListButtons b = list_buttons(c.count, c.capacity, c.selected);
        EXPECT_EQ(b.add, c.want.add);
        EXPECT_EQ(b.dup, c.want.dup);
        EXPECT_EQ(b.edit, c.want.edit);
        EXPECT_EQ(b.del, c.want.del);
    }
}

// The first failing check is reported: name, then address, then emulation, where -1 means none is
// chosen.
TEST(CfgEditHost, ChecksInOrder) {
    EXPECT_EQ(cfg_host_check("", "", -1), HOST_BAD_NAME);
    EXPECT_EQ(cfg_host_check("a", "", -1), HOST_BAD_ADDRESS);
    EXPECT_EQ(cfg_host_check("a", "b", -1), HOST_NO_EMULATION);
    EXPECT_EQ(cfg_host_check("a", "b", 0), HOST_OK);
}

// Only 22 and 23 swap, and 0 gets the protocol's standard port; 5023 and 21 are kept.
TEST(CfgEditHost, ProtocolMovesOnlyTheStandardPorts) {
    struct Case {
        int port, protocol, want;
    } cases[] = {
        {23, PROTO_SSH1, 22},  {22, PROTO_TELNET, 23},   {0, PROTO_SSH1, 22},
        {0, PROTO_TELNET, 23}, {5023, PROTO_SSH1, 5023}, {21, PROTO_TELNET, 21},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfg_host_port_for_protocol(c.port, c.protocol), c.want) << c.port;
}

// form_feed set before the call stays at 1, and the queue "lp" is kept because it was not empty.
TEST(CfgEditPrint, DefaultsFillTheQueueOnlyWhenEmpty) {
    CfgPrinter p{};
    p.form_feed = 1;
    cfg_printer_defaults(p);
    EXPECT_EQ(p.raw_on, 1);
    EXPECT_EQ(p.raw_port, 9100);
    EXPECT_EQ(p.lpr_on, 1);
    EXPECT_STREQ(p.queue, "vantorprinter");
    EXPECT_EQ(p.query_mode, 1);
    EXPECT_EQ(p.form_feed, 1);
    std::strcpy(p.queue, "lp");
    cfg_printer_defaults(p);
    EXPECT_STREQ(p.queue, "lp");
}

// When both pairs differ the root mismatch wins; an empty user confirmation is a mismatch.
TEST(CfgEditManage, RootPasswordIsCheckedFirst) {
    EXPECT_EQ(cfg_password_check("a", "a", "b", "b"), PWD_OK);
    EXPECT_EQ(cfg_password_check("a", "x", "b", "y"), PWD_ROOT_MISMATCH);
    EXPECT_EQ(cfg_password_check("a", "a", "b", ""), PWD_USER_MISMATCH);
}

// The word lists are GBK and are turned into UTF-8 for comparison; the emulation list holds five
// words.
TEST(CfgEditWords, DropDownsOfferTheConverterWords) {
    EXPECT_EQ(cfg_word_count(cfg_w_emulation()), 5u);
    EXPECT_EQ(gbk_to_utf8(cfg_w_flow()[FLOW_XON_TRANSPARENT]), "XON/OFF-透明");
    EXPECT_EQ(gbk_to_utf8(cfg_w_anonymous()[ANON_TRUSTED]), "信任主机");
}
