#include "app/syslog.h"

#include "app/timetext.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"

#include <algorithm>
#include <cstring>

std::size_t SyslogStore::add(std::time_t time, std::uint32_t ip, std::string_view payload) {
    const std::size_t size = payload.size();
    if (blocks_.empty() || used_ + size > block_size_) {
        // A payload never spans two blocks; one larger than a block gets a block of its own.
        block_size_ = std::max(BLOCK, size);
        blocks_.push_back(std::make_unique<char[]>(block_size_));
        used_ = 0;
    }
    if (size) std::memcpy(blocks_.back().get() + used_, payload.data(), size);
    const std::uint64_t offset = (static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | used_;
    used_ += size;
    rows_.push_back(
        Row{static_cast<std::int64_t>(time), offset, ip, static_cast<std::uint32_t>(size)});
    return rows_.size() - 1;
}

void SyslogStore::clear() {
    first_number_ += rows_.size();
    rows_.clear();
    rows_.shrink_to_fit();
    blocks_.clear();
    used_ = 0;
    block_size_ = 0;
}

std::string_view SyslogStore::payload(std::size_t i) const {
    const Row& r = rows_[i];
    const char* block = blocks_[r.offset >> 32].get();
    return {block + (r.offset & 0xFFFFFFFFu), r.size};
}

std::size_t SyslogStore::memory() const {
    return rows_.capacity() * sizeof(Row) + (blocks_.size() - (blocks_.empty() ? 0 : 1)) * BLOCK +
           block_size_;
}

std::string syslog_time_text(std::time_t t) {
    return time_text(t);
}

std::string syslog_display_text(std::string_view payload) {
    const std::string utf8 = gbk_to_utf8(payload);
    std::string out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            // U+2400 + c ("SYMBOL FOR ..."); DEL is U+2421.
            const unsigned cp = c == 0x7F ? 0x2421 : 0x2400 + c;
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += ch;
        }
    }
    return out;
}

std::string syslog_file_text(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    for (const char ch : payload) {
        const auto c = static_cast<unsigned char>(ch);
        // "#" itself is escaped too, so every "#" in the file starts an escape.
        if ((c < 0x20 && c != '\t') || c == 0x7F || c == '#') {
            out += '#';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        } else {
            out += ch;
        }
    }
    return out;
}

