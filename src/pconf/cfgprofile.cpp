/*
 * Implements the profile, Terminal-mode and serial-page rules over ConfigRecord data. These cover
 * name and host-count checks, escaping control keys for key fields, and mapping a Terminal
 * profile's host keys to host list positions. They also cover laying out the serial port
 * drop-downs and translating between their choices and stored profile keys. Only
 * cfg_terminal_defaults writes anything, rewriting fields of a Terminal mode block; the rest read
 * their arguments.
 */
#include "pconf/cfgprofile.h"

#include "pconf/converter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

ProfileCheck cfg_profile_check(std::string_view name, int mode) {
    if (name.empty()) return PROFILE_NO_NAME;
    if (mode < 0) return PROFILE_NO_MODE;
    return PROFILE_OK;
}

std::string cfg_ctrl_key_escape(int letter) {
    // Lowercase letters are folded to uppercase first, so 'g' and 'G' both give "\x07", because
    // 0x47 & 0x1F is 7.
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    if (letter < 'A' || letter > 'Z') return {};
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", letter & 0x1F);
    return buf;
}

KeyField cfg_key_field(std::string_view text, std::size_t limit) {
    KeyField f;
    // Only the first 31 characters of the typed text are unescaped. With limit 8 and 10 resulting
    // bytes, bytes is cut to 7, cut is set, and text becomes the re-escaped 7 bytes; when nothing
    // is cut, text stays empty.
    f.bytes = cfg_unescape(text.substr(0, 31));
    if (limit > 0 && f.bytes.size() >= limit) {
        f.bytes.resize(limit - 1);
        f.cut = true;
        f.text = cfg_escape(f.bytes);
    }
    return f;
}

std::vector<int> cfg_terminal_hosts(const CfgTerminalMode& t, const CfgHosts& hosts) {
    std::vector<int> used;
    int n = std::clamp(hosts.count, 0, CFG_MAX_HOSTS);
    // Positions follow the profile's key order, not the host list's. For each key the first host
    // with that hkey wins, and a key repeated in the profile yields its position twice.
    for (int k = 0; k < CFG_MAX_TERM_HOSTS && t.hosts[k] != 0; ++k) {
        for (int i = 0; i < n; ++i) {
            if (hosts.hosts[i].hkey == t.hosts[k]) {
                used.push_back(i);
                break;
            }
        }
    }
    return used;
}

TerminalButtons cfg_terminal_buttons(bool available_selected, int used, int used_selected) {
    // used_selected is a row in the used list; -1 or any out-of-range value means no row. up needs
    // a row above the selection, down a row below it, and the switch keys only apply with more
    // than one host. For example, used 3 with row 2 selected gives up on and down off.
    bool sel = used_selected >= 0 && used_selected < used;
    return {available_selected && used < CFG_MAX_TERM_HOSTS, sel, sel && used_selected > 0,
            sel && used_selected<used - 1, used> 1};
}

TerminalCheck cfg_terminal_check(int used, std::string_view switch_key, std::string_view next_key) {
    if (used == 0) return TERM_NO_HOST;
    // A switch or next key is required only when more than one host is used, and either one
    // suffices.
    if (used > 1 && switch_key.empty() && next_key.empty()) return TERM_NO_SWITCH_KEY;
    return TERM_OK;
}

void cfg_terminal_defaults(CfgTerminalMode& t) {
    t.exit_on_power_off = 0;
    t.return_to_menu = 0;
    t.local_port = 0;
    // Clearing the whole arrays first leaves each single-byte key NUL-terminated. The next key is
    // the raw byte 0x07 (Ctrl+G), and cut_key is left unchanged.
    std::memset(t.switch_key, 0, sizeof t.switch_key);
    std::memset(t.next_key, 0, sizeof t.next_key);
    t.switch_key[0] = '`';
    t.next_key[0] = '\x07';
}

std::vector<SerialPortSlot> cfg_serial_slots(const ConfigRecord& rec) {
    int ports = std::clamp(rec.hardware.async_ports, 0, CFG_MAX_PORTS);
    bool typed = false;
    // typed becomes true when any port is not RS-232, and then every label carries a suffix,
    // RS-232 ports included.
    for (int i = 0; i < ports; ++i) typed = typed || cfg_port_line_type(rec, i) != LINE_RS232;
    static const char* const suffix[] = {"-232", "-422", "-485"};
    std::vector<SerialPortSlot> slots;
    for (int i = 0; i < ports; ++i) {
        SerialPortSlot s;
        s.label = "com" + std::to_string(i + 1);
        int type = cfg_port_line_type(rec, i);
        // type indexes the suffix table, so only types up to LINE_RS485 get one.
        if (typed && type <= LINE_RS485) s.label += suffix[type];
        // Ports 0 to 7 sit in the left column at x 10 and ports 8 to 15 in the right at x 200,
        // with rows 28 apart, so com10 is at x 200, y 38. Suffixed labels push the drop-down 60
        // rather than 40 to the right.
        s.x = i < 8 ? 10 : 200;
        s.y = 10 + (i % 8) * 28;
        s.combo_x = s.x + (typed ? 60 : 40);
        slots.push_back(s);
    }
    return slots;
}

int cfg_serial_choice(const ConfigRecord& rec, int port) {
    std::int32_t key = rec.application.com[port];
    // A key that matches no profile also gives 0, so it shows as off just like an empty slot.
    if (key == 0) return 0;
    int n = std::clamp(rec.profiles.count, 0, CFG_MAX_PROFILES);
    for (int i = 0; i < n; ++i) {
        if (rec.profiles.profiles[i].pkey == key) return i + 1;
    }
    return 0;
}

std::int32_t cfg_serial_key(const ConfigRecord& rec, int choice) {
    int n = std::clamp(rec.profiles.count, 0, CFG_MAX_PROFILES);
    // This is the inverse of cfg_serial_choice: choice 1 is profile 0, and anything outside 1 to
    // count maps to 0.
    if (choice < 1 || choice > n) return 0;
    return rec.profiles.profiles[choice - 1].pkey;
}

bool cfg_xoff_reset_applies(int flow) {
    return flow == FLOW_XON_OPAQUE || flow == FLOW_XON_TRANSPARENT;
}
