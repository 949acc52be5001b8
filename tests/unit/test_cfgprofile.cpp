// What the profile page, its mode dialogs and the serial page decide, without widgets.

#include "pconf/cfgprofile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// strncpy stops one byte short of the field, so the zeroed record always leaves stypes terminated.
ConfigRecord ports(int count, const char* stypes) {
    ConfigRecord rec{};
    rec.hardware.async_ports = count;
    std::strncpy(rec.hardware.stypes, stypes, sizeof rec.hardware.stypes - 1);
    return rec;
}

} // namespace

// A letter of either case maps to its place in the alphabet as a two-digit hex escape (G is 7, Z
// is 0x1a); other characters give an empty string.
TEST(CfgProfileKeys, CtrlLetterEscapes) {
    EXPECT_EQ(cfg_ctrl_key_escape('G'), "\\x07");
    EXPECT_EQ(cfg_ctrl_key_escape('Z'), "\\x1a");
    EXPECT_EQ(cfg_ctrl_key_escape('a'), "\\x01");
    EXPECT_EQ(cfg_ctrl_key_escape('1'), "");
}

// A limit keeps limit minus one bytes: with 11, "abcdefghi" plus one escape is ten bytes and fits,
// and a second escape is cut. In the nine-escape case, seven escapes take 28 characters, and the
// cut "\x4" makes 31, read as byte 4.
TEST(CfgProfileKeys, FieldIsCutBelowItsLimit) {
    struct Case {
        const char* text;
        std::size_t limit;
        const char* bytes;
        bool cut;
        const char* shown;
    } cases[] = {
        // ten bytes fit the disconnect sequence; an eleventh cannot be entered
        {"abcdefghi\\x1a", 11, "abcdefghi\x1a", false, ""},
        {"abcdefghi\\x1a\\x1a", 11, "abcdefghi\x1a", true, "abcdefghi\\x1a"},
        // only the first 31 characters count: seven escapes and a cut one
        {"\\x41\\x41\\x41\\x41\\x41\\x41\\x41\\x41\\x41", 11, "AAAAAAA\x04", false, ""},
        {"abcde", 5, "abcd", true, "abcd"},
        {"`", 5, "`", false, ""},
        {"\\x1", 5, "\x01", false, ""}, // half an escape while typing
    };
    // The shown text is checked only when the field was cut.
    for (const Case& c : cases) {
        KeyField f = cfg_key_field(c.text, c.limit);
        EXPECT_EQ(f.bytes, c.bytes) << c.text;
        EXPECT_EQ(f.cut, c.cut) << c.text;
        if (c.cut) {
            EXPECT_EQ(f.text, c.shown) << c.text;
        }
    }
}

// Keys map to host list indexes: 2 is at index 2, 5 is unknown and skipped, 4 is at 0, 2 again
// gives 2, then the zero ends the list, so 9 is never reached.
TEST(CfgProfileTerminal, UsedHostsSkipUnknownKeysAndStopAtZero) {
    CfgHosts hosts{};
    hosts.count = 3;
    hosts.hosts[0].hkey = 4;
    hosts.hosts[1].hkey = 9;
    hosts.hosts[2].hkey = 2;
    CfgTerminalMode t{};
    const std::int32_t keys[8] = {2, 5, 4, 2, 0, 9, 0, 0};
    std::memcpy(t.hosts, keys, sizeof keys);
    EXPECT_EQ(cfg_terminal_hosts(t, hosts), (std::vector<int>{2, 0, 2}));
    hosts.count = 99; // never read past the list
    EXPECT_EQ(cfg_terminal_hosts(t, hosts).size(), 3u);
}

// Add turns off at eight hosts. Up needs a selection below the top and down one above the last, so
// index 0 allows only down, and index 1 of 2 allows only up.
TEST(CfgProfileTerminal, ButtonsAndChecks) {
    TerminalButtons b = cfg_terminal_buttons(true, 0, -1);
    EXPECT_TRUE(b.add);
    EXPECT_FALSE(b.del || b.up || b.down || b.switch_keys);
    b = cfg_terminal_buttons(true, 8, 0);
    EXPECT_FALSE(b.add);
    EXPECT_TRUE(b.del && b.down && b.switch_keys);
    EXPECT_FALSE(b.up);
    b = cfg_terminal_buttons(false, 2, 1);
    EXPECT_TRUE(b.up);
    EXPECT_FALSE(b.down);

    // With no hosts the check fails; with one host both keys may be empty; with two hosts the
    // third argument must be filled.
    EXPECT_EQ(cfg_terminal_check(0, "`", ""), TERM_NO_HOST);
    EXPECT_EQ(cfg_terminal_check(1, "", ""), TERM_OK); // hidden keys may stay empty
    EXPECT_EQ(cfg_terminal_check(2, "", ""), TERM_NO_SWITCH_KEY);
    EXPECT_EQ(cfg_terminal_check(2, "", "\\x07"), TERM_OK);
}

