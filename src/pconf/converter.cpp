/*
 * Converts a ConfigRecord to and from the text of a device configuration file through descriptor
 * tables. Each row of a table names a key, a field type and an offset into a block of the record.
 * cfg_sections lists every section with its flat table, the offset of its block, and optional
 * group functions for repeated entries, whose keys are the row name followed by the entry index.
 * struct2text and text2struct work on the document installed by a CfgDocScope, so every call must
 * run inside one. Reading takes [Hardware] first, because its port count limits the [Application]
 * rows.
 */
#include "pconf/converter.h"

#include "pconf/cfgtables.h"
#include "syswin/gbk.h"
#include "syswin/vassert.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr const char* UNIT = "pconf/converter";

// The text of a failed check made on behalf of `where`: "where: condition".
const char* failed_in(const char* where, const char* cond) {
    // The returned pointer stays valid until the next call on the same thread.
    static thread_local std::string text;
    text = std::string(where) + ": " + cond;
    return text.c_str();
}

// The document that struct2text and text2struct use; CfgDocScope installs it and restores the
// previous one.
ConfDoc* g_doc = nullptr;
// Set only by cfg_from_bytes, from "async_ports" clamped to 0..CFG_MAX_PORTS; it limits the com
// rows both read and written.
int g_port_count = 0;

// ---- field conversions ----

// An enumeration byte beyond its list counts as index 0, as an unknown word reads.
std::uint8_t word_index(std::uint8_t value, const char* const* words) {
    // With a three-word list, value 7 gives 0, the same index an unknown word gets when it is
    // read.
    return value < cfg_word_count(words) ? value : 0;
}

// Checks a row before it is used: a known type, words for an enumeration, a nonzero capacity for
// an escaped string, and array elements of 1, 2 or 4 bytes.
void check_field(const FieldDesc& f, const char* where) {
    VASSERT_MSG(f.type <= FT_ARRAY, failed_in(where, "f.type <= FT_ARRAY"), UNIT);
    VASSERT_MSG(f.type != FT_ENUM || (f.words != nullptr && f.words[0] != nullptr),
                failed_in(where, "an enum field has words"), UNIT);
    VASSERT_MSG(f.type != FT_ESTR || f.extra > 0, failed_in(where, "an escaped string has a size"),
                UNIT);
    VASSERT_MSG(f.type != FT_ARRAY ||
                    ((f.extra & 0xFFFF) == 1 || (f.extra & 0xFFFF) == 2 || (f.extra & 0xFFFF) == 4),
                failed_in(where, "array elements of 1, 2 or 4 bytes"), UNIT);
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Leading blanks, one optional sign, decimal digits up to the first non-digit; wraps modulo
// 2^32, so 4294967295 reads back as the bits of -1. `pos` ends after the digits.
std::uint32_t parse_number(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    bool neg = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        neg = s[pos] == '-';
        ++pos;
    }
    std::uint32_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10u + static_cast<std::uint32_t>(s[pos] - '0');
        ++pos;
    }
    return neg ? 0u - v : v;
}

std::uint32_t parse_number(std::string_view s) {
    std::size_t pos = 0;
    return parse_number(s, pos);
}

