#pragma once
// ConfigRecord: the whole configuration of one device while it is edited, one member per key
// of the device's configuration file, grouped by the file's sections. Plain data: the record
// is zero-filled before a file is read, so an absent key reads as 0, the first value word,
// "否", an empty text or address 0.
//
// Text fields hold GBK bytes. A fixed-width text of width W has W + 1 bytes of storage, so it
// is always terminated even when the file filled all W bytes. Enumerations hold the index of
// their value word (constants below, index 0 first).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr int CFG_MAX_IFACES = 10;
inline constexpr int CFG_MAX_ROUTES = 12;
inline constexpr int CFG_MAX_HOSTS = 16;
inline constexpr int CFG_MAX_PROFILES = 16;
inline constexpr int CFG_MAX_PORTS = 16; // asynchronous serial ports ([Application] slots)
inline constexpr int CFG_MAX_RESERVATIONS = 32;
inline constexpr int CFG_MAX_TAGENTS = 16;
inline constexpr int CFG_MAX_TERM_HOSTS = 8; // hosts one Terminal profile may use

// Value words by index.
enum : std::uint8_t { IFT_ETHERNET, IFT_SYNC, IFT_ASYNC };      // "类型"
enum : std::uint8_t { ENC_HDLC, ENC_PPP };                      // "封装"
enum : std::uint8_t { DIAL_OUT, DIAL_IN };                      // "拨号类型"
enum : std::uint8_t { IPA_PEER, IPA_OWN, IPA_ETH0 };            // "IP分配方式"
enum : std::uint8_t { AUTH_NONE, AUTH_PAP };                    // "验证"
enum : std::uint8_t { MODEM_NONE, MODEM_AUTO, MODEM_STANDARD }; // "modem"
enum : std::uint8_t {
    BAUD_1200,
    BAUD_2400,
    BAUD_4800,
    BAUD_9600,
    BAUD_19200,
    BAUD_38400,
    BAUD_57600,
    BAUD_115200
};                                      // "波特率"
enum : std::uint8_t { DATA_7, DATA_8 }; // "数据位"
enum : std::uint8_t { STOP_1, STOP_2 }; // "停止位"
enum : std::uint8_t { PARITY_NONE, PARITY_ODD, PARITY_EVEN, PARITY_MARK, PARITY_SPACE };
enum : std::uint8_t { FLOW_XON_OPAQUE, FLOW_XON_TRANSPARENT, FLOW_RTSCTS, FLOW_NONE };
enum : std::uint8_t { FIFO_1, FIFO_4, FIFO_8, FIFO_14 }; // "硬件缓冲大小"
enum : std::uint8_t { EMU_VT100, EMU_VT220, EMU_VT320, EMU_VT400, EMU_ANSI }; // "仿真"
enum : std::uint8_t { PROTO_TELNET, PROTO_SSH1 };                             // "终端协议"
enum : std::uint8_t { PM_CONSOLE, PM_TERMINAL, PM_RTELNET, PM_RAW, PM_UDPSVR, PM_UDPCLT };
enum : std::uint8_t { SCR_NONE, SCR_1, SCR_2, SCR_3, SCR_4, SCR_1_4 }; // "屏幕切换"
enum : std::uint8_t { ANON_CLOSED, ANON_OPEN, ANON_TRUSTED };          // "匿名访问"
// Line type of an asynchronous port ("stypes").
enum : int { LINE_RS232, LINE_RS422, LINE_RS485, LINE_UNSTATED };

struct CfgHardware {
    char edit_by[16 + 1];
    char model[16 + 1];
    char version[16 + 1];
    char stypes[17 + 1]; // one character per asynchronous port
    std::int32_t softflag;
    std::int32_t eth_ports;
    std::int32_t async_ports; // "异步串口"; the file may state more than CFG_MAX_PORTS
    std::int32_t sync_ports;
    std::int32_t parallel_ports;
    std::int32_t usb_ports;
};

struct CfgSerialLine {
    std::uint8_t baud;
    std::uint8_t data_bits;
    std::uint8_t stop_bits;
    std::uint8_t parity;
    std::uint8_t flow;
    std::uint8_t any_char_xon;
    std::uint8_t drop_errors;
    std::int32_t wait_ms;
    std::uint8_t fifo;
    std::uint8_t dsr_only;
};

struct CfgIface {
    // every interface
    char name[8 + 1]; // empty ends the interface list
    std::uint16_t port;
    std::uint8_t disabled;
    std::uint8_t type;
    // Ethernet and synchronous: one address, so it survives a change of type
    std::uint32_t ip;
    std::uint32_t mask;
    // synchronous
    std::uint8_t use_eth_ip;
    std::uint8_t encap;
    std::uint16_t keepalive;
    std::uint32_t speed;
    std::int32_t sync_mru;
    // asynchronous (dial-up)
    std::uint8_t dial;
    struct {
        std::uint8_t compress;
        std::uint8_t default_gw;
        std::uint8_t ip_mode;
        std::uint32_t ip;
        std::uint32_t mask;
        std::uint32_t dns;
        char user[16 + 1];
        char password[16 + 1];
        std::int32_t mru;
    } out;
    struct {
        std::uint8_t compress;
        std::uint8_t auth;
        std::uint32_t local_ip;
        std::uint32_t local_mask;
        std::uint32_t peer_ip;
    } in;
    std::uint8_t modem;
    std::int32_t idle_minutes;
    char phone[11 + 1];
    char init_cmd[31 + 1];
    CfgSerialLine line;
};

struct CfgRoute {
    std::uint32_t dest;
    std::uint32_t mask;
    std::uint32_t gateway; // route 0: the device's default gateway
    char iface[8 + 1];
    std::uint16_t metric;
};

