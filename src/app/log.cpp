#include "app/log.h"

#include "app/settings.h"
#include "app/timetext.h"
#include "syswin/home.h"
#include "syswin/sys.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>

namespace {

constexpr std::uint32_t RGB_RED = 0xFF0000, RGB_ORANGE = 0xFF8000, RGB_GREEN = 0x008000,
                        RGB_BLACK = 0x000000, RGB_MAROON = 0x800000;

// One line as shown: its text and colour.
struct Line {
    std::string text;
    std::uint32_t rgb;
};
// The lines of one call (a message, or a dump's head and rows): they stay together.
using Batch = std::vector<Line>;

struct LogState {
    std::atomic<int> mask{199};
    LogView* view = nullptr;
    FILE* file = nullptr;
    // Guards the queue, the hook and, when lines are written on the calling thread, the view
    // and the file. Recursive: a view that logs while showing a line must not deadlock.
    std::recursive_mutex lock;
    std::deque<Batch> pending; // lines of other threads waiting for the UI thread
    bool wake_sent = false;    // a flush is already on its way to the UI thread
    LogThreadHook hook;
};

LogState& state() {
    static LogState s;
    return s;
}

void emit(const Batch& batch) {
    LogState& s = state();
    for (const Line& l : batch) {
        if (s.view) s.view->log_append(l.text, l.rgb);
        if (s.file) {
            std::fwrite(l.text.data(), 1, l.text.size(), s.file);
            std::fputc('\n', s.file);
        }
    }
    if (s.file) std::fflush(s.file);
    if (s.view) s.view->log_scroll_end();
}

// Writes what other threads queued, oldest first. Caller holds the lock, on the UI thread.
void drain_pending() {
    LogState& s = state();
    while (!s.pending.empty()) {
        Batch b = std::move(s.pending.front());
        s.pending.pop_front();
        emit(b);
    }
    s.wake_sent = false;
}

// Shows and writes a batch: at once on the UI thread (after anything queued before it) or
// without a UI thread; otherwise queued for the UI thread.
void deliver(Batch batch) {
    LogState& s = state();
    std::function<void()> wake;
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        if (!s.hook.on_ui_thread || s.hook.on_ui_thread()) {
            drain_pending();
            emit(batch);
            return;
        }
        s.pending.push_back(std::move(batch));
        if (!s.wake_sent) {
            s.wake_sent = true;
            wake = s.hook.wake;
        }
    }
    if (wake) wake();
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
    std::lock_guard<std::recursive_mutex> g(s.lock);
    drain_pending();
    s.view = nullptr;
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

void log_attach(LogView* view) {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Lines still queued belong to the view they were logged under.
    drain_pending();
    s.view = view;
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
    std::lock_guard<std::recursive_mutex> g(s.lock);
    drain_pending(); // queued lines were logged while the old option held
    if ((s.mask & LOG_FILE) && !s.file) {
        s.file = std::fopen(home_file("vantorm.log").c_str(), "a");
        if (!s.file) log_msg(LOG_ERROR, "open vantorm.log for append failed.");
    } else if (!(s.mask & LOG_FILE) && s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

bool log_file_open() {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.file != nullptr;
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
    if (!(level & state().mask)) return;
    char message[LOG_LINE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    deliver({{log_format_line(level, stamp_if_on(), message), log_colour(level)}});
}

void log_dump(int direction, const void* bytes, int count, std::uint32_t ip, int port) {
    if (!(state().mask & LOG_COMM) || count < 0) return;
    Batch batch;
    for (std::string& line : log_format_dump(direction, static_cast<const std::uint8_t*>(bytes),
                                             count, ip, port, stamp_if_on())) {
        batch.push_back({std::move(line), RGB_MAROON});
    }
    deliver(std::move(batch));
}

void log_set_thread_hook(LogThreadHook hook) {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Lines queued under the old hook are written before it goes.
    drain_pending();
    s.hook = std::move(hook);
}

void log_flush_pending() {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    drain_pending();
}

int log_time_stamp(char* buf, std::size_t size) {
    if (size == 0) return 0;
    const std::string text = time_text(std::time(nullptr));
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}