// memcpy allows a table offset that is not aligned for the integer type.
std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store32(char* p, std::uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}
std::uint16_t load16(const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store16(char* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

std::uint32_t parse_ip(const std::string& text) {
    in_addr_t a = inet_addr(text.c_str());
    // INADDR_NONE is both "does not parse" and 255.255.255.255: neither is an address here.
    if (a == INADDR_NONE) return 0;
    // inet_addr gives network order; ntohl turns it into the host order that FT_IP stores.
    return ntohl(a);
}

// Only called with a non-empty value, because text2struct skips empty ones.
void read_field(const FieldDesc& f, void* block, const std::string& value) {
    char* p = static_cast<char*>(block) + f.offset;
    switch (f.type) {
    case FT_U32:
    case FT_I32:
        store32(p, parse_number(value));
        break;
    case FT_U16:
        store16(p, static_cast<std::uint16_t>(parse_number(value)));
        break;
    case FT_CHAR:
        *p = value[0];
        break;
    case FT_BOOL:
        *p = value == GBK("是") ? 1 : 0;
        break;
    case FT_IP:
        store32(p, parse_ip(value));
        break;
    case FT_ENUM: {
        std::uint8_t index = 0;
        // The comparison is exact and case-sensitive; the first matching word wins.
        for (std::size_t i = 0; f.words[i]; ++i) {
            if (value == f.words[i]) {
                index = static_cast<std::uint8_t>(i);
                break;
            }
        }
        *p = static_cast<char>(index);
        break;
    }
    case FT_STR: {
        std::size_t n = std::min<std::size_t>(value.size(), f.extra);
        // The field is zeroed first, so a value shorter than the width is padded with zeros; a
        // longer one is cut to the width.
        std::memset(p, 0, f.extra);
        std::memcpy(p, value.data(), n);
        break;
    }
    case FT_ESTR: {
        // The field keeps its terminator: a longer value is cut to the capacity, and a decoded
        // NUL byte ends it.
        std::string raw = cfg_unescape(value);
        // find returns npos when there is no NUL, so the minimum becomes the capacity minus one:
        // with a capacity of 11, at most 10 bytes are copied and the last byte stays zero.
        std::size_t n = std::min<std::size_t>(raw.find('\0'), f.extra - 1);
        std::memset(p, 0, f.extra);
        std::memcpy(p, raw.data(), n);
        break;
    }
    case FT_ARRAY: {
        // For example, "5,10" read into four 2-byte elements stores 5 and 10, then finds no
        // further comma and stops, so elements 2 and 3 keep their earlier values.
        std::uint32_t count = f.extra >> 16, size = f.extra & 0xFFFF;
        std::size_t pos = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uint32_t v = parse_number(value, pos);
            char* e = p + k * size;
            if (size == 1)
                *e = static_cast<char>(v);
            else if (size == 2)
                store16(e, static_cast<std::uint16_t>(v));
            else
                store32(e, v);
            // Anything between the digits and the next comma is skipped, so "1 x,2" reads as 1 and
            // 2.
            pos = value.find(',', pos);
            if (pos == std::string::npos) break;
            ++pos;
        }
        break;
    }
    }
}

std::string make_key(const char* name, int index) {
    // An index of -1 gives the plain name; name "N" with index 3 gives the key "N3".
    std::string key(name);
    if (index >= 0) key += std::to_string(index);
    return key;
}

std::string_view section_name(const char* header) {
    std::string_view h(header);
    VASSERT_MSG(h.size() >= 2 && h.front() == '[' && h.back() == ']', "cfg_sections(): \"[name]\"",
                UNIT);
    // "[Hosts]" becomes "Hosts".
    return h.substr(1, h.size() - 2);
}

// ---- repeated entries ----

bool route_empty(const CfgRoute& r) {
    // A route is empty only when every number is zero and every byte of iface is zero, terminator
    // and padding included.
    if (r.dest || r.mask || r.gateway || r.metric) return false;
    for (char c : r.iface) {
        if (c) return false;
    }
    return true;
}

// The first `n` rows of the com table, ended.
std::array<FieldDesc, CFG_MAX_PORTS + 1> application_table(int n) {
    // Value-initialisation leaves every row from n onward with a null name, so the table ends
    // after n rows. n never exceeds CFG_MAX_PORTS, because it comes from clamp_ports.
    std::array<FieldDesc, CFG_MAX_PORTS + 1> t{};
    const FieldDesc* rows = cfg_t_application_rows();
    for (int k = 0; k < n; ++k) t[k] = rows[k];
    return t;
}

void write_iface(const CfgIface& f, int i, CfgSink& sink) {
    sink.fields(cfg_t_iface_common(), &f, i);
    // word_index maps a type beyond the list to Ethernet, which matches the type word the common
    // table writes for the same byte.
    switch (word_index(f.type, cfg_w_iface_type())) {
    case IFT_ETHERNET:
        sink.fields(cfg_t_iface_ethernet(), &f, i);
        break;
    case IFT_SYNC:
        sink.fields(cfg_t_iface_sync(), &f, i);
        break;
    case IFT_ASYNC:
        sink.fields(cfg_t_iface_dial_mode(), &f, i);
        // Every dial index other than DIAL_OUT writes the dial-in group.
        sink.fields(word_index(f.dial, cfg_w_dial()) == DIAL_OUT ? cfg_t_iface_dial_out()
                                                                 : cfg_t_iface_dial_in(),
                    &f, i);
        sink.fields(cfg_t_iface_modem(), &f, i);
        sink.fields(cfg_t_serial_line(), &f.line, i);
        break;
    }
}

void network_write(const void* block, CfgSink& sink) {
    const CfgNetwork& n = *static_cast<const CfgNetwork*>(block);
    // Writing stops at the first interface whose name is empty; named interfaces after it are not
    // written.
    for (int i = 0; i < CFG_MAX_IFACES && n.ifaces[i].name[0]; ++i) {
        sink.entry("interfaces", i);
        write_iface(n.ifaces[i], i, sink);
        sink.end_entry();
    }
    // Each route at its own index: route 0 is the default gateway, and an emptied route
    // loses none of those after it.
    for (int j = 0; j < CFG_MAX_ROUTES; ++j) {
        if (route_empty(n.routes[j])) continue;
        sink.entry("routes", j);
        sink.fields(cfg_t_route(), &n.routes[j], j);
        sink.end_entry();
    }
}

void network_read(void* block, std::string_view section) {
    CfgNetwork& n = *static_cast<CfgNetwork*>(block);
    for (int i = 0; i < CFG_MAX_IFACES; ++i) {
        CfgIface& f = n.ifaces[i];
        text2struct(cfg_t_iface_common(), section, &f, i);
        if (!f.name[0]) continue;
        // The type came from an FT_ENUM read, so it is 0..2. A slot with an empty name gets no
        // type-specific keys read.
        switch (f.type) {
        case IFT_ETHERNET:
            text2struct(cfg_t_iface_ethernet(), section, &f, i);
            break;
        case IFT_SYNC:
            text2struct(cfg_t_iface_sync(), section, &f, i);
            break;
        case IFT_ASYNC:
            text2struct(cfg_t_iface_dial_mode(), section, &f, i);
            text2struct(f.dial == DIAL_OUT ? cfg_t_iface_dial_out() : cfg_t_iface_dial_in(),
                        section, &f, i);
            text2struct(cfg_t_iface_modem(), section, &f, i);
            text2struct(cfg_t_serial_line(), section, &f.line, i);
            break;
        }
    }
    // All twelve routes are read by index; an absent route keeps its zero fields, which is what
    // route_empty treats as empty.
    for (int j = 0; j < CFG_MAX_ROUTES; ++j) text2struct(cfg_t_route(), section, &n.routes[j], j);
}

void hosts_write(const void* block, CfgSink& sink) {
    const CfgHosts& h = *static_cast<const CfgHosts*>(block);
    // A count outside 0..CFG_MAX_HOSTS is clamped here as well, so writing never walks past the
    // array.
    int count = std::clamp(h.count, 0, CFG_MAX_HOSTS);
    for (int i = 0; i < count; ++i) {
        sink.entry("hosts", i);
        sink.fields(cfg_t_host_entry(), &h.hosts[i], i);
        sink.end_entry();
    }
}

void hosts_read(void* block, std::string_view section) {
    CfgHosts& h = *static_cast<CfgHosts*>(block);
    // A count beyond the capacity is kept at the capacity, so the record never states more
    // entries than it holds.
    h.count = std::clamp(h.count, 0, CFG_MAX_HOSTS);
    for (int i = 0; i < h.count; ++i) text2struct(cfg_t_host_entry(), section, &h.hosts[i], i);
}

// The mode group of a profile (none for "Console").
template <class Apply> void profile_mode_groups(std::uint8_t mode, Apply&& apply) {
    switch (mode) {
    case PM_TERMINAL:
        apply(cfg_t_terminal_mode(), 0);
        break;
    case PM_RTELNET:
    case PM_RAW:
        apply(cfg_t_relay_mode(), 1);
        break;
    case PM_UDPSVR:
        apply(cfg_t_udp_common(), 2);
        apply(cfg_t_udp_server(), 2);
        break;
    case PM_UDPCLT:
        apply(cfg_t_udp_common(), 2);
        apply(cfg_t_udp_client(), 2);
        break;
    }
}

const void* mode_block(const CfgProfile& p, int which) {
    return which == 0   ? static_cast<const void*>(&p.m.terminal)
           : which == 1 ? static_cast<const void*>(&p.m.relay)
                        : static_cast<const void*>(&p.m.udp);
}

void profiles_write(const void* block, CfgSink& sink) {
    const CfgProfiles& ps = *static_cast<const CfgProfiles*>(block);
    int count = std::clamp(ps.count, 0, CFG_MAX_PROFILES);
    for (int i = 0; i < count; ++i) {
        const CfgProfile& p = ps.profiles[i];
        sink.entry("profiles", i);
        sink.fields(cfg_t_profile_entry(), &p, i);
        sink.fields(cfg_t_serial_line(), &p.line, i);
        // A mode beyond the word list writes as Console (index 0), both in the mode word and here,
        // so no mode keys are written.
        profile_mode_groups(word_index(p.mode, cfg_w_mode()), [&](const FieldDesc* t, int which) {
            sink.fields(t, mode_block(p, which), i);
        });
        sink.end_entry();
    }
}

void profiles_read(void* block, std::string_view section) {
    CfgProfiles& ps = *static_cast<CfgProfiles*>(block);
    ps.count = std::clamp(ps.count, 0, CFG_MAX_PROFILES);
    for (int i = 0; i < ps.count; ++i) {
        CfgProfile& p = ps.profiles[i];
        text2struct(cfg_t_profile_entry(), section, &p, i);
        text2struct(cfg_t_serial_line(), section, &p.line, i);
        profile_mode_groups(p.mode, [&](const FieldDesc* t, int which) {
            // mode_block returns a const pointer, but it points into the profile p, which this
            // function may change.
            text2struct(t, section, const_cast<void*>(mode_block(p, which)), i);
        });
    }
}

void application_write(const void* block, CfgSink& sink) {
    // Only the first g_port_count com keys are written. Before any cfg_from_bytes the count is 0,
    // and then no com key is written.
    sink.fields(application_table(g_port_count).data(), block, -1);
}

void application_read(void* block, std::string_view section) {
    text2struct(application_table(g_port_count).data(), section, block, -1);
}

void dhcpd_write(const void* block, CfgSink& sink) {
    const CfgDhcpd& d = *static_cast<const CfgDhcpd*>(block);
    // Reservations are written up to the first one whose address is 0.
    for (int k = 0; k < CFG_MAX_RESERVATIONS && d.reservations[k].ip != 0; ++k) {
        sink.entry("reservations", k);
        sink.fields(cfg_t_dhcp_reservation(), &d.reservations[k], k);
        sink.end_entry();
    }
}

void dhcpd_read(void* block, std::string_view section) {
    CfgDhcpd& d = *static_cast<CfgDhcpd*>(block);
    for (int k = 0; k < CFG_MAX_RESERVATIONS; ++k) {
        text2struct(cfg_t_dhcp_reservation(), section, &d.reservations[k], k);
        // A missing or unparsable address reads as 0 and ends the list. The other fields of that
        // slot may already have been read.
        if (d.reservations[k].ip == 0) break;
    }
}

void tagent_write(const void* block, CfgSink& sink) {
    const CfgTagent& a = *static_cast<const CfgTagent*>(block);
    for (int k = 0; k < CFG_MAX_TAGENTS && a.entries[k].ip != 0; ++k) {
        sink.entry("entries", k);
        sink.fields(cfg_t_tagent_entry(), &a.entries[k], k);
        sink.end_entry();
    }
}

void tagent_read(void* block, std::string_view section) {
    CfgTagent& a = *static_cast<CfgTagent*>(block);
    for (int k = 0; k < CFG_MAX_TAGENTS; ++k) {
        text2struct(cfg_t_tagent_entry(), section, &a.entries[k], k);
        // The same rule as the reservations: an entry whose address reads as 0 ends the list.
        if (a.entries[k].ip == 0) break;
    }
}

// Writes what the walk hands over into the active document.
class TextSink : public CfgSink {
  public:
    // The view points at a string literal from cfg_sections, so it outlives the sink. fields uses
    // it, so section must be called before fields.
    void section(std::string_view name) override { section_ = name; }
    void fields(const FieldDesc* table, const void* block, int index) override {
        struct2text(table, section_, block, index);
    }

  private:
    std::string_view section_;
};

int clamp_ports(std::int32_t n) {
    // For example, 24 becomes 16 and -1 becomes 0.
    return std::clamp<std::int32_t>(n, 0, CFG_MAX_PORTS);
}

} // namespace

