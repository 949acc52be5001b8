/*
 * Holds the editor's decisions that need no widgets. These are comparing version texts by their
 * third number, pruning dangling host and profile references from a ConfigRecord, and the button,
 * validation and default rules of the list frame and of the host, printer and password dialogs.
 * Most functions only read or set the values passed in. cfg_repair_refs edits a whole record and
 * returns what it changed as UTF-8 warnings.
 */
#include "pconf/cfgedit.h"

#include "syswin/gbk.h"

#include <algorithm>
#include <cstdio>

int cfg_version_third(std::string_view version) {
    // "%*d.%*d.%d": two numbers with their dots, then the third number.
    std::string text(version);
    int third = 0;
    // sscanf counts only assigned conversions, and the two skipped numbers are not counted, so 1
    // means the third number was read. A text like "1.0" gives fewer and yields -1.
    if (std::sscanf(text.c_str(), "%*d.%*d.%d", &third) != 1) return -1;
    return third;
}

bool cfg_version_differs(std::string_view console, std::string_view device) {
    int a = cfg_version_third(console);
    int b = cfg_version_third(device);
    // A negative third number, as in "1.0.-3", also counts as differing, just like text that could
    // not be parsed.
    return a < 0 || b < 0 || a != b;
}

std::string cfg_version_question(std::string_view console, std::string_view device) {
    return "本参数由版本为" + gbk_to_utf8(device) + "的设备生成。\n本管理程序版本" +
           std::string(console) + "。\n二者不匹配，可能导致某些参数紊乱。\n继续吗?";
}

namespace {

bool host_exists(const ConfigRecord& rec, std::int32_t key) {
    // The count is clamped to the array size, so a damaged count can neither index past the table
    // nor go negative.
    int n = std::clamp(rec.hosts.count, 0, CFG_MAX_HOSTS);
    for (int i = 0; i < n; ++i) {
        if (rec.hosts.hosts[i].hkey == key) return true;
    }
    return false;
}

bool profile_exists(const ConfigRecord& rec, std::int32_t key) {
    int n = std::clamp(rec.profiles.count, 0, CFG_MAX_PROFILES);
    for (int i = 0; i < n; ++i) {
        if (rec.profiles.profiles[i].pkey == key) return true;
    }
    return false;
}

std::string quoted_name(const CfgProfile& p) {
    return "\"" + gbk_to_utf8(cfg_text(p.name)) + "\"";
}

} // namespace

std::vector<std::string> cfg_repair_refs(ConfigRecord& rec) {
    std::vector<std::string> warnings;
    int profiles = std::clamp(rec.profiles.count, 0, CFG_MAX_PROFILES);
    for (int i = 0; i < profiles; ++i) {
        CfgProfile& p = rec.profiles.profiles[i];
        if (p.mode != PM_TERMINAL) continue;
        std::int32_t* hosts = p.m.terminal.hosts;
        int kept = 0;
        // Compacts the zero-terminated key list in place by moving surviving keys down to position
        // kept. With keys 5, 9, 7 and host 9 missing, the list becomes 5, 7, and one warning is
        // added for each dropped key.
        for (int k = 0; k < CFG_MAX_TERM_HOSTS && hosts[k] != 0; ++k) {
            if (host_exists(rec, hosts[k])) {
                hosts[kept++] = hosts[k];
            } else {
                warnings.push_back("方案" + quoted_name(p) + "中包含了未定义的主机，已被删除");
            }
        }
        // The slot after the kept keys ends the list; what lies behind it is never read.
        if (kept < CFG_MAX_TERM_HOSTS) hosts[kept] = 0;
        // Runs after compaction, so a profile whose every key was dropped gets both the removal
        // warnings and this one.
        if (kept == 0) warnings.push_back("方案" + quoted_name(p) + "中还没有配置主机");
    }
    // Only the first async_ports slots, clamped to CFG_MAX_PORTS, are checked; a zero slot is
    // already off and is left alone.
    int ports = std::clamp(rec.hardware.async_ports, 0, CFG_MAX_PORTS);
    for (int k = 0; k < ports; ++k) {
        std::int32_t& slot = rec.application.com[k];
        if (slot != 0 && !profile_exists(rec, slot)) {
            slot = 0;
            warnings.push_back("由于方案不存在，串口" + std::to_string(k + 1) + "改为关闭状态");
        }
    }
    return warnings;
}

ListButtons list_buttons(int count, int capacity, bool selected) {
    bool room = count < capacity;
    // Adding and duplicating need free room; duplicating, editing and deleting need a selection.
    // With count 8 of capacity 8 and a row selected, add and dup are off while edit and del are
    // on.
    return {room, room && selected, selected, selected};
}

void cfg_set_default_gateway(CfgNetwork& net, std::uint32_t gateway) {
    // Only the gateway of route 0 is written; its destination, mask and other fields are left as
    // they are.
    net.routes[0].gateway = gateway;
}

HostCheck cfg_host_check(std::string_view name, std::string_view address, int emulation) {
    // The checks run in this order, so only the first failing field is reported.
    if (name.empty()) return HOST_BAD_NAME;
    if (address.empty()) return HOST_BAD_ADDRESS;
    if (emulation < 0) return HOST_NO_EMULATION;
    return HOST_OK;
}

int cfg_host_port_for_protocol(int port, int protocol) {
    // For example, port 2323 stays 2323 whatever the protocol. Port 22 with telnet becomes 23, and
    // port 0 with ssh1 becomes 22.
    if (port != 0 && port != 22 && port != 23) return port;
    return protocol == PROTO_SSH1 ? 22 : 23;
}

void cfg_host_defaults(CfgHost& host) {
    host.protocol = PROTO_TELNET;
    host.port = 23;
    host.emulation = EMU_VT100;
    host.binary = 0;
}

void cfg_printer_defaults(CfgPrinter& printer) {
    printer.raw_on = 1;
    printer.raw_port = 9100;
    printer.lpr_on = 1;
    // The queue is filled only when its first byte is zero, so a named queue survives the
    // defaults. gbk_copy is given the buffer's full size.
    if (!printer.queue[0]) gbk_copy(printer.queue, sizeof printer.queue, "vantorprinter");
    printer.query_mode = 1;
}

PasswordCheck cfg_password_check(std::string_view root, std::string_view root_again,
                                 std::string_view user, std::string_view user_again) {
    // When both pairs mismatch, only the root mismatch is reported.
    if (root != root_again) return PWD_ROOT_MISMATCH;
    if (user != user_again) return PWD_USER_MISMATCH;
    return PWD_OK;
}
