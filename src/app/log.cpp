#include "app/log.h"

#include "app/settings.h"
#include "app/timetext.h"
#include "syswin/home.h"
#include "syswin/sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr std::uint32_t RGB_RED = 0xFF0000, RGB_ORANGE = 0xFF8000, RGB_GREEN = 0x008000,
                        RGB_BLACK = 0x000000, RGB_MAROON = 0x800000;

struct LogState {
    int mask = 199;
    LogView* view = nullptr;
    FILE* file = nullptr;
};

LogState& state() {
    static LogState s;
    return s;
}

void emit(std::string_view line, std::uint32_t rgb) {
    LogState& s = state();
    if (s.view) s.view->log_append(line, rgb);
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        std::fputc('\n', s.file);
    }
}

std::string stamp_if_on() {
    if (!(state().mask & LOG_TIME)) return {};
    char buf[64];
    int n = log_time_stamp(buf, sizeof buf);
    return std::string(buf, n);
}

} // namespace

void log_init(int saved_mask, bool debug) {
    state().mask = debug ? saved_mask : saved_mask & ~(LOG_COMM | LOG_DEBUG | LOG_COMMAND);
    // The socket layer reports here: datagram dumps and its own lines.
    sock_set_log_hook({log_dump, [](SockLine kind, const char* text) {
                           log_msg(kind == SockLine::Error ? LOG_ERROR : LOG_COMM, "%s", text);
                       }});
    log_apply_file_option();
}

void log_shutdown() {
    LogState& s = state();
    s.view = nullptr;
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

void log_attach(LogView* view) {
    state().view = view;
}

int log_active_mask() {
    return state().mask;
}

void log_set_bit(int bit, bool on) {
    LogState& s = state();
    if (on) {
        s.mask |= bit;
        if (g_settings) g_settings->logmask |= bit;
    } else {
        s.mask &= ~bit;
        if (g_settings) g_settings->logmask &= ~bit;
    }
    log_apply_file_option();
}

void log_apply_file_option() {
    LogState& s = state();
    if ((s.mask & LOG_FILE) && !s.file) {
        s.file = std::fopen(home_file("vantorm.log").c_str(), "a");
        if (!s.file) log_msg(LOG_ERROR, "open vantorm.log for append failed.");
    } else if (!(s.mask & LOG_FILE) && s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

bool log_file_open() {
    return state().file != nullptr;
}

const char* log_label(int level) {
    if (level & LOG_ERROR) return "ERROR";
    if (level & LOG_WARNING) return "WARNING";
    if (level & LOG_INFO) return "INFO";
    if (level & LOG_DEBUG) return "DEBUG";
    if (level & LOG_COMMAND) return "COMMAND";
    return "???";
}

std::uint32_t log_colour(int level) {
    if (level & LOG_ERROR) return RGB_RED;
    if (level & LOG_WARNING) return RGB_ORANGE;
    if (level & LOG_INFO) return RGB_GREEN;
    if (level & (LOG_DEBUG | LOG_COMMAND)) return RGB_MAROON;
    return RGB_BLACK;
}

std::string log_format_line(int level, std::string_view stamp, std::string_view message) {
    std::string line;
    line.reserve(stamp.size() + 12 + message.size());
    if (!stamp.empty()) {
        line += stamp;
        line += "  ";
    }
    char label[32];
    std::snprintf(label, sizeof label, "%8s  ", log_label(level));
    line += label;
    line += message;
    if (line.size() > LOG_LINE_MAX) line.resize(LOG_LINE_MAX);
    return line;
}

std::vector<std::string> log_format_dump(int direction, const std::uint8_t* bytes, int count,
                                         std::uint32_t ip, int port, std::string_view stamp) {
    std::vector<std::string> lines;
    char buf[128];
    std::string head;
    if (!stamp.empty()) {
        head += stamp;
        head += "  ";
    }
    std::snprintf(buf, sizeof buf, direction == 0 ? "send %d bytes to " : "receive %d bytes from ",
                  count);
    head += buf;
    head += ip_to_text(ip);
    head += ':';
    head += std::to_string(port);
    lines.push_back(std::move(head));
    for (int off = 0; off < count; off += 16) {
        std::snprintf(buf, sizeof buf, " %04x ", off);
        std::string line = buf;
        for (int i = off; i < count && i < off + 16; ++i) {
            std::snprintf(buf, sizeof buf, "%02X%c", bytes[i], i - off == 7 ? '-' : ' ');
            line += buf;
        }
        if (line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

void log_msg(int level, const char* format, ...) {
    LogState& s = state();
    if (!(level & s.mask)) return;
    char message[LOG_LINE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    emit(log_format_line(level, stamp_if_on(), message), log_colour(level));
    if (s.file) std::fflush(s.file);
    if (s.view) s.view->log_scroll_end();
}

void log_dump(int direction, const void* bytes, int count, std::uint32_t ip, int port) {
    LogState& s = state();
    if (!(s.mask & LOG_COMM) || count < 0) return;
    for (const std::string& line : log_format_dump(
             direction, static_cast<const std::uint8_t*>(bytes), count, ip, port, stamp_if_on())) {
        emit(line, RGB_MAROON);
    }
    if (s.file) std::fflush(s.file);
    if (s.view) s.view->log_scroll_end();
}

int log_time_stamp(char* buf, std::size_t size) {
    if (size == 0) return 0;
    const std::string text = time_text(std::time(nullptr));
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}
