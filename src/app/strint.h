#pragma once
// The one strict integer conversion for text fields (port numbers, time-outs, line counts,
// intervals). The whole text must be a number: optional blanks around it, an optional sign,
// then decimal digits, or "$" / "0x" followed by hex digits. Anything else, or a value outside
// the 32-bit signed range, is a conversion error; the caller then leaves its setting or field
// unchanged and shows `error` (one wording everywhere).

#include <cstdint>
#include <string>
#include <string_view>

struct StrictInt {
    bool ok = false;
    std::int32_t value = 0;
    std::string error; // "'<text>' is not a valid integer value" when !ok (UTF-8, as given)
};

StrictInt strict_int(std::string_view text);

// The same, and the value must lie in [lo, hi]; otherwise the error names the range:
// "'<text>' is not in the range <lo>..<hi>".
StrictInt strict_int_in(std::string_view text, std::int64_t lo, std::int64_t hi);
