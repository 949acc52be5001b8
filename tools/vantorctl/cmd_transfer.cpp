// vantorctl file transfers: read or write a device's configuration, write its firmware, read
// its log, back up many devices' configurations. The same transfer engine as the console's
// transfer window; here its window is stderr.

#include "commands.h"
#include "devcli.h"

#include "app/settings.h"
#include "proc/dev.h"
#include "proc/transfer.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace devcli;

namespace {

const char* const TRANSFER_HELP =
    "transfer options:\n"
    "  --passive        the console connects to the device (default: setting \"passive\")\n"
    "  --active         the device connects to the console\n"
    "  --data-port N    the data port (setting \"fixedport\"; 0 = any)\n";

// The flags without a value that transfers add to the common options.
struct TransferFlags {
    int passive = -1; // -1: from the settings
    bool no_check = false;
};

// Takes the transfer flags out of argv; the rest goes to parse_args.
std::vector<char*> take_flags(int argc, char** argv, TransferFlags& f) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string s = argv[i];
        if (i > 0 && s == "--passive") {
            f.passive = 1;
        } else if (i > 0 && s == "--active") {
            f.passive = 0;
        } else if (i > 0 && s == "--no-check") {
            f.no_check = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    rest.push_back(nullptr);
    return rest;
}

// The transfer window of the command line: progress lines on stderr, an in-place update
// rewrites the line on a terminal. The "window" closes when the transfer has ended and its
// data connection (if any) is through.
class CliView : public TransferView {
  public:
    FileTransfer* engine = nullptr;
    bool quiet = false;
    std::string last_line;

    void set_caption(const std::string&) override {}
    void clear_text() override { last_line.clear(); }
    void append_line(const std::string& utf8) override {
        last_line = utf8;
        if (quiet) return;
        end_pending();
        std::fprintf(stderr, "%s\n", printable(utf8).c_str());
    }
    void replace_last_line(const std::string& utf8) override {
        last_line = utf8;
        if (quiet) return;
        if (tty_) {
            std::fprintf(stderr, "\r\033[K%s", printable(utf8).c_str());
            pending_ = true;
        } else {
            std::fprintf(stderr, "%s\n", printable(utf8).c_str());
        }
    }
    void set_button_mode(int) override {}
    bool confirm(const std::string&, const std::string&) override { return true; }
    void run_modal() override {
        bool cancelled = false;
        while (!closed_) {
            if (g_interrupted && !cancelled) {
                cancelled = true;
                engine->ButtonCancelClick();
            }
            // Without a data connection nothing else will close the window.
            if (transfer_final(engine->state()) && !engine->data_thread_ran()) break;
            sys_wait_ms(10);
        }
        end_pending();
        closed_ = false;
    }
    void close() override { closed_ = true; }
    void close_from_worker() override { closed_ = true; }
    void pump() override { sys_process_events(); }