const SectionDesc* cfg_sections() {
    // The rows are in file order, so they set the order of the written sections. The empty row at
    // the end has a null header and ends the walks. [Application] has no flat table; all of its
    // keys come from application_table.
    static const SectionDesc t[] = {
        {"[Hardware]", cfg_t_hardware(), offsetof(ConfigRecord, hardware), nullptr, nullptr},
        {"[network]", cfg_t_network(), offsetof(ConfigRecord, network), network_write,
         network_read},
        {"[Hosts]", cfg_t_hosts(), offsetof(ConfigRecord, hosts), hosts_write, hosts_read},
        {"[Profiles]", cfg_t_profiles(), offsetof(ConfigRecord, profiles), profiles_write,
         profiles_read},
        {"[Application]", nullptr, offsetof(ConfigRecord, application), application_write,
         application_read},
        {"[Management]", cfg_t_management(), offsetof(ConfigRecord, management), nullptr, nullptr},
        {"[Printer]", cfg_t_printer(), offsetof(ConfigRecord, printer), nullptr, nullptr},
        {"[Advanced]", cfg_t_advanced(), offsetof(ConfigRecord, advanced), nullptr, nullptr},
        {"[Dhcpd]", cfg_t_dhcpd(), offsetof(ConfigRecord, dhcpd), dhcpd_write, dhcpd_read},
        {"[Tagent]", cfg_t_tagent(), offsetof(ConfigRecord, tagent), tagent_write, tagent_read},
        {"[Usbserv]", cfg_t_usbserv(), offsetof(ConfigRecord, usbserv), nullptr, nullptr},
        {}};
    return t;
}

