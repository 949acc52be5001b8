/*
 * Formats a time as local-time UTF-8 text. The C/POSIX time locale gets the ISO form; any other
 * locale gets its own date and time from the wide-character strftime, whose code points are
 * encoded to UTF-8 one by one.
 */
#include "app/timetext.h"

#include <clocale>
#include <cstring>
#include <cwchar>

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

bool time_locale_is_c(const char* name) {
    // A null locale name is treated as C, and names beginning "C." also count as C, so they get
    // the ISO form.
    if (!name) return true;
    return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

std::string time_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (time_locale_is_c(std::setlocale(LC_TIME, nullptr))) {
        char buf[32];
        const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buf, n);
    }
    // The wide form does not depend on the locale's byte encoding (UTF-8, GB18030, ...).
    wchar_t wide[128];
    // wcsftime returns 0 when the text does not fit in 128 wide characters, which gives an empty
    // result.
    const std::size_t n = std::wcsftime(wide, sizeof wide / sizeof wide[0], L"%x %X", &tm);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) append_utf8(out, static_cast<char32_t>(wide[i]));
    return out;
}
