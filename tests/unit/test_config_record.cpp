// Values the editor gives new entries, and the keys it continues from.

#include "pconf/config.h"

#include <gtest/gtest.h>

TEST(ConfigRecord, NewHost) {
    // cfg_new_host sets only the key and port 23; the memcmp against a value-initialized CfgHost
    // holding just those two values shows every other field starts at zero.
    CfgHost h = cfg_new_host(7);
    CfgHost expected{};
    expected.hkey = 7;
    expected.port = 23;
    EXPECT_EQ(std::memcmp(&h, &expected, sizeof h), 0);
    // The memcmp above already requires the emulation field to be zero, so both checks pass only
    // while EMU_VT100 is the zero value.
    EXPECT_EQ(h.emulation, EMU_VT100);
    EXPECT_EQ(h.binary, 0);
}

TEST(ConfigRecord, NewProfileIsTerminalWithTheDefaultLine) {
    CfgProfile p = cfg_new_profile(3);
    EXPECT_EQ(p.pkey, 3);
    EXPECT_EQ(p.mode, PM_TERMINAL);
    EXPECT_STREQ(p.name, "");
    const CfgSerialLine& l = p.line;
    EXPECT_EQ(l.baud, BAUD_9600);
    EXPECT_EQ(l.data_bits, DATA_8);
    EXPECT_EQ(l.stop_bits, STOP_1);
    EXPECT_EQ(l.parity, PARITY_NONE);
    EXPECT_EQ(l.flow, FLOW_XON_OPAQUE);
    EXPECT_EQ(l.any_char_xon, 1);
    EXPECT_EQ(l.drop_errors, 1);
    EXPECT_EQ(l.wait_ms, 0);
    EXPECT_EQ(l.fifo, FIFO_8);
    EXPECT_EQ(l.dsr_only, 0);
    CfgProfileMode zero{};
    EXPECT_EQ(std::memcmp(&p.m, &zero, sizeof zero), 0);
}

// cfg_set_profile_mode clears the mode parameters only on a real change: setting PM_RTELNET again
// keeps the relay password "pw", while moving to PM_UDPSVR zeroes every byte of them.
TEST(ConfigRecord, ChangingTheModeClearsTheModeArea) {
    CfgProfile p = cfg_new_profile(1);
    cfg_set_profile_mode(p, PM_RTELNET);
    p.m.relay.takeover = 1;
    std::strcpy(p.m.relay.password, "pw");
    cfg_set_profile_mode(p, PM_RTELNET); // the same mode keeps its parameters
    EXPECT_STREQ(p.m.relay.password, "pw");
    cfg_set_profile_mode(p, PM_UDPSVR);
    CfgProfileMode zero{};
    EXPECT_EQ(std::memcmp(&p.m, &zero, sizeof zero), 0);
    EXPECT_EQ(p.mode, PM_UDPSVR);
}

TEST(ConfigRecord, HighestKeysCountOnlyHeldEntries) {
    ConfigRecord rec{};
    // An empty record gives 0, so callers cannot tell "no keys" apart from a highest key of 0.
    EXPECT_EQ(cfg_max_host_key(rec), 0);
    rec.hosts.count = 2;
    rec.hosts.hosts[0].hkey = 5;
    rec.hosts.hosts[1].hkey = 3;
    rec.hosts.hosts[2].hkey = 99; // beyond the count
    EXPECT_EQ(cfg_max_host_key(rec), 5);
    rec.profiles.count = 1;
    // The only held key is -4, yet the result is 0, so the maximum never drops below 0.
    rec.profiles.profiles[0].pkey = -4;
    EXPECT_EQ(cfg_max_profile_key(rec), 0);
    // A count of 50 is clamped to the capacity; index 15 is still inside it and is found.
    rec.profiles.count = 50; // never read past the capacity
    rec.profiles.profiles[15].pkey = 8;
    EXPECT_EQ(cfg_max_profile_key(rec), 8);
}

TEST(ConfigRecord, PortLineTypesAndReceiveFifoFromStypes) {
    ConfigRecord rec{};
    EXPECT_FALSE(cfg_has_receive_fifo(rec));
    EXPECT_EQ(cfg_port_line_type(rec, 0), LINE_RS232);
    // The expected types agree with the low two bits of each character: '1' (0x31) gives 1, '2'
    // (0x32) gives 2 and '7' (0x37) gives 3. Index 4 is the terminator and 40 lies past the text,
    // and both fall back to RS232, as the empty string does.
    std::strcpy(rec.hardware.stypes, "4127");
    EXPECT_TRUE(cfg_has_receive_fifo(rec)); // '4' is 0x34: bit 2 set, line type 0
    EXPECT_EQ(cfg_port_line_type(rec, 0), LINE_RS232);
    EXPECT_EQ(cfg_port_line_type(rec, 1), LINE_RS422);
    EXPECT_EQ(cfg_port_line_type(rec, 2), LINE_RS485);
    EXPECT_EQ(cfg_port_line_type(rec, 3), LINE_UNSTATED);
    EXPECT_EQ(cfg_port_line_type(rec, 4), LINE_RS232);
    EXPECT_EQ(cfg_port_line_type(rec, 40), LINE_RS232);
    std::strcpy(rec.hardware.stypes, "0");
    EXPECT_FALSE(cfg_has_receive_fifo(rec));
}
