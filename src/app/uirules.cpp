#include "app/uirules.h"

#include <arpa/inet.h>

ScanRangeCheck scan_range_check(const char* start, const char* end, std::uint32_t* first,
                                std::uint32_t* total) {
    const in_addr_t a = inet_addr(start);
    if (a == INADDR_NONE) return SR_BAD_START;
    const in_addr_t b = inet_addr(end);
    if (b == INADDR_NONE) return SR_BAD_END;
    const std::uint32_t from = ntohl(a), to = ntohl(b);
    // The range may span the whole space except its last address; its length is taken as a
    // signed 32-bit value, as the scan counts it.
    if (static_cast<std::int32_t>(to - from) < 0) return SR_REVERSED;
    *first = from;
    *total = to - from + 1;
    return SR_OK;
}

int scan_pause_ms(int position) {
    static const int pauses[] = {1000, 100, 10, 1};
    if (position < 0) position = 0;
    if (position > 3) position = 3;
    return pauses[position];
}

GridActions grid_actions(int count, int first, int last, const std::uint8_t* mac) {
    if (first < 0) first = 0;
    if (last > count - 1) last = count - 1;
    GridActions a{};
    a.updateAll = count > 0;
    a.update = a.indicate = last >= first;
    bool any = false;
    if (mac) {
        for (int i = 0; i < 6; ++i) any = any || mac[i] != 0;
    }
    a.reset = first == last && last >= 0 && any;
    return a;
}

const char* scan_rate_words(int position) {
    static const char* const words[] = {"每秒约1个地址 (最慢)", "每秒约10个地址", "每秒约100个地址",
                                        "每秒约1000个地址 (最快)"};
    if (position < 0) position = 0;
    if (position > 3) position = 3;
    return words[position];
}

ResetFieldsCheck reset_fields_check(const char* ip, const char* mask) {
    const in_addr_t a = inet_addr(ip);
    if (a == INADDR_NONE || a == 0) return RF_BAD_IP;
    const in_addr_t m = inet_addr(mask);
    // The device takes the mask as a number where 255.255.255.255 cannot be told from garbage.
    if (m == INADDR_NONE || m == 0) return RF_BAD_MASK;
    const std::uint32_t host_mask = ~ntohl(m);
    if ((host_mask & (host_mask + 1)) != 0) return RF_BAD_MASK; // ones not contiguous
    const std::uint32_t host = ntohl(a) & host_mask;
    if (host_mask > 1 && (host == 0 || host == host_mask)) return RF_NOT_HOST;
    return RF_OK;
}