// Saving the previous document lets scopes nest: each destructor puts back the document that was
// active before it.
CfgDocScope::CfgDocScope(ConfDoc& doc) : prev_(g_doc) {
    g_doc = &doc;
}
CfgDocScope::~CfgDocScope() {
    g_doc = prev_;
}

int cfg_port_count() {
    return g_port_count;
}

std::string cfg_escape(std::string_view bytes) {
    // Printable ASCII is kept and every other byte becomes "\x" with two lowercase hex digits:
    // 0x1B becomes "\x1b". The output never exceeds 127 bytes, and an item that would pass that
    // limit stops the output; for example, at 125 bytes a byte 0x80 needs 4 more, so nothing more
    // is added.
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        bool plain = b >= 0x20 && b <= 0x7E;
        if (out.size() + (plain ? 1 : 4) > 127) break;
        if (plain) {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string cfg_unescape(std::string_view s) {
    // Reads C-style escapes; an unescaped '"' ends the text, and a trailing lone backslash is
    // dropped.
    auto hex_digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i == s.size()) break;
        char e = s[i++];
        switch (e) {
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        case 'x': {
            int v = 0, digits = 0;
            // At most two hex digits are taken: "\x414" gives 'A' followed by '4'.
            while (digits < 2 && i < s.size() && hex_digit(s[i]) >= 0) {
                v = v * 16 + hex_digit(s[i++]);
                ++digits;
            }
            // "\x" without a digit keeps the letter, as any unknown escape does.
            out += digits ? static_cast<char>(v) : 'x';
            break;
        }
        default:
            // Up to three octal digits, masked to a byte: "\101" gives 'A' and "\777" gives 0xFF.
            if (e >= '0' && e <= '7') {
                int v = e - '0';
                for (int digits = 1; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7';
                     ++digits)
                    v = v * 8 + (s[i++] - '0');
                out += static_cast<char>(v & 0xFF);
            } else {
                out += e; // quote, apostrophe, question mark, backslash and any other
            }
        }
    }
    return out;
}

