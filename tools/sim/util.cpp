#include "sim.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace {

bool g_quiet = false;

void vlog(FILE* to, const char* prefix, const char* format, va_list ap) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    char line[1024];
    std::vsnprintf(line, sizeof line, format, ap);
    std::fprintf(to, "%s %s%s\n", stamp, prefix, line);
    std::fflush(to);
}

} // namespace

std::string ip_text(std::uint32_t ip) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                  ip & 0xFF);
    return buf;
}

bool ip_parse(std::string_view text, std::uint32_t& ip) {
    std::uint32_t v = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        unsigned octet = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            octet = octet * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (octet > 255 || digits > 3) return false;
        v = v << 8 | octet;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    ip = v;
    return true;
}

std::string mac_text(const std::uint8_t mac[6]) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

bool mac_parse(std::string_view text, std::uint8_t mac[6]) {
    if (text.size() != 17) return false;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint8_t out[6];
    for (int i = 0; i < 6; ++i) {
        const int hi = hex(text[i * 3]), lo = hex(text[i * 3 + 1]);
        if (hi < 0 || lo < 0) return false;
        if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    for (int i = 0; i < 6; ++i) mac[i] = out[i];
    return true;
}

void sim_log_set_quiet(bool quiet) {
    g_quiet = quiet;
}

void sim_log(const char* format, ...) {
    if (g_quiet) return;
    va_list ap;
    va_start(ap, format);
    vlog(stdout, "", format, ap);
    va_end(ap);
}

void sim_warn(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlog(stderr, "warning: ", format, ap);
    va_end(ap);
}
