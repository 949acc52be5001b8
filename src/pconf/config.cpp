/*
 * Helpers on ConfigRecord: the highest host and profile keys, defaults for new entries, a
 * profile's mode switch, and the port line types decoded from "stypes".
 */
#include "pconf/config.h"

#include <algorithm>

std::int32_t cfg_max_host_key(const ConfigRecord& rec) {
    std::int32_t top = 0;
    // The count is clamped, so a negative count scans nothing and an oversized one stays inside
    // the array.
    int n = std::clamp(rec.hosts.count, 0, CFG_MAX_HOSTS);
    for (int i = 0; i < n; ++i) top = std::max(top, rec.hosts.hosts[i].hkey);
    return top;
}

std::int32_t cfg_max_profile_key(const ConfigRecord& rec) {
    std::int32_t top = 0;
    int n = std::clamp(rec.profiles.count, 0, CFG_MAX_PROFILES);
    for (int i = 0; i < n; ++i) top = std::max(top, rec.profiles.profiles[i].pkey);
    return top;
}

CfgHost cfg_new_host(std::int32_t hkey) {
    CfgHost h{};
    h.hkey = hkey;
    h.port = 23;
    h.emulation = EMU_VT100;
    h.binary = 0;
    return h;
}

CfgSerialLine cfg_default_serial_line() {
    CfgSerialLine l{};
    l.baud = BAUD_9600;
    l.data_bits = DATA_8;
    l.stop_bits = STOP_1;
    l.parity = PARITY_NONE;
    l.flow = FLOW_XON_OPAQUE;
    l.any_char_xon = 1;
    l.drop_errors = 1;
    l.wait_ms = 0;
    l.fifo = FIFO_8;
    l.dsr_only = 0;
    return l;
}

CfgProfile cfg_new_profile(std::int32_t pkey) {
    CfgProfile p{};
    p.pkey = pkey;
    p.mode = PM_TERMINAL;
    p.line = cfg_default_serial_line();
    return p;
}

void cfg_set_profile_mode(CfgProfile& profile, std::uint8_t mode) {
    if (profile.mode == mode) return;
    profile.mode = mode;
    // The whole union is zeroed, so going from Terminal to Raw and back gives an empty host list.
    std::memset(&profile.m, 0, sizeof profile.m);
}

int cfg_port_line_type(const ConfigRecord& rec, int port) {
    std::string_view types = cfg_text(rec.hardware.stypes);
    if (port < 0 || static_cast<std::size_t>(port) >= types.size()) return LINE_RS232;
    // Only the low two bits count: '2' (0x32) gives 2, LINE_RS485; '7' (0x37) gives 3,
    // LINE_UNSTATED.
    return static_cast<unsigned char>(types[static_cast<std::size_t>(port)]) & 3;
}

bool cfg_has_receive_fifo(const ConfigRecord& rec) {
    // '4' (0x34) has bit 2 set. An empty "stypes" has a zero first byte and gives false.
    return (static_cast<unsigned char>(rec.hardware.stypes[0]) & 4) != 0;
}
