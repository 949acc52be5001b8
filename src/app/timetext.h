#pragma once
// Date and time as the console shows them: the log's time stamp, the remark of a device and
// the syslog table all use this one text.

#include <ctime>
#include <string>

// `t` in local time as UTF-8 text: "date time" in the user's locale (LC_TIME), or ISO 8601
// ("2026-12-12 18:59:07") when that locale is C or POSIX, whose short date is ambiguous.
std::string time_text(std::time_t t);

// Whether `locale_name` (as setlocale reports it) is the C/POSIX locale.
bool time_locale_is_c(const char* locale_name);