// Defaults reset the local port, the power-off flag and the keys (switch to a backtick, next to
// byte 7), but keep hosts, screen and rows.
TEST(CfgProfileTerminal, DefaultsLeaveHostsAndScreen) {
    CfgTerminalMode t{};
    t.hosts[0] = 3;
    t.screen = SCR_2;
    t.row = 24;
    t.local_port = 300;
    t.exit_on_power_off = 1;
    std::strcpy(t.switch_key, "abcd");
    cfg_terminal_defaults(t);
    EXPECT_EQ(t.hosts[0], 3);
    EXPECT_EQ(t.screen, SCR_2);
    EXPECT_EQ(t.row, 24);
    EXPECT_EQ(t.local_port, 0);
    EXPECT_EQ(t.exit_on_power_off, 0);
    EXPECT_STREQ(t.switch_key, "`");
    EXPECT_STREQ(t.next_key, "\x07");
}

// Eight slots per column, 28 apart from y 10; the ninth starts a second column at x 200, and each
// combo sits 40 to the right of its label.
TEST(CfgProfileSerial, TwelveRs232PortsInTwoColumnsWithoutSuffix) {
    ConfigRecord rec = ports(12, "000000000000");
    std::vector<SerialPortSlot> s = cfg_serial_slots(rec);
    ASSERT_EQ(s.size(), 12u);
    EXPECT_EQ(s[0].label, "com1");
    EXPECT_EQ(s[7].label, "com8");
    EXPECT_EQ(s[8].label, "com9");
    EXPECT_EQ((std::vector<int>{s[0].x, s[0].y, s[0].combo_x}), (std::vector<int>{10, 10, 50}));
    EXPECT_EQ((std::vector<int>{s[7].x, s[7].y}), (std::vector<int>{10, 10 + 7 * 28}));
    EXPECT_EQ((std::vector<int>{s[8].x, s[8].y, s[8].combo_x}), (std::vector<int>{200, 10, 240}));
    EXPECT_EQ(s[11].y, 10 + 3 * 28);
}

// With a suffix the combo moves from 50 to 70, and '1' gives -422.
TEST(CfgProfileSerial, OneRs485PortPutsSuffixesOnEveryPort) {
    // '4' is RS232 with the FIFO bit, '2' RS485, '3' a port whose line is not stated.
    std::vector<SerialPortSlot> s = cfg_serial_slots(ports(5, "40123"));
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].label, "com1-232");
    EXPECT_EQ(s[2].label, "com3-422");
    EXPECT_EQ(s[3].label, "com4-485");
    EXPECT_EQ(s[4].label, "com5");
    EXPECT_EQ(s[0].combo_x, 70);
}

// A count of 20 clamps to 16 slots and a negative count gives none. Because stypes holds a '2',
// every port gets a suffix, and port 4, with no stypes byte, gets -232.
TEST(CfgProfileSerial, PortCountOutsideTheRecord) {
    EXPECT_EQ(cfg_serial_slots(ports(20, "")).size(), 16u);
    EXPECT_TRUE(cfg_serial_slots(ports(-3, "")).empty());
    // "stypes" shorter than the port count: the rest counts as RS232.
    std::vector<SerialPortSlot> s = cfg_serial_slots(ports(4, "2"));
    EXPECT_EQ(s[3].label, "com4-232");
}

// A choice is the profile's list index plus one, with 0 for no profile: key 8 is at index 1,
// giving 2. An unknown key or an unset port gives 0. cfg_serial_key reverses this and gives 0 for
// 0 and for choices outside 1 to count.
TEST(CfgProfileSerial, ChoicesByProfileKey) {
    ConfigRecord rec = ports(3, "");
    rec.profiles.count = 2;
    rec.profiles.profiles[0].pkey = 5;
    rec.profiles.profiles[1].pkey = 8;
    rec.application.com[0] = 8;
    rec.application.com[1] = 6; // no such profile
    EXPECT_EQ(cfg_serial_choice(rec, 0), 2);
    EXPECT_EQ(cfg_serial_choice(rec, 1), 0);
    EXPECT_EQ(cfg_serial_choice(rec, 2), 0);
    EXPECT_EQ(cfg_serial_key(rec, 1), 5);
    EXPECT_EQ(cfg_serial_key(rec, 0), 0);
    EXPECT_EQ(cfg_serial_key(rec, -1), 0);
    EXPECT_EQ(cfg_serial_key(rec, 3), 0);
}

// Only the two XON/XOFF flow modes allow the reset; an unknown value such as -1 does not.
TEST(CfgProfileSerial, XoffResetOnlyWithXonXoff) {
    EXPECT_TRUE(cfg_xoff_reset_applies(FLOW_XON_OPAQUE));
    EXPECT_TRUE(cfg_xoff_reset_applies(FLOW_XON_TRANSPARENT));
    EXPECT_FALSE(cfg_xoff_reset_applies(FLOW_RTSCTS));
    EXPECT_FALSE(cfg_xoff_reset_applies(FLOW_NONE));
    EXPECT_FALSE(cfg_xoff_reset_applies(-1));
}

// The name is checked before the mode, and -1 means no mode is chosen.
TEST(CfgProfileDialog, NameThenMode) {
    EXPECT_EQ(cfg_profile_check("", -1), PROFILE_NO_NAME);
    EXPECT_EQ(cfg_profile_check("p", -1), PROFILE_NO_MODE);
    EXPECT_EQ(cfg_profile_check("p", PM_CONSOLE), PROFILE_OK);
}