// Formats one field as its key's value text. This is the inverse of read_field, except that FT_I32
// is written as unsigned and 1-byte array elements as unsigned.
std::string cfg_field_text(const FieldDesc& f, const void* block) {
    check_field(f, "struct2text()");
    const char* p = static_cast<const char*>(block) + f.offset;
    switch (f.type) {
    case FT_U32:
    case FT_I32:
        // The bits are written unsigned: an FT_I32 holding -1 is written as "4294967295", which
        // parse_number reads back to the same bits.
        return std::to_string(load32(p));
    case FT_U16:
        return std::to_string(load16(p));
    case FT_CHAR:
        return *p ? std::string(1, *p) : std::string();
    case FT_BOOL:
        return *p ? GBK("是") : GBK("否");
    case FT_IP: {
        std::uint32_t a = load32(p);
        if (a == 0) return {};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                      a & 255);
        return buf;
    }
    case FT_ENUM:
        // An out-of-range byte writes the first word, so the file always holds a word from the
        // list.
        return f.words[word_index(static_cast<std::uint8_t>(*p), f.words)];
    case FT_STR:
        // strnlen stops at the width, so a field with no terminator inside the width is still
        // bounded.
        return std::string(p, strnlen(p, f.extra));
    case FT_ESTR:
        return cfg_escape(std::string_view(p, strnlen(p, f.extra)));
    case FT_ARRAY: {
        std::uint32_t count = f.extra >> 16, size = f.extra & 0xFFFF;
        std::string out;
        for (std::uint32_t k = 0; k < count; ++k) {
            const char* e = p + k * size;
            if (k) out += ',';
            if (size == 1)
                out += std::to_string(static_cast<unsigned char>(*e));
            else if (size == 2)
                out += std::to_string(load16(e));
            else
                out += std::to_string(static_cast<std::int32_t>(load32(e)));
        }
        return out;
    }
    }
    return {};
}

