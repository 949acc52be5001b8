/*
 * Describes each configuration section as a static table of FieldDesc rows. Each row pairs a GBK
 * key name with a field type, the member's byte offset in its struct and a size, plus a
 * nullptr-terminated list of value words for enumerated fields. Each cfg_t_* function sets T to
 * the struct it describes so the macros can take offsets and sizes, builds its table once as a
 * function-local static, and ends it with a value-initialized row. cfg_word_count measures the
 * word lists that enumerated rows point to.
 */
#include "pconf/cfgtables.h"

#include "pconf/config.h"
#include "syswin/gbk.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <utility>

// Key names and value words are written in the devices' code page.
#define KEY(utf8) GBK(utf8).c_str()

// offsetof is taken against the T alias that each table function declares. The result is narrowed
// to std::int16_t, so every described member must lie within the first 32767 bytes of its struct.
#define OFF(member) static_cast<std::int16_t>(offsetof(T, member))
// A plain row has no size and no word list; it is used here for integer, boolean and IP fields.
#define F(key, type, member)                                                                       \
    FieldDesc {                                                                                    \
        KEY(key), type, OFF(member), 0, nullptr                                                    \
    }
// Text rows record the array size minus one, so a char[32] member gives 31. sizeof on std::declval
// is unevaluated, so no object is needed.
#define F_STR(key, member)                                                                         \
    FieldDesc {                                                                                    \
        KEY(key), FT_STR, OFF(member),                                                             \
            static_cast<std::uint32_t>(sizeof(std::declval<T&>().member) - 1), nullptr             \
    }
// Unlike F_STR, the escaped-text row records the member's full array size.
#define F_ESTR(key, member)                                                                        \
    FieldDesc {                                                                                    \
        KEY(key), FT_ESTR, OFF(member),                                                            \
            static_cast<std::uint32_t>(sizeof(std::declval<T&>().member)), nullptr                 \
    }
// words is called while the table is built, so the row keeps the pointer to that function's static
// word list.
#define F_ENUM(key, member, words)                                                                 \
    FieldDesc {                                                                                    \
        KEY(key), FT_ENUM, OFF(member), 0, words()                                                 \
    }

// ---- value words ----

const char* const* cfg_w_iface_type() {
    // Every word list ends in nullptr, which is how cfg_word_count finds its length. Words with
    // Chinese text go through KEY to GBK, while ASCII words such as hdlc stay as written because
    // GBK encodes ASCII unchanged.
    static const char* const w[] = {KEY("以太网"), KEY("同步串口"), KEY("异步串口"), nullptr};
    return w;
}
const char* const* cfg_w_encap() {
    static const char* const w[] = {"hdlc", "ppp", nullptr};
    return w;
}
const char* const* cfg_w_dial() {
    static const char* const w[] = {KEY("拨出"), KEY("拨入"), nullptr};
    return w;
}
const char* const* cfg_w_ip_mode() {
    static const char* const w[] = {KEY("对方分配"), KEY("自己定义"), KEY("使用eth0"), nullptr};
    return w;
}
const char* const* cfg_w_auth() {
    static const char* const w[] = {KEY("无"), "PAP", nullptr};
    return w;
}
const char* const* cfg_w_modem() {
    static const char* const w[] = {KEY("无"), KEY("自动"), KEY("标准"), nullptr};
    return w;
}
const char* const* cfg_w_baud() {
    // There are eight rates, from 1200 to 115200, so cfg_word_count on this list gives 8.
    static const char* const w[] = {"1200",  "2400",  "4800",   "9600", "19200",
                                    "38400", "57600", "115200", nullptr};
    return w;
}
const char* const* cfg_w_data_bits() {
    static const char* const w[] = {"7", "8", nullptr};
    return w;
}
const char* const* cfg_w_stop_bits() {
    static const char* const w[] = {"1", "2", nullptr};
    return w;
}
const char* const* cfg_w_parity() {
    // The first three words are converted to GBK; mark and space stay ASCII.
    static const char* const w[] = {KEY("无"), KEY("奇校验"), KEY("偶校验"),
                                    "mark",    "space",       nullptr};
    return w;
}
const char* const* cfg_w_flow() {
    // RTS/CTS is ASCII and stays as written; the other three words pass through KEY.
    static const char* const w[] = {KEY("XON/OFF-不透明"), KEY("XON/OFF-透明"), "RTS/CTS",
                                    KEY("无"), nullptr};
    return w;
}
const char* const* cfg_w_fifo() {
    static const char* const w[] = {"1", "4", "8", "14", nullptr};
    return w;
}
const char* const* cfg_w_emulation() {
    static const char* const w[] = {"vt100", "vt220", "vt320", "vt400", "ansi", nullptr};
    return w;
}
const char* const* cfg_w_protocol() {
    static const char* const w[] = {"telnet", "ssh1", nullptr};
    return w;
}
const char* const* cfg_w_mode() {
    // All six mode words are ASCII, and cfg_word_count gives 6.
    static const char* const w[] = {"Console", "Terminal", "Rtelnet", "Raw",
                                    "UDPSVR",  "UDPCLT",   nullptr};
    return w;
}
const char* const* cfg_w_screen() {
    // 实达/新大陆 is a single word that contains a slash, not two words.
    static const char* const w[] = {KEY("无"),     KEY("实达"),        KEY("湘计"), KEY("国光"),
                                    KEY("新大陆"), KEY("实达/新大陆"), nullptr};
    return w;
}
const char* const* cfg_w_anonymous() {
    static const char* const w[] = {KEY("关闭"), KEY("开放"), KEY("信任主机"), nullptr};
    return w;
}

