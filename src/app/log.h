#pragma once
// The program-wide operation log. Every layer above the platform reports through log_msg; the
// socket layer's datagram dumps and lines arrive through the hook log_init installs. Lines go to
// the attached view (the log frame) in a colour per level and, while the file option is on, to
// vantorm.log in the home directory (UTF-8).
//
// log_msg and log_dump may be called from any thread. With a thread hook installed (the
// console installs one with its log frame), a line logged on the UI thread is shown and
// written at once, and a line logged on another thread is queued and shown and written on the
// UI thread, after every line queued before it: no line is lost and each thread's lines keep
// their order, on screen and in the file alike. Without a hook (vantorctl, tests) lines are
// written at once on the calling thread, one call at a time. Everything else (init, attach,
// the check boxes) belongs to the UI thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum : int {
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 4,
    LOG_COMM = 8,
    LOG_DEBUG = 16,
    LOG_COMMAND = 32,
    LOG_TIME = 64,  // option: time stamp before each line
    LOG_FILE = 128, // option: copy each line to vantorm.log
};

// Where lines are shown. The log frame implements it; tests and tools may too.
class LogView {
  public:
    virtual ~LogView() = default;
    // One line (UTF-8, without newline) in the colour 0xRRGGBB.
    virtual void log_append(std::string_view line, std::uint32_t rgb) = 0;
    // All lines of a call are in: keep the newest line visible.
    virtual void log_scroll_end() {}
};

// Sets the active mask from the saved mask: without the debug option the bits 8, 16 and 32
// are cleared from the active mask (the setting keeps them). Then applies the file option and
// takes the socket layer's reports (sock_set_log_hook).
void log_init(int saved_mask, bool debug);
// Detaches the view and closes the file.
void log_shutdown();
void log_attach(LogView* view);
int log_active_mask();
// A check box click: sets or clears `bit` in the active mask and in the setting "logmask",
// then applies the file option.
void log_set_bit(int bit, bool on);
// Opens vantorm.log for appending when bit 128 is on and it is not open; closes it when off.
void log_apply_file_option();
bool log_file_open();

// How the log reaches the UI thread; both empty: there is none, lines are written directly.
struct LogThreadHook {
    std::function<bool()> on_ui_thread;
    // Arranges for log_flush_pending to run on the UI thread soon; called from any thread.
    std::function<void()> wake;
};
// Installing writes out what the old hook left queued.
void log_set_thread_hook(LogThreadHook hook);
// Shows and writes the lines other threads queued. UI thread.
void log_flush_pending();

// Writes one line if level & active mask is not 0. `level` is exactly one level bit.
void log_msg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Dumps a datagram if bit 8 is active. direction 0: sent to, 1: received from `ip`:`port`
// (`ip` in host order).
void log_dump(int direction, const void* bytes, int count, std::uint32_t ip, int port);

// The current local date and time as UTF-8 text (time_text) into `buf`; returns its length.
int log_time_stamp(char* buf, std::size_t size);

// ---- formatting, exposed for tests ----

constexpr std::size_t LOG_LINE_MAX = 1023;
// The label of a level: first set bit of 1, 2, 4, 16, 32; otherwise "???".
const char* log_label(int level);
std::uint32_t log_colour(int level);
// `stamp` empty means no time stamp. The result never exceeds LOG_LINE_MAX bytes.
std::string log_format_line(int level, std::string_view stamp, std::string_view message);
// Head line and one line per 16 bytes, as shown and written to the file.
std::vector<std::string> log_format_dump(int direction, const std::uint8_t* bytes, int count,
                                         std::uint32_t ip, int port, std::string_view stamp);