struct CfgNetwork {
    std::uint8_t rip;
    std::uint32_t dns;
    std::uint16_t timeout;
    std::uint16_t connections;
    CfgIface ifaces[CFG_MAX_IFACES];
    CfgRoute routes[CFG_MAX_ROUTES];
};

struct CfgHost {
    std::int32_t hkey;
    char name[32 + 1];
    char address[20 + 1];
    std::uint16_t port;
    std::uint8_t emulation;
    std::uint8_t reconnect;
    std::uint8_t lf_crlf;
    char user[8 + 1];
    char password[8 + 1];
    std::uint8_t binary;
    std::uint8_t protocol;
    std::uint16_t keepalive;
};

struct CfgHosts {
    std::int32_t count; // "总数", 0..CFG_MAX_HOSTS once read
    CfgHost hosts[CFG_MAX_HOSTS];
};

struct CfgTerminalMode {
    std::int32_t hosts[CFG_MAX_TERM_HOSTS]; // host keys, ended by the first 0
    char cut_key[11];                       // escaped keys: at most 10, 4 and 4 bytes
    std::uint8_t return_to_menu;
    char switch_key[5];
    std::uint8_t screen;
    char next_key[5];
    std::uint16_t row;
    std::uint16_t col;
    std::uint8_t exit_on_power_off;
    std::uint16_t local_port;
};

struct CfgRelayMode { // "Rtelnet" and "Raw"
    std::uint16_t base_port;
    std::uint8_t takeover;
    char password[16 + 1];
};

struct CfgUdpMode { // "UDPSVR" and "UDPCLT"
    std::uint8_t control_header;
    std::uint16_t ident;
    std::uint16_t base_port; // server
    std::uint32_t peer_ip;   // client
    std::uint16_t peer_port; // client
};

// The parameters of a profile's mode share one area; a change of mode clears it.
union CfgProfileMode {
    CfgTerminalMode terminal;
    CfgRelayMode relay;
    CfgUdpMode udp;
};

struct CfgProfile {
    std::int32_t pkey;
    char name[12 + 1];
    std::uint8_t mode;
    CfgSerialLine line;
    CfgProfileMode m;
};

struct CfgProfiles {
    std::int32_t count; // "总数", 0..CFG_MAX_PROFILES once read
    CfgProfile profiles[CFG_MAX_PROFILES];
};

struct CfgApplication {
    std::int32_t com[CFG_MAX_PORTS]; // profile key per serial port; 0 = closed
};

struct CfgManagement {
    char name[20 + 1];
    char place[20 + 1];
    char manager[20 + 1];
    char root_password[8 + 1];
    char user_password[8 + 1];
    char syslog_server[20 + 1];
    std::uint16_t syslog_port;
};

struct CfgPrinter {
    std::uint8_t raw_on;
    std::uint16_t raw_port;
    std::uint8_t lpr_on;
    char queue[16 + 1];
    std::uint8_t query_mode;
    std::uint8_t form_feed;
};

struct CfgAdvanced {
    std::uint16_t local_port;
    std::uint8_t verbose;
    std::uint16_t serial_wait;
};

struct CfgDhcpReservation {
    char client_id[17 + 1];
    std::uint32_t ip; // 0 ends the list
};

struct CfgDhcpd {
    char iface[8 + 1];
    std::uint8_t enabled;
    std::uint8_t check;
    std::uint32_t mask;
    std::uint32_t gateway;
    std::uint32_t dns;
    std::uint32_t lease;
    std::uint32_t first_ip;
    std::uint32_t last_ip;
    CfgDhcpReservation reservations[CFG_MAX_RESERVATIONS];
};

struct CfgTagentEntry {
    std::uint32_t ip; // 0 ends the list
    std::int32_t profile;
};

struct CfgTagent {
    std::uint8_t enabled;
    std::uint16_t port;
    CfgTagentEntry entries[CFG_MAX_TAGENTS];
};

struct CfgUsbserv {
    std::uint8_t enabled;
    std::uint8_t anonymous;
};

struct ConfigRecord {
    CfgHardware hardware;
    CfgNetwork network;
    CfgHosts hosts;
    CfgProfiles profiles;
    CfgApplication application;
    CfgManagement management;
    CfgPrinter printer;
    CfgAdvanced advanced;
    CfgDhcpd dhcpd;
    CfgTagent tagent;
    CfgUsbserv usbserv;
};

// The bytes of a text field up to its terminator.
template <std::size_t N> std::string_view cfg_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// The highest host key of the record's hosts, at least 0.
std::int32_t cfg_max_host_key(const ConfigRecord& rec);
// The highest profile key of the record's profiles, at least 0.
std::int32_t cfg_max_profile_key(const ConfigRecord& rec);
// A new host: all zero except "端口" 23, "仿真" "vt100", "Binary方式" "否", and its key.
CfgHost cfg_new_host(std::int32_t hkey);
// A new profile: mode "Terminal" and the default serial line, and its key.
CfgProfile cfg_new_profile(std::int32_t pkey);
// The default serial line of a new profile: 9600 8N1, XON/OFF not transparent, any character
// clears XOFF, erroneous data dropped, FIFO trigger 8.
CfgSerialLine cfg_default_serial_line();
// The line type of asynchronous port `port` (from 0): the low two bits of its "stypes"
// character; a port without a character counts as LINE_RS232.
int cfg_port_line_type(const ConfigRecord& rec, int port);
// Whether the ports have a configurable hardware receive buffer (bit 2 of the first "stypes"
// character).
bool cfg_has_receive_fifo(const ConfigRecord& rec);
// Changes a profile's mode; a different mode clears the shared mode area, so a profile never
// carries the parameters of a mode it no longer has.
void cfg_set_profile_mode(CfgProfile& profile, std::uint8_t mode);
