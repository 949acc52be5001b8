/*
 * Parses comma-separated fault settings, such as "drop=10%,delay=2s,refuse=down", into a Faults
 * record and describes a record back in the same syntax. faults_apply works on a copy and commits
 * it only when every item parses, so a bad item changes nothing. STEPS ties each refusable FTP
 * step's name to its command code and refusal bit, which refuse_bit looks up for requests.
 * faults_corrupt damages an outgoing datagram according to a Malformed setting.
 */
#include "sim.h"

#include "proc/packet.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

bool parse_int(std::string_view s, int& out) {
    if (s.empty()) return false;
    const char* end = s.data() + s.size();
    // The whole text must be a number. A leading '-' parses, but empty input, spaces and trailing
    // characters fail.
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end;
}

// "500", "500ms" or "2s" as milliseconds.
bool parse_ms(std::string_view s, int& ms) {
    int scale = 1;
    // "ms" is tested before "s" because "500ms" also ends in 's'.
    if (s.ends_with("ms")) {
        s.remove_suffix(2);
    } else if (s.ends_with("s")) {
        s.remove_suffix(1);
        scale = 1000;
    }
    int v = 0;
    // The bound keeps the result at most 3600000 ms (one hour) and keeps v * scale within int. For
    // example, "2s" gives 2000.
    if (!parse_int(s, v) || v < 0 || v > 3600000 / scale) return false;
    ms = v * scale;
    return true;
}

struct StepName {
    const char* name;
    std::uint16_t code;
    std::uint16_t bit;
};
// A step's name is the word used in refuse=, and its code is the request code execute_ftp checks.
constexpr StepName STEPS[] = {
    {"port", 3, REFUSE_PORT}, {"pasv", 4, REFUSE_PASV}, {"code", 5, REFUSE_CODE},
    {"data", 6, REFUSE_DATA}, {"up", 7, REFUSE_UP},     {"down", 8, REFUSE_DOWN},
    {"log", 101, REFUSE_LOG},
};

bool parse_bytes(std::string_view s, long long& v) {
    long long scale = 1;
    if (s.ends_with("k") || s.ends_with("K")) {
        scale = 1024;
        s.remove_suffix(1);
    } else if (s.ends_with("m") || s.ends_with("M")) {
        scale = 1024 * 1024;
        s.remove_suffix(1);
    }
    int n = 0;
    if (!parse_int(s, n) || n < 0) return false;
    // Example: "64k" gives 65536 and "2M" gives 2097152. The product is computed in long long.
    v = n * scale;
    return true;
}

std::string apply_transfer(Faults& f, std::string_view kind, std::string_view value,
                           const std::string& bad) {
    // Names joined by '+' are OR-ed together, and the result replaces any earlier refusal set
    // rather than adding to it. An empty name, as in "down++up", is rejected.
    if (kind == "refuse") {
        std::uint16_t bits = 0;
        while (!value.empty()) {
            const std::size_t plus = value.find('+');
            const std::string_view step = value.substr(0, plus);
            const auto* s = std::find_if(std::begin(STEPS), std::end(STEPS),
                                         [step](const StepName& n) { return step == n.name; });
            if (s == std::end(STEPS)) return bad + ": refuse=port+pasv+data+code+log+down+up";
            bits |= s->bit;
            if (plus == std::string_view::npos) break;
            value.remove_prefix(plus + 1);
        }
        if (!bits) return bad + ": refuse names the steps, e.g. refuse=down";
        f.refuse = bits;
    } else if (kind == "stall") {
        const std::size_t slash = value.find('/');
        // Without "/MS" the stall lasts 10000 ms.
        int ms = 10000;
        // stall_at may already be written when the item is rejected. That is harmless because
        // faults_apply discards the whole copy on error.
        if (!parse_bytes(value.substr(0, slash), f.stall_at) ||
            (slash != std::string_view::npos && !parse_ms(value.substr(slash + 1), ms))) {
            return bad + ": stall=BYTES[/MS]";
        }
        f.stall_ms = ms;
    } else if (kind == "close") {
        if (!parse_bytes(value, f.close_at)) return bad + ": close=BYTES";
    } else if (kind == "pasv") {
        if (value == "noport")
            f.pasv = PasvFault::noport;
        else if (value == "zero")
            f.pasv = PasvFault::zero;
        else if (value == "dead")
            f.pasv = PasvFault::dead;
        else if (value == "none")
            f.pasv = PasvFault::none;
        else
            return bad + ": pasv=noport|zero|dead";
    } else {
        return bad + ": unknown kind (drop, delay, nak, silent, malformed, refuse, stall, close, "
                     "pasv, none)";
    }
    return {};
}

const char* pasv_name(PasvFault p) {
    switch (p) {
    case PasvFault::none:
        return "none";
    case PasvFault::noport:
        return "noport";
    case PasvFault::zero:
        return "zero";
    case PasvFault::dead:
        return "dead";
    }
    return "?";
}

