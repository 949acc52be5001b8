#include "syswin/gbk.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace {

// iconv descriptors are not thread-safe; the file service threads may decode too.
struct Converter {
    iconv_t cd;
    std::mutex mutex;
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter() {
        if (cd != (iconv_t)-1) iconv_close(cd);
    }
};

// Bytes to skip past an undecodable unit starting at `p` (at most `left`).
using SkipFn = std::size_t (*)(const unsigned char* p, std::size_t left);

// GBK: one byte, so the byte after a bad lead byte is read again on its own.
std::size_t skip_one(const unsigned char*, std::size_t) {
    return 1;
}

// UTF-8: the whole character (lead byte and its continuation bytes), so a character GBK cannot
// hold becomes one '?'.
std::size_t skip_utf8_char(const unsigned char* p, std::size_t left) {
    std::size_t n = 1;
    while (n < left && n < 4 && (p[n] & 0xC0) == 0x80) ++n;
    return n;
}

// Converts `in`, replacing each undecodable unit with `replacement`.
std::string convert(Converter& c, std::string_view in, std::string_view replacement, SkipFn skip) {
    std::string out;
    if (c.cd == (iconv_t)-1) {
        return std::string(in);
    }
    std::lock_guard lock(c.mutex);
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    out.reserve(in.size() * 3 / 2 + 4);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[512];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(c.cd, &src, &left, &dst, &room);
        out.append(buf, dst - buf);
        if (r != (size_t)-1) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (truncated at the end): replace one byte and go on.
        out.append(replacement);
        std::size_t n = skip(reinterpret_cast<const unsigned char*>(src), left);
        src += n;
        left -= n;
        iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(c.cd, nullptr, nullptr, &dst, &room);
    out.append(buf, dst - buf);
    return out;
}

bool is_ascii(std::string_view s) {
    for (unsigned char ch : s) {
        if (ch >= 0x80) return false;
    }
    return true;
}

} // namespace

std::string gbk_to_utf8(std::string_view gbk) {
    static Converter c("UTF-8", "GBK");
    // Plain ASCII needs no conversion; most device texts are.
    if (is_ascii(gbk)) return std::string(gbk);
    return convert(c, gbk, "\xEF\xBF\xBD", skip_one);
}

std::string utf8_to_gbk(std::string_view utf8) {
    static Converter c("GBK", "UTF-8");
    if (is_ascii(utf8)) return std::string(utf8);
    return convert(c, utf8, "?", skip_utf8_char);
}

std::size_t gbk_cut_len(std::string_view gbk, std::size_t max_bytes) {
    // Walk from the start: a byte 0x81..0xFE opens a double-byte character.
    std::size_t i = 0;
    while (i < gbk.size()) {
        unsigned char ch = static_cast<unsigned char>(gbk[i]);
        std::size_t w = (ch >= 0x81 && ch <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
        if (i + w > max_bytes) break;
        i += w;
    }
    return i;
}

std::size_t gbk_copy(char* dst, std::size_t cap, std::string_view gbk) {
    if (cap == 0) return 0;
    std::size_t n = gbk_cut_len(gbk, cap - 1);
    std::memcpy(dst, gbk.data(), n);
    dst[n] = '\0';
    return n;
}