// ---- descriptor tables, rows in file order ----

const FieldDesc* cfg_t_hardware() {
    using T = CfgHardware;
    // String rows take their limits from each char array's size, and the port counts are 32-bit
    // integers. async_ports is the count the editor clamps to CFG_MAX_PORTS when it walks the
    // serial ports.
    static const FieldDesc t[] = {F_STR("EditBy", edit_by),
                                  F_STR("型号", model),
                                  F_STR("软件版本", version),
                                  F_STR("stypes", stypes),
                                  F("softflag", FT_I32, softflag),
                                  F("以太网口", FT_I32, eth_ports),
                                  F("异步串口", FT_I32, async_ports),
                                  F("同步串口", FT_I32, sync_ports),
                                  F("并口", FT_I32, parallel_ports),
                                  F("usb口", FT_I32, usb_ports),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_network() {
    using T = CfgNetwork;
    // The unit in 超时(秒) is part of the key text itself.
    static const FieldDesc t[] = {F("RIP", FT_BOOL, rip),
                                  F("域名服务器", FT_IP, dns),
                                  F("超时(秒)", FT_U16, timeout),
                                  F("连接数", FT_U16, connections),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_iface_common() {
    using T = CfgIface;
    // These rows are shared by every interface; the kind-specific rows follow in separate tables
    // over the same CfgIface struct.
    static const FieldDesc t[] = {F_STR("名称", name),
                                  F("端口号", FT_U16, port),
                                  F("禁用", FT_BOOL, disabled),
                                  F_ENUM("类型", type, cfg_w_iface_type),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_iface_ethernet() {
    using T = CfgIface;
    // The key keeps its inner spaces, "IP 地 址", and cfg_diff_lines removes them for display.
    static const FieldDesc t[] = {F("IP 地 址", FT_IP, ip), F("子网掩码", FT_IP, mask), {}};
    return t;
}

const FieldDesc* cfg_t_iface_sync() {
    using T = CfgIface;
    // The synchronous table repeats the ethernet IP and mask rows at the same offsets. Its mru row
    // writes sync_mru, which is a different member from the dial-out mru, although both use the
    // key mru.
    static const FieldDesc t[] = {F("IP 地 址", FT_IP, ip),
                                  F("子网掩码", FT_IP, mask),
                                  F("使用以太网卡IP", FT_BOOL, use_eth_ip),
                                  F_ENUM("封装", encap, cfg_w_encap),
                                  F("keepalive", FT_U16, keepalive),
                                  F("速度", FT_U32, speed),
                                  F("mru", FT_I32, sync_mru),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_iface_dial_mode() {
    using T = CfgIface;
    // A one-row table holding only the dial direction.
    static const FieldDesc t[] = {F_ENUM("拨号类型", dial, cfg_w_dial), {}};
    return t;
}

const FieldDesc* cfg_t_iface_dial_out() {
    using T = CfgIface;
    // The dotted members give offsets counted from the start of CfgIface, not from the nested out
    // block.
    static const FieldDesc t[] = {F("压缩", FT_BOOL, out.compress),
                                  F("作为缺省网关", FT_BOOL, out.default_gw),
                                  F_ENUM("IP分配方式", out.ip_mode, cfg_w_ip_mode),
                                  F("IP", FT_IP, out.ip),
                                  F("子网掩码", FT_IP, out.mask),
                                  F("dns", FT_IP, out.dns),
                                  F_STR("用户名", out.user),
                                  F_STR("口令", out.password),
                                  F("mru", FT_I32, out.mru),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_iface_dial_in() {
    using T = CfgIface;
    // 压缩 is the same key as in the dial-out table, but here it lands in in.compress.
    static const FieldDesc t[] = {
        F("压缩", FT_BOOL, in.compress), F_ENUM("验证", in.auth, cfg_w_auth),
        F("本地IP", FT_IP, in.local_ip), F("本地子网掩码", FT_IP, in.local_mask),
        F("对方IP", FT_IP, in.peer_ip),  {}};
    return t;
}

const FieldDesc* cfg_t_iface_modem() {
    using T = CfgIface;
    // The phone number and init command are text rows bounded by their arrays; idle_minutes is a
    // 32-bit integer.
    static const FieldDesc t[] = {F_ENUM("modem", modem, cfg_w_modem),
                                  F("空闲挂断(分)", FT_I32, idle_minutes),
                                  F_STR("电话号码", phone),
                                  F_STR("初始化命令", init_cmd),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_serial_line() {
    using T = CfgSerialLine;
    // The flow key 流  控 keeps its two inner spaces. Every enumerated line setting takes its words
    // from the lists above.
    static const FieldDesc t[] = {F_ENUM("波特率", baud, cfg_w_baud),
                                  F_ENUM("数据位", data_bits, cfg_w_data_bits),
                                  F_ENUM("停止位", stop_bits, cfg_w_stop_bits),
                                  F_ENUM("校验位", parity, cfg_w_parity),
                                  F_ENUM("流  控", flow, cfg_w_flow),
                                  F("任意字符解除XOFF", FT_BOOL, any_char_xon),
                                  F("丢弃错误数据", FT_BOOL, drop_errors),
                                  F("等待数据", FT_I32, wait_ms),
                                  F_ENUM("硬件缓冲大小", fifo, cfg_w_fifo),
                                  F("DSR有效时才接收数据", FT_BOOL, dsr_only),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_route() {
    using T = CfgRoute;
    // A route names its interface as text in 网卡 rather than by an index. cfg_set_default_gateway
    // writes the gateway of route 0.
    static const FieldDesc t[] = {F("目标网络", FT_IP, dest),  F("网络掩码", FT_IP, mask),
                                  F("网关", FT_IP, gateway),   F_STR("网卡", iface),
                                  F("跃点数", FT_U16, metric), {}};
    return t;
}

const FieldDesc* cfg_t_hosts() {
    using T = CfgHosts;
    // This table holds only the count row; each host is described by cfg_t_host_entry.
    static const FieldDesc t[] = {F("总数", FT_I32, count), {}};
    return t;
}

const FieldDesc* cfg_t_host_entry() {
    using T = CfgHost;
    // hkey is the value that Terminal profiles store in their hosts list and that cfg_repair_refs
    // looks up.
    static const FieldDesc t[] = {F("hkey", FT_I32, hkey),
                                  F_STR("名称", name),
                                  F_STR("地址", address),
                                  F("端口", FT_U16, port),
                                  F_ENUM("仿真", emulation, cfg_w_emulation),
                                  F("自动重联", FT_BOOL, reconnect),
                                  F("LF->LF+CR", FT_BOOL, lf_crlf),
                                  F_STR("用户名", user),
                                  F_STR("口令", password),
                                  F("Binary方式", FT_BOOL, binary),
                                  F_ENUM("终端协议", protocol, cfg_w_protocol),
                                  F("保持活动", FT_U16, keepalive),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_profiles() {
    using T = CfgProfiles;
    static const FieldDesc t[] = {F("总数", FT_I32, count), {}};
    return t;
}

const FieldDesc* cfg_t_profile_entry() {
    using T = CfgProfile;
    // pkey is the value the com slots store, and cfg_serial_choice and cfg_repair_refs look
    // profiles up by it.
    static const FieldDesc t[] = {
        F("pkey", FT_I32, pkey), F_STR("名称", name), F_ENUM("使用模式", mode, cfg_w_mode), {}};
    return t;
}

const FieldDesc* cfg_t_terminal_mode() {
    using T = CfgTerminalMode;
    // The hosts row packs the slot count into the upper 16 bits and each slot's size into the
    // lower 16, so 8 slots of 4 bytes give 0x00080004. Its ASCII key needs no conversion.
    static const FieldDesc t[] = {
        FieldDesc{"hosts", FT_ARRAY, OFF(hosts),
                  static_cast<std::uint32_t>(CFG_MAX_TERM_HOSTS << 16 | sizeof(std::int32_t)),
                  nullptr},
        F_ESTR("断线键", cut_key),
        F("自动返回菜单", FT_BOOL, return_to_menu),
        F_ESTR("主机切换键", switch_key),
        F_ENUM("屏幕切换", screen, cfg_w_screen),
        F_ESTR("主机轮换键", next_key),
        F("行", FT_U16, row),
        F("列", FT_U16, col),
        F("终端关机时程序退出", FT_BOOL, exit_on_power_off),
        F("固定本地端口", FT_U16, local_port),
        {}};
    return t;
}

const FieldDesc* cfg_t_relay_mode() {
    using T = CfgRelayMode;
    // 基准端口 appears again in the UDP server table, over CfgUdpMode rather than CfgRelayMode.
    static const FieldDesc t[] = {F("基准端口", FT_U16, base_port),
                                  F("允许抢占", FT_BOOL, takeover),
                                  F_STR("通讯密码", password),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_udp_common() {
    using T = CfgUdpMode;
    // UDP settings split into rows common to both directions plus separate server and client
    // tables, all over CfgUdpMode.
    static const FieldDesc t[] = {
        F("附加控制头", FT_BOOL, control_header), F("识别码", FT_U16, ident), {}};
    return t;
}

const FieldDesc* cfg_t_udp_server() {
    using T = CfgUdpMode;
    static const FieldDesc t[] = {F("基准端口", FT_U16, base_port), {}};
    return t;
}

const FieldDesc* cfg_t_udp_client() {
    using T = CfgUdpMode;
    static const FieldDesc t[] = {F("地址", FT_IP, peer_ip), F("端口", FT_U16, peer_port), {}};
    return t;
}

// com1 .. com16, the k-th at the k-th slot; a read or write uses the first N rows.
const FieldDesc* cfg_t_application_rows() {
    using T = CfgApplication;
    // The com rows are built by a lambda that runs only once, at the first call, because a
    // function-local static is initialized a single time.
    static const auto rows = [] {
        // Each row keeps only a pointer to its name, so the names live in a static array that
        // outlives the table. "com16" plus its NUL fits in 8 bytes.
        static char names[CFG_MAX_PORTS][8];
        // Value-initialization leaves the extra last row zeroed, which ends the table like the {}
        // rows elsewhere.
        std::array<FieldDesc, CFG_MAX_PORTS + 1> t{};
        for (int k = 0; k < CFG_MAX_PORTS; ++k) {
            std::snprintf(names[k], sizeof names[k], "com%d", k + 1);
            // The offset is computed per element, so com3 lies 8 bytes past the start of com.
            t[k] = FieldDesc{names[k], FT_I32,
                             static_cast<std::int16_t>(offsetof(T, com) + k * sizeof(std::int32_t)),
                             0, nullptr};
        }
        return t;
    }();
    // The returned pointer stays valid across calls because rows is static.
    return rows.data();
}

const FieldDesc* cfg_t_management() {
    using T = CfgManagement;
    // The passwords are ordinary text rows here; cfg_password_check only compares the typed pairs.
    static const FieldDesc t[] = {F_STR("名称", name),
                                  F_STR("位置", place),
                                  F_STR("管理主机", manager),
                                  F_STR("root口令", root_password),
                                  F_STR("user口令", user_password),
                                  F_STR("日志服务器", syslog_server),
                                  F("端口号", FT_U16, syslog_port),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_printer() {
    using T = CfgPrinter;
    // cfg_printer_defaults sets every row here except 追加换页, which it leaves unchanged.
    static const FieldDesc t[] = {F("启用RAW", FT_BOOL, raw_on),
                                  F("服务端口", FT_U16, raw_port),
                                  F("启用LPR", FT_BOOL, lpr_on),
                                  F_STR("队列名称", queue),
                                  F("查询模式", FT_BOOL, query_mode),
                                  F("追加换页", FT_BOOL, form_feed),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_advanced() {
    using T = CfgAdvanced;
    static const FieldDesc t[] = {F("固定本地端口号", FT_U16, local_port),
                                  F("verbose", FT_BOOL, verbose),
                                  F("等待串口数据", FT_U16, serial_wait),
                                  {}};
    return t;
}

const FieldDesc* cfg_t_dhcpd() {
    using T = CfgDhcpd;
    // Nine rows; the address pool is the pair 起始IP and 结束IP.
    static const FieldDesc t[] = {F_STR("网卡", iface),        F("启用", FT_BOOL, enabled),
                                  F("检测", FT_BOOL, check),   F("网络掩码", FT_IP, mask),
                                  F("网关", FT_IP, gateway),   F("域名服务", FT_IP, dns),
                                  F("租期", FT_U32, lease),    F("起始IP", FT_IP, first_ip),
                                  F("结束IP", FT_IP, last_ip), {}};
    return t;
}

const FieldDesc* cfg_t_dhcp_reservation() {
    using T = CfgDhcpReservation;
    // A reservation is a client id text and the IP tied to it.
    static const FieldDesc t[] = {F_STR("ID标识", client_id), F("IP地址", FT_IP, ip), {}};
    return t;
}

const FieldDesc* cfg_t_tagent() {
    using T = CfgTagent;
    static const FieldDesc t[] = {F("启用", FT_BOOL, enabled), F("服务端口", FT_U16, port), {}};
    return t;
}

const FieldDesc* cfg_t_tagent_entry() {
    using T = CfgTagentEntry;
    // 方案 is a 32-bit integer row, the same type as the pkey row.
    static const FieldDesc t[] = {F("IP地址", FT_IP, ip), F("方案", FT_I32, profile), {}};
    return t;
}

const FieldDesc* cfg_t_usbserv() {
    using T = CfgUsbserv;
    static const FieldDesc t[] = {
        F("启用", FT_BOOL, enabled), F_ENUM("匿名访问", anonymous, cfg_w_anonymous), {}};
    return t;
}

#undef F
#undef F_STR
#undef F_ESTR
#undef F_ENUM
#undef OFF
#undef KEY

// Counts words up to the terminating nullptr: 8 for the baud list and 0 for a list holding only
// nullptr. The list must be nullptr-terminated.
std::size_t cfg_word_count(const char* const* words) {
    std::size_t n = 0;
    while (words[n]) ++n;
    return n;
}