std::string apply_one(Faults& f, std::string_view item) {
    const std::size_t eq = item.find('=');
    const std::string_view kind = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    const std::string bad = "bad fault \"" + std::string(item) + "\"";
    if (kind == "none" || kind == "clear") {
        // "none" or "clear" resets every fault, and later items in the same list apply on top.
        f = Faults{};
    } else if (kind == "drop") {
        std::string_view v = value;
        if (v.ends_with("%")) v.remove_suffix(1);
        int pct = 0;
        if (!parse_int(v, pct) || pct < 0 || pct > 100) return bad + ": drop takes 0 to 100 (%)";
        f.drop_pct = pct;
    } else if (kind == "delay") {
        if (!parse_ms(value, f.delay_ms)) return bad + ": delay takes milliseconds";
    } else if (kind == "nak") {
        const std::size_t slash = value.find('/');
        int s = 0;
        if (!parse_int(value.substr(0, slash), s) || s < 0 || s > 65535) {
            return bad + ": nak takes the seconds of the wait, 0 to 65535";
        }
        f.nak_s = s;
        // The final reply delay defaults to 1000 ms. "never" stores -1, which emit_late reads as
        // withholding every late reply.
        f.nak_final_ms = 1000;
        if (slash != std::string_view::npos) {
            const std::string_view after = value.substr(slash + 1);
            if (after == "never") {
                f.nak_final_ms = -1;
            } else if (!parse_ms(after, f.nak_final_ms)) {
                return bad + ": nak=S/MS or nak=S/never";
            }
        }
    } else if (kind == "silent") {
        // A bare "silent" or "silent=1" turns it on, and "silent=0" turns it off.
        if (!value.empty() && value != "1" && value != "0") return bad;
        f.silent = value != "0";
    } else if (kind == "malformed") {
        if (value == "version")
            f.malformed = Malformed::version;
        else if (value == "type")
            f.malformed = Malformed::type;
        else if (value == "seq")
            f.malformed = Malformed::seq;
        else if (value == "length")
            f.malformed = Malformed::length;
        else if (value == "args")
            f.malformed = Malformed::args;
        else if (value == "none")
            f.malformed = Malformed::none;
        else
            return bad + ": malformed=version|type|seq|length|args";
    } else {
        return apply_transfer(f, kind, value, bad);
    }
    return {};
}

} // namespace

// Returns 0 for a code that is not a refusable step, so such requests are never refused by this
// fault.
std::uint16_t refuse_bit(std::uint16_t code) {
    for (const StepName& s : STEPS) {
        if (s.code == code) return s.bit;
    }
    return 0;
}

std::string faults_apply(Faults& f, std::string_view list) {
    // Items are applied to a copy, so a failing item leaves f exactly as it was.
    Faults next = f;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) {
            std::string err = apply_one(next, item);
            if (!err.empty()) return err;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    f = next;
    return {};
}

const char* malformed_name(Malformed m) {
    switch (m) {
    case Malformed::none:
        return "none";
    case Malformed::version:
        return "version";
    case Malformed::type:
        return "type";
    case Malformed::seq:
        return "seq";
    case Malformed::length:
        return "length";
    case Malformed::args:
        return "args";
    }
    return "?";
}

// Only settings that differ from their defaults appear. The output uses forms the parsers above
// accept, so it can be fed back to faults_apply.
std::string faults_describe(const Faults& f) {
    std::string s;
    auto add = [&s](const std::string& item) {
        if (!s.empty()) s += ',';
        s += item;
    };
    if (f.drop_pct) add("drop=" + std::to_string(f.drop_pct) + "%");
    if (f.delay_ms) add("delay=" + std::to_string(f.delay_ms) + "ms");
    if (f.nak_s) {
        add("nak=" + std::to_string(f.nak_s) + "/" +
            (f.nak_final_ms < 0 ? std::string("never") : std::to_string(f.nak_final_ms)));
    }
    if (f.silent) add("silent");
    if (f.malformed != Malformed::none)
        add(std::string("malformed=") + malformed_name(f.malformed));
    if (f.refuse) {
        std::string steps;
        for (const StepName& st : STEPS) {
            if (f.refuse & st.bit) steps += (steps.empty() ? "" : "+") + std::string(st.name);
        }
        add("refuse=" + steps);
    }
    if (f.stall_at >= 0)
        add("stall=" + std::to_string(f.stall_at) + "/" + std::to_string(f.stall_ms));
    if (f.close_at >= 0) add("close=" + std::to_string(f.close_at));
    if (f.pasv != PasvFault::none) add(std::string("pasv=") + pasv_name(f.pasv));
    return s;
}

void faults_corrupt(std::vector<std::uint8_t>& d, Malformed m) {
    // A datagram shorter than the header is left untouched.
    if (d.size() < static_cast<std::size_t>(PKT_HEADER)) return;
    packet* p = reinterpret_cast<packet*>(d.data());
    switch (m) {
    case Malformed::none:
        break;
    case Malformed::version:
        p->version = PKT_VERSION + 1;
        break;
    case Malformed::type: // looks like a request
        p->flags |= PKT_F_REQUEST;
        break;
    case Malformed::seq:
        // Flipping the top bit makes the reply's sequence number match no outstanding request.
        p->seq ^= 0x80000000u;
        break;
    case Malformed::length: // the header claims one byte more than the datagram holds
        p->len = static_cast<std::uint16_t>(p->len + 1);
        break;
    case Malformed::args: {
        // A valid datagram whose argument list starts with an impossible length byte: every
        // lookup stops at once with bytes left over.
        d.insert(d.begin() + PKT_HEADER, std::uint8_t{1});
        // The pointer is taken again because the insert may have reallocated the buffer.
        p = reinterpret_cast<packet*>(d.data());
        p->len = static_cast<std::uint16_t>(p->len + 1);
        break;
    }
    }
}
