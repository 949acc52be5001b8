#pragma once
// Waiting in tests that run the real event loop, and tidying a device record's channels.

#include "proc/udp.h"
#include "syswin/timer.h"

#include <cstdint>
#include <functional>

// Serves events until `pred` holds or `max_ms` passed; false on the time-out.
inline bool serve_until(const std::function<bool()>& pred, int max_ms) {
    const std::int64_t end = timer_now_ms() + max_ms;
    while (!pred()) {
        if (timer_now_ms() > end) return false;
        sys_wait_ms(5);
    }
    return true;
}

// Closes every channel the device still has open, as its owner would before it goes.
inline void close_channels(device& d) {
    for (uchannel*& ch : d.uchannel) {
        if (ch) uchannel_close(ch, true);
    }
}
