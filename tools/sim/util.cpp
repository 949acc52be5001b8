/*
 * Writes time-stamped log lines: sim_log to stdout unless quiet, sim_warn always to stderr with a
 * "warning: " prefix, both formatted by vlog.
 */
#include "sim.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace {

bool g_quiet = false;

// The stamp is local HH:MM:SS.mmm; messages are cut at 1023 bytes, and each line is flushed so a
// reader of the pipe sees it at once.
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
