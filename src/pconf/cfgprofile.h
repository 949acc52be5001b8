#pragma once
// What the profile page, its mode dialogs and the serial page decide, apart from their
// widgets. Texts meant for the user are UTF-8; record fields stay GBK.

#include "pconf/config.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ---- profile dialog ----

enum ProfileCheck { PROFILE_OK, PROFILE_NO_NAME, PROFILE_NO_MODE };
ProfileCheck cfg_profile_check(std::string_view name, int mode);

// ---- Terminal mode dialog ----

// The key fields take control keys in their escaped form: Ctrl with a letter A..Z inserts
// "\x" and the two hex digits of the letter's control code. Empty for any other key.
std::string cfg_ctrl_key_escape(int letter);

// A key field after a change: its first 31 characters unescaped; when that reaches `limit`
// bytes it is cut to limit - 1 and the field shows the escaped rest.
struct KeyField {
    std::string bytes; // what the field stands for
    bool cut = false;
    std::string text; // the field's text when cut
};
KeyField cfg_key_field(std::string_view text, std::size_t limit);

// Positions in the host list of the hosts a Terminal profile uses, up to the first key 0 (at
// most 8); keys matching no host are skipped.
std::vector<int> cfg_terminal_hosts(const CfgTerminalMode& t, const CfgHosts& hosts);

struct TerminalButtons {
    bool add, del, up, down;
    bool switch_keys; // the switch group and "自动返回到菜单" are shown
};
TerminalButtons cfg_terminal_buttons(bool available_selected, int used, int used_selected);

enum TerminalCheck { TERM_OK, TERM_NO_HOST, TERM_NO_SWITCH_KEY };
TerminalCheck cfg_terminal_check(int used, std::string_view switch_key, std::string_view next_key);

// "缺省": no exit on power-off, no return to the menu, no fixed local port, switch key "`"
// and next-host key Ctrl+G. Hosts, terminal model, row and column stay.
void cfg_terminal_defaults(CfgTerminalMode& t);

// ---- serial page ----

struct SerialPortSlot {
    std::string label; // "com3", or "com3-485" when line types are shown
    int x, y;          // label position
    int combo_x;       // drop-down position (same row); the drop-down is 100 wide
};
// One slot per asynchronous port, at most 16, in two columns of eight.
std::vector<SerialPortSlot> cfg_serial_slots(const ConfigRecord& rec);

// The drop-down choice of port `port` (from 0): 0 "关闭", else 1 + the position of the
// profile whose key is in the port's slot.
int cfg_serial_choice(const ConfigRecord& rec, int port);
// The key stored for a choice: 0 for "关闭" or no choice, else that profile's key.
std::int32_t cfg_serial_key(const ConfigRecord& rec, int choice);

// "任意字符清除xoff状态" applies only with one of the two XON/XOFF flow controls.
bool cfg_xoff_reset_applies(int flow);