void struct2text(const FieldDesc* table, std::string_view section, const void* block, int index) {
    VASSERT_MSG(g_doc != nullptr, "struct2text(): g_doc != nullptr", UNIT);
    // Every row is written, zero values included. set keeps the position of a key that already
    // exists.
    for (const FieldDesc* f = table; f->name; ++f) {
        g_doc->set(section, make_key(f->name, index), cfg_field_text(*f, block));
    }
}

// Returns the number of rows whose key was present with a non-empty value. An absent or empty
// value leaves the field as it was, which is zero after the reset in cfg_from_bytes.
int text2struct(const FieldDesc* table, std::string_view section, void* block, int index) {
    VASSERT_MSG(g_doc != nullptr, "text2struct: g_doc != nullptr", UNIT);
    int found = 0;
    for (const FieldDesc* f = table; f->name; ++f) {
        check_field(*f, "text2struct");
        const std::string* value = g_doc->value(section, make_key(f->name, index));
        if (!value || value->empty()) continue;
        read_field(*f, block, *value);
        ++found;
    }
    return found;
}

void cfg_walk(const ConfigRecord& rec, CfgSink& sink) {
    const char* base = reinterpret_cast<const char*>(&rec);
    // For each section, section() comes first, then the flat table with index -1, then the group
    // writer; TextSink depends on that order.
    for (const SectionDesc* s = cfg_sections(); s->header; ++s) {
        sink.section(section_name(s->header));
        if (s->fields) sink.fields(s->fields, base + s->base, -1);
        if (s->write_group) s->write_group(base + s->base, sink);
    }
}

std::string cfg_to_bytes(const ConfigRecord& rec) {
    // The counts are written as they are used, so the file never states more entries than
    // it holds.
    ConfigRecord safe = rec;
    safe.hosts.count = std::clamp(safe.hosts.count, 0, CFG_MAX_HOSTS);
    safe.profiles.count = std::clamp(safe.profiles.count, 0, CFG_MAX_PROFILES);
    ConfDoc doc;
    // A fresh document for each call; the scope puts back the previous g_doc when the function
    // returns.
    CfgDocScope scope(doc);
    TextSink sink;
    cfg_walk(safe, sink);
    return doc.to_bytes();
}

int cfg_from_bytes(ConfigRecord& rec, std::string_view bytes) {
    ConfDoc doc;
    doc.parse(bytes);
    // Without [Hardware], -1 is returned before the record is touched.
    if (!doc.has_section("Hardware")) return -1;
    CfgDocScope scope(doc);
    // Zeroing the record first makes every absent key read as 0.
    rec = ConfigRecord{};
    char* base = reinterpret_cast<char*>(&rec);
    // [Hardware] is read ahead of the loop so g_port_count is set before [Application]; the loop
    // reads it again into the same fields.
    text2struct(cfg_t_hardware(), "Hardware", &rec.hardware, -1);
    g_port_count = clamp_ports(rec.hardware.async_ports);
    for (const SectionDesc* s = cfg_sections(); s->header; ++s) {
        std::string_view name = section_name(s->header);
        if (s->fields) text2struct(s->fields, name, base + s->base, -1);
        if (s->read_group) s->read_group(base + s->base, name);
    }
    return 0;
}

int struct2ini(const std::string& file, const ConfigRecord& rec) {
    // 0 on success, -1 when the file cannot be written.
    return conf_write_file(file, cfg_to_bytes(rec)) ? 0 : -1;
}

int ini2struct(ConfigRecord& rec, const std::string& file) {
    std::string bytes;
    // -1 when the file cannot be read, otherwise the result of cfg_from_bytes.
    if (!conf_read_file(file, bytes)) return -1;
    return cfg_from_bytes(rec, bytes);
}
