#pragma once
// Assertions for programming errors only: device and network faults are logged and reported as
// results, never asserted. The message names the condition and the unit, e.g.
//   VASSERT(val < 256, "proc/packet");   ->   assertion "val<256" failed in proc/packet
// The condition text is given separately where the code's spelling differs from the message.

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void vassert_fail(const char* cond, const char* unit, const char* file,
                                      int line) {
    std::fprintf(stderr, "assertion \"%s\" failed in %s (%s:%d)\n", cond, unit, file, line);
    std::fflush(stderr);
    std::abort();
}

// VASSERT_MSG(cond, "text", "unit"): checks `cond`, reports "text".
#define VASSERT_MSG(cond, text, unit)                                                              \
    ((cond) ? static_cast<void>(0) : vassert_fail(text, unit, __FILE__, __LINE__))
#define VASSERT(cond, unit) VASSERT_MSG(cond, #cond, unit)