  private:
    void end_pending() {
        if (pending_) std::fputc('\n', stderr);
        pending_ = false;
    }
    bool tty_ = isatty(STDERR_FILENO) == 1;
    bool pending_ = false;
    std::atomic<bool> closed_{false};
};

struct Job {
    const char* cmd;
    bool download;
    int kind;
};

struct Outcome {
    bool ok = false;
    std::uint64_t bytes = 0;
    std::string message; // the device's last message
    std::string reason;  // why it failed
};

// Runs one transfer with the settings and the command line's choices.
Outcome run_transfer(const Job& job, device* d, const std::string& file, const TransferFlags& f,
                     const Args& a, bool quiet) {
    CliView view;
    view.quiet = quiet;
    FileTransfer t(view);
    view.engine = &t;
    t.prepareTransfer(d, job.download, job.kind);
    if (f.passive >= 0) t.passive = f.passive == 1;
    if (const std::string* p = a.value("--data-port")) {
        long n = 0;
        parse_int(*p, 0, 65535, n);
        t.port = static_cast<int>(n);
    }
    t.check_file = !f.no_check;
    t.needconfirm = false; // asked for on the command line
    t.autoclose = true;
    Outcome o;
    o.ok = t.transfer(file);
    o.bytes = t.bytes_moved();
    o.message = t.last_message();
    if (!o.ok) {
        o.reason =
            view.last_line.rfind("ERROR: ", 0) == 0 ? view.last_line.substr(7) : view.last_line;
        if (g_interrupted) o.reason = "interrupted";
    }
    return o;
}

void print_outcome(const Args& a, const char* cmd, device* d, const std::string& file,
                   const Outcome& o) {
    const std::string ip = ip_to_text(d->dev.ip);
    if (a.json) {
        JsonWriter j;
        j.begin_object();
        json_field(j, "command", std::string(cmd));
        json_field(j, "ip", ip);
        json_field(j, "file", file);
        json_field(j, "result", std::string(o.ok ? "ok" : "failed"));
        json_field(j, "bytes", static_cast<long long>(o.bytes));
        json_field(j, "message", o.message);
        if (!o.ok) json_field(j, "reason", o.reason);
        j.end_object();
        print_json(j);
    } else if (o.ok) {
        std::printf("%s: %s, %llu bytes\n", ip.c_str(), file.c_str(),
                    static_cast<unsigned long long>(o.bytes));
    }
    if (!o.ok) {
        std::fprintf(stderr, "vantorctl %s: %s: %s\n", cmd, ip.c_str(),
                     printable(o.reason).c_str());
    }
}

void usage(const char* cmd, const char* args, const char* what) {
    std::fprintf(stderr, "usage: vantorctl %s %s\n%s\n\n%s%s", cmd, args, what, TRANSFER_HELP,
                 COMMON_HELP);
}

bool valid_data_port(const char* cmd, const Args& a) {
    long n = 0;
    const std::string* p = a.value("--data-port");
    if (p && !parse_int(*p, 0, 65535, n)) {
        std::fprintf(stderr, "vantorctl %s: --data-port takes 0 to 65535\n", cmd);
        return false;
    }
    return true;
}

// The device's clock first, as the device log page does: "exec_settime" without a login.
bool set_clock(device* d, std::string& why) {
    std::vector<Target> targets(1);
    targets[0].d = d;
    send_all(targets, CMD_EXEC_SETTIME, Send::plain, on_reply, {dev_time_text()});
    if (targets[0].result == UR_OK) return true;
    why = std::string(result_name(targets[0].result)) +
          (targets[0].message.empty() ? "" : " " + targets[0].message);
    return false;
}

int single(int argc, char** argv, const Job& job, const char* what, bool checks) {
    TransferFlags f;
    std::vector<char*> rest = take_flags(argc, argv, f);
    Args a;
    if (!parse_args(static_cast<int>(rest.size()) - 1, rest.data(), {"--data-port"}, a) ||
        a.pos.size() != 2 || (f.no_check && !checks)) {
        usage(job.cmd, checks ? "IP FILE [--no-check]" : "IP FILE", what);
        return EXIT_USAGE;
    }
    if (!valid_data_port(job.cmd, a)) return EXIT_USAGE;
    auto session = std::make_unique<Session>(a);
    if (!session->ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    if (!make_targets(job.cmd, {a.pos[0]}, targets) || targets.empty()) return EXIT_USAGE;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    device* d = targets[0].d;
    const std::string& file = a.pos[1];
    if (job.kind == FK_LOG) {
        std::string why;
        if (!set_clock(d, why)) {
            Outcome o;
            o.reason = "exec_settime: " + why;
            print_outcome(a, job.cmd, d, file, o);
            return EXIT_FAILED;
        }
    }
    const Outcome o = run_transfer(job, d, file, f, a, a.json);
    print_outcome(a, job.cmd, d, file, o);
    return o.ok ? EXIT_OK : EXIT_FAILED;
}

} // namespace

int cmd_get_config(int argc, char** argv) {
    return single(argc, argv, {"get-config", false, FK_CONFIG},
                  "Reads a device's configuration into FILE (replaced only when complete).", false);
}

int cmd_put_config(int argc, char** argv) {
    return single(argc, argv, {"put-config", true, FK_CONFIG},
                  "Writes FILE to a device as its configuration; --no-check skips the device's "
                  "validity check.",
                  true);
}

int cmd_put_firmware(int argc, char** argv) {
    return single(argc, argv, {"put-firmware", true, FK_PROGRAM},
                  "Writes FILE to a device as its firmware; --no-check skips the device's "
                  "validity check.",
                  true);
}

int cmd_get_log(int argc, char** argv) {
    return single(argc, argv, {"get-log", false, FK_LOG},
                  "Sets a device's clock, then reads its log into FILE.", false);
}

int cmd_backup(int argc, char** argv) {
    const char* cmd = "backup";
    TransferFlags f;
    std::vector<char*> rest = take_flags(argc, argv, f);
    Args a;
    if (!parse_args(static_cast<int>(rest.size()) - 1, rest.data(), {"--data-port"}, a) ||
        a.pos.size() < 2 || f.no_check) {
        usage(cmd, "DIR IP...",
              "Reads each device's configuration into DIR/<address>.cfg, one after another; a "
              "failed read keeps the previous backup.");
        return EXIT_USAGE;
    }
    if (!valid_data_port(cmd, a)) return EXIT_USAGE;
    const std::filesystem::path dir = a.pos[0];
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "vantorctl %s: %s is not a directory\n", cmd, dir.c_str());
        return EXIT_FAILED;
    }
    auto session = std::make_unique<Session>(a);
    if (!session->ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    if (!make_targets(cmd, {a.pos.begin() + 1, a.pos.end()}, targets)) return EXIT_USAGE;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    int failed = 0, done = 0;
    for (const Target& t : targets) {
        if (g_interrupted) break;
        const std::string file = (dir / (ip_to_text(t.d->dev.ip) + ".cfg")).string();
        const Outcome o = run_transfer({cmd, false, FK_CONFIG}, t.d, file, f, a, a.json);
        print_outcome(a, cmd, t.d, file, o);
        ++(o.ok ? done : failed);
    }
    const int skipped = static_cast<int>(targets.size()) - done - failed;
    std::fprintf(a.json ? stderr : stdout, "backup: %d saved, %d failed%s\n", done,
                 failed + skipped, skipped ? " (interrupted)" : "");
    return failed + skipped ? EXIT_FAILED : EXIT_OK;
}
