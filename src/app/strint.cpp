/*
 * Converts a text field to a 32-bit signed integer: blanks at both ends are trimmed, a sign is
 * taken, then "$" or "0x" switches to base 16, and the digits are summed in 64 bits. Any leftover
 * character or out-of-range value yields the one error wording. strict_int_in adds a bound check
 * on a successful result.
 */
#include "app/strint.h"

#include <cstdio>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

int digit_value(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // Hex letters get values 10-15, so in base 10 they fall at or above the base and are rejected
    // like any other non-digit.
    return v < base ? v : -1;
}

StrictInt fail(std::string_view text) {
    StrictInt r;
    r.error = "'" + std::string(text) + "' is not a valid integer value";
    return r;
}

} // namespace

StrictInt strict_int(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is an error.
    if (s.empty()) return fail(text);
    std::int64_t value = 0;
    for (char c : s) {
        int d = digit_value(c, base);
        if (d < 0) return fail(text);
        value = value * base + d;
        // Stopping at 2^31 keeps long digit strings from overflowing the 64-bit sum. 2^31 itself
        // passes so that "-2147483648" negates to INT32_MIN, while "2147483648" fails the check
        // below.
        if (value > 0x80000000LL) return fail(text);
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return fail(text);
    StrictInt r;
    r.ok = true;
    r.value = static_cast<std::int32_t>(value);
    return r;
}

StrictInt strict_int_in(std::string_view text, std::int64_t lo, std::int64_t hi) {
    StrictInt r = strict_int(text);
    // Only a successful conversion is range-checked; a conversion error keeps its own wording.
    if (r.ok && (r.value < lo || r.value > hi)) {
        char range[64];
        std::snprintf(range, sizeof range, "%lld..%lld", static_cast<long long>(lo),
                      static_cast<long long>(hi));
        r.ok = false;
        r.error = "'" + std::string(text) + "' is not in the range " + range;
    }
    return r;
}