std::string syslog_file_line(std::string_view time, std::uint32_t ip, std::string_view payload) {
    std::string line;
    line.reserve(time.size() + payload.size() + 20);
    line += time;
    line += ' ';
    line += ip_to_text(ip);
    line += ' ';
    line += syslog_file_text(payload);
    line += '\n';
    return line;
}

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes of the GBK character at `p` as the decoder reads it: two for a lead byte with a valid
// trail byte, else one.
std::size_t gbk_char_len(std::string_view s, std::size_t p) {
    const auto lead = static_cast<unsigned char>(s[p]);
    if (lead < 0x81 || lead == 0xFF || p + 1 >= s.size()) return 1;
    const auto trail = static_cast<unsigned char>(s[p + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

// `s` with its single-byte letters lowered; double-byte characters untouched.
std::string gbk_ascii_lower(std::string_view s) {
    std::string out(s);
    for (std::size_t p = 0; p < out.size();) {
        const std::size_t n = gbk_char_len(out, p);
        if (n == 1) out[p] = ascii_lower(out[p]);
        p += n;
    }
    return out;
}

// "%d.%d.%d.%d" into `buf` without allocating: the filter formats every row's address.
std::size_t ip_text(std::uint32_t ip, char* buf) {
    std::size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned b = (ip >> shift) & 255;
        if (b >= 100) buf[n++] = static_cast<char>('0' + b / 100);
        if (b >= 10) buf[n++] = static_cast<char>('0' + b / 10 % 10);
        buf[n++] = static_cast<char>('0' + b % 10);
        if (shift) buf[n++] = '.';
    }
    return n;
}

// Whether `hay` holds `folded` (every letter lowered) when its letters are lowered too, at any
// byte. A quick test that lets most rows go without walking their characters.
bool contains_folded(std::string_view hay, std::string_view folded) {
    if (folded.size() > hay.size()) return false;
    const char first = folded[0];
    const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
    const char* p = hay.data();
    const char* const end = hay.data() + (hay.size() - folded.size()) + 1;
    while (p < end) {
        const auto left = static_cast<std::size_t>(end - p);
        auto* a = static_cast<const char*>(std::memchr(p, first, left));
        auto* b = upper != first ? static_cast<const char*>(std::memchr(p, upper, left)) : nullptr;
        const char* c = !a ? b : !b ? a : std::min(a, b);
        if (!c) return false;
        std::size_t j = 1;
        while (j < folded.size() && ascii_lower(c[j]) == folded[j]) ++j;
        if (j == folded.size()) return true;
        p = c + 1;
    }
    return false;
}

} // namespace

SyslogFilter::SyslogFilter(std::string_view utf8) : empty_(utf8.empty()) {
    // Only digits and dots can be part of an address text.
    if (utf8.find_first_not_of("0123456789.") == std::string_view::npos) address_ = utf8;
    const std::string gbk = utf8_to_gbk(utf8);
    in_gbk_ = gbk_to_utf8(gbk) == utf8;
    gbk_ = gbk_ascii_lower(gbk);
    for (const char c : gbk) folded_ += ascii_lower(c);
}

bool SyslogFilter::matches(std::uint32_t ip, std::string_view payload) const {
    if (empty_) return true;
    if (!address_.empty()) {
        char buf[16];
        if (std::string_view(buf, ip_text(ip, buf)).find(address_) != std::string_view::npos) {
            return true;
        }
    }
    if (!in_gbk_ || !contains_folded(payload, folded_)) return false;
    // Tried only where a character starts, so no match begins inside a double-byte character;
    // from there the needle's own characters keep both sides in step.
    const std::size_t n = gbk_.size();
    for (std::size_t p = 0; p + n <= payload.size(); p += gbk_char_len(payload, p)) {
        std::size_t j = 0;
        while (j < n) {
            const std::size_t len = gbk_char_len(gbk_, j);
            if (len == 1) {
                if (ascii_lower(payload[p + j]) != gbk_[j]) break;
            } else if (payload[p + j] != gbk_[j] || payload[p + j + 1] != gbk_[j + 1]) {
                break;
            }
            j += len;
        }
        if (j >= n) return true;
    }
    return false;
}

SyslogPriority syslog_priority(std::string_view payload) {
    if (payload.size() < 3 || payload[0] != '<') return {};
    int value = 0;
    std::size_t i = 1;
    for (; i < payload.size() && i <= 4 && payload[i] >= '0' && payload[i] <= '9'; ++i) {
        value = value * 10 + (payload[i] - '0');
    }
    // One to three digits, no leading zero but for "<0>", then ">".
    const std::size_t digits = i - 1;
    if (digits == 0 || digits > 3 || i >= payload.size() || payload[i] != '>') return {};
    if (digits > 1 && payload[1] == '0') return {};
    if (value > 191) return {};
    return {value / 8, value % 8};
}

std::string syslog_priority_text(SyslogPriority p) {
    static const char* const FACILITIES[24] = {
        "kern",   "user",   "mail",     "daemon", "auth",   "syslog", "lpr",    "news",
        "uucp",   "cron",   "authpriv", "ftp",    "ntp",    "audit",  "alert",  "clock",
        "local0", "local1", "local2",   "local3", "local4", "local5", "local6", "local7"};
    static const char* const SEVERITIES[8] = {"emerg",   "alert",  "crit", "err",
                                              "warning", "notice", "info", "debug"};
    if (p.facility < 0 || p.facility > 23 || p.severity < 0 || p.severity > 7) return {};
    return std::string(FACILITIES[p.facility]) + "." + SEVERITIES[p.severity];
}
