// Serial port statistics reports.

#include "proc/serstat.h"

#include "proc/packet.h"

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    // p[3] is widened to unsigned before the 24-bit shift so a top byte of 0x80 or more stays out
    // of int's sign bit; bytes 01 02 03 04 give 0x04030201.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

const char* serstat_mode_name(int code) {
    switch (code) {
    case 0:
        return "关闭";
    case 1:
        return "未知";
    case 2:
        return "TEST";
    case 10:
        return "terminal";
    case 11:
        return "raw";
    case 12:
        return "console";
    case 13:
        return "rtelnet";
    case 14:
        return "uc";
    case 15:
        return "us";
    case 20:
        return "dial";
    }
    return "UNKNOWN";
}

const char* serstat_line_word(std::uint32_t lines, serstat_signal signal) {
    static const char* const WORDS[] = {"n", "Y", "-", "error"};
    return WORDS[(lines >> signal) & 3];
}

serstat_status serstat_read(const packet* report, int port, serstat_port& out) {
    if (!report || port < 1 || port > SERSTAT_MAX_PORTS) return SS_ABSENT;
    int len = 0;
    const std::uint8_t* v =
        pkt_find(report, static_cast<std::uint8_t>(SERSTAT_ARG_BASE + port - 1), &len);
    if (!v) return SS_ABSENT;
    // The fixed part is a version byte, a mode byte, then four 32-bit counters at offsets 2, 6, 10
    // and 14: 18 bytes.
    if (len < SERSTAT_HEAD) return SS_SHORT;
    if (v[0] != 1) return SS_VERSION;
    out.mode = v[1];
    out.send = le32(v + 2);
    out.recv = le32(v + 6);
    out.rerror = le32(v + 10);
    out.lines = le32(v + 14);
    out.has_text = len > SERSTAT_HEAD;
    // Assigned even when empty, so text from an earlier report in out is cleared.
    out.text.assign(reinterpret_cast<const char*>(v + SERSTAT_HEAD),
                    static_cast<std::size_t>(len - SERSTAT_HEAD));
    return SS_OK;
}

bool serstat_has_data(const packet* reply) {
    if (!reply) return false;
    for (int port = 1; port <= SERSTAT_MAX_PORTS; ++port) {
        int len = 0;
        if (pkt_find(reply, static_cast<std::uint8_t>(SERSTAT_ARG_BASE + port - 1), &len) &&
            len >= SERSTAT_HEAD) {
            return true;
        }
    }
    return false;
}

std::uint32_t serstat_mask(const bool* ticked, int count) {
    std::uint32_t mask = 0;
    for (int i = 0; i < count && i < SERSTAT_MAX_PORTS; ++i) {
        // ticked[0] sets bit 0 for port 1; the loop stops at i = 31, so the shift never exceeds
        // 31.
        if (ticked[i]) mask |= 1u << i;
    }
    return mask;
}
