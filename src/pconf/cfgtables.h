#pragma once
// The converter's tables: the field types, one descriptor table per field group of the
// configuration file (rows in file order) and the value-word lists of the enumerations. The
// editor fills its drop-downs from the same lists, so it offers exactly the words the
// converter writes. Keys and words are GBK bytes.

#include <cstddef>
#include <cstdint>

// Field type codes.
enum : std::uint8_t {
    FT_U32 = 0,   // 32-bit, unsigned decimal
    FT_U16 = 1,   // 16-bit, unsigned decimal
    FT_I32 = 2,   // 32-bit signed, written as the unsigned decimal of its bits
    FT_CHAR = 3,  // one byte, written as one character (empty for 0)
    FT_BOOL = 4,  // one byte, "是" / "否"
    FT_IP = 5,    // IPv4 host order, dotted decimal (empty for 0)
    FT_ENUM = 6,  // one byte, index into `words`
    FT_STR = 7,   // fixed width `extra`, copied as is
    FT_ESTR = 8,  // terminated bytes of capacity `extra` (terminator included), escaped
    FT_ARRAY = 9, // `extra`: element count << 16 | element size (1, 2 or 4)
};

struct FieldDesc {
    const char* name;         // key in the file (GBK); nullptr ends a table
    std::uint8_t type;        // FT_*
    std::int16_t offset;      // inside the block the table is applied to
    std::uint32_t extra;      // by type, see above
    const char* const* words; // FT_ENUM: value words (GBK), nullptr-terminated
};

// Value words by index (the enumeration constants of pconf/config.h), nullptr-terminated.
const char* const* cfg_w_iface_type(); // "类型"
const char* const* cfg_w_encap();      // "封装"
const char* const* cfg_w_dial();       // "拨号类型"
const char* const* cfg_w_ip_mode();    // "IP分配方式"
const char* const* cfg_w_auth();       // "验证"
const char* const* cfg_w_modem();      // "modem"
const char* const* cfg_w_baud();       // "波特率"
const char* const* cfg_w_data_bits();  // "数据位"
const char* const* cfg_w_stop_bits();  // "停止位"
const char* const* cfg_w_parity();     // "校验位"
const char* const* cfg_w_flow();       // "流  控"
const char* const* cfg_w_fifo();       // "硬件缓冲大小"
const char* const* cfg_w_emulation();  // "仿真"
const char* const* cfg_w_protocol();   // "终端协议"
const char* const* cfg_w_mode();       // "使用模式"
const char* const* cfg_w_screen();     // "屏幕切换"
const char* const* cfg_w_anonymous();  // "匿名访问"

// The number of words of a list.
std::size_t cfg_word_count(const char* const* words);

// Descriptor tables, each ended by a row without a name.
const FieldDesc* cfg_t_hardware();
const FieldDesc* cfg_t_network();
const FieldDesc* cfg_t_iface_common();
const FieldDesc* cfg_t_iface_ethernet();
const FieldDesc* cfg_t_iface_sync();
const FieldDesc* cfg_t_iface_dial_mode();
const FieldDesc* cfg_t_iface_dial_out();
const FieldDesc* cfg_t_iface_dial_in();
const FieldDesc* cfg_t_iface_modem();
const FieldDesc* cfg_t_serial_line();
const FieldDesc* cfg_t_route();
const FieldDesc* cfg_t_hosts();
const FieldDesc* cfg_t_host_entry();
const FieldDesc* cfg_t_profiles();
const FieldDesc* cfg_t_profile_entry();
const FieldDesc* cfg_t_terminal_mode();
const FieldDesc* cfg_t_relay_mode();
const FieldDesc* cfg_t_udp_common();
const FieldDesc* cfg_t_udp_server();
const FieldDesc* cfg_t_udp_client();
// com1 .. com16 of [Application], the k-th row at the k-th slot.
const FieldDesc* cfg_t_application_rows();
const FieldDesc* cfg_t_management();
const FieldDesc* cfg_t_printer();
const FieldDesc* cfg_t_advanced();
const FieldDesc* cfg_t_dhcpd();
const FieldDesc* cfg_t_dhcp_reservation();
const FieldDesc* cfg_t_tagent();
const FieldDesc* cfg_t_tagent_entry();
const FieldDesc* cfg_t_usbserv();
