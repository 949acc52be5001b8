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
